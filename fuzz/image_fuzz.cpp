// Fuzzes the program's reading of the images it makes pictures from: any
// bytes, taken as a PNG, a JPEG (with its Exif orientation) or a Netpbm
// image as they tell, fitted to the screen in the way the input's length
// picks.  Reading must end in pixels or in one line of why, never in a
// crash, a leak or the process's end (the libraries' errors come back
// through their handlers), and the same bytes read again must give the
// same pixels.
#include "check.h"
#include "image_input.h"
#include "spectrum512.h"
#include "vornish.h"

#include <cstdint>
#include <cstring>

// The support layer's program texts, which its options need.
extern const char vn_synopsis[] = "[image]";
extern const char vn_version[] = "fuzz";
extern const vn_option vn_options[] = {{}};

namespace {

constexpr fit_mode fits[] = {fit_mode::contain, fit_mode::cover, fit_mode::stretch};
unsigned char pixels[S512_PIXELS_SIZE];
unsigned char again[S512_PIXELS_SIZE];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fit_mode fit = fits[size % 3];
    const char *why = read_image(data, size, fit, pixels);
    if (why != nullptr) {
        check(why[0] != '\0' && std::strchr(why, '\n') == nullptr, "why is not one line");
        return 0;
    }
    check(read_image(data, size, fit, again) == nullptr, "read once only");
    check(std::memcmp(pixels, again, sizeof pixels) == 0, "read again, other pixels");
    return 0;
}
