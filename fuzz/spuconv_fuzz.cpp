// Fuzzes reading every kind of picture and resolving its lines, over
// in-memory streams.  The input's size picks the kind to read (told from
// the bytes, most of the time) and the palette reading, so that mutations
// reach every combination.  A damaged input is reported through the
// support layer's failure hook, which returns here.
#include "colour_resolution.h"
#include "packed_picture.h"
#include "spectrum_picture.h"
#include "vornish.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "fuzz";
extern const vn_option vn_options[] = {{}};

namespace {

spectrum_picture picture;
vn_pixel row[picture_width];
std::jmp_buf after_failure;

constexpr picture_kind kinds[] = {picture_kind::automatic,  picture_kind::automatic,
                                  picture_kind::automatic,  picture_kind::uncompressed,
                                  picture_kind::compressed, picture_kind::smooshed};
constexpr palette_reading readings[] = {palette_reading::st, palette_reading::ste,
                                        palette_reading::automatic};
constexpr std::size_t kind_count = sizeof kinds / sizeof kinds[0];
constexpr std::size_t reading_count = sizeof readings / sizeof readings[0];

void check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

bool same_colour(const vn_pixel &pixel, const palette_rgb &colour) {
    return pixel.red == colour.red && pixel.green == colour.green && pixel.blue == colour.blue;
}

// The checks of a picture read, kept out of the coverage that steers the
// fuzzer: every colour within the maxval (which is 2^n - 1, so the OR of
// all components is too), line 0 black, and one line, chosen by the input,
// pixel by pixel against the column-by-column rule.
__attribute__((no_sanitize("coverage"))) void check_picture(std::size_t size) {
    std::uint32_t line_0 = 0, all = 0;
    for (const palette_rgb &colour : picture.palettes[0])
        line_0 |= colour.red | colour.green | colour.blue;
    for (int y = 1; y < picture_height; ++y)
        for (const palette_rgb &colour : picture.palettes[y])
            all |= colour.red | colour.green | colour.blue;
    check(line_0 == 0, "line 0 is not black");
    check(all <= picture.maxval, "a colour above the maxval");

    const int y = int(size % picture_height);
    resolve_line(picture, y, row);
    for (int x = 0; x < picture_width; ++x)
        check(same_colour(row[x],
                          picture.palettes[y][spectrum_slot(x, colour_index_at(picture, y, x))]),
              "a pixel differs from its slot's colour");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vn_on_failure = [](int status) {
        check(status == 1, "a failure other than bad input");
        std::longjmp(after_failure, 1);
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const picture_kind kind = kinds[size / reading_count % kind_count];
    const palette_reading reading = readings[size % reading_count];
    std::FILE *input = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (input == nullptr) return 0; // an empty input, for fmemopen
    if (setjmp(after_failure) != 0) {
        vn_close(input);
        return 0;
    }
    read_picture(input, nullptr, kind, reading, picture);
    vn_close(input);

    check(picture.maxval == component_maxval ||
              (picture.maxval == ste_component_maxval && reading != palette_reading::st),
          "a maxval the reading cannot give");
    check_picture(size);
    return 0;
}
