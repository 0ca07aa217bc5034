// Fuzzes the conversion of whole pictures: reader, resolution and row
// writing over in-memory streams.  Shorter inputs end the process by design
// (the program's tests cover them), so they are passed over here.
#include "colour_resolution.h"
#include "spectrum_picture.h"
#include "vornish.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "fuzz";
extern const vn_option vn_options[] = {{}};

namespace {

constexpr char header[] = "P6\n320 200\n7\n";
constexpr std::size_t header_size = sizeof header - 1;
constexpr std::size_t image_size = header_size + picture_width * picture_height * 3;

spectrum_picture picture;
vn_pixel row[picture_width];

void check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

bool same_colour(const vn_pixel &pixel, const palette_rgb &colour) {
    return pixel.red == colour.red && pixel.green == colour.green && pixel.blue == colour.blue;
}

// Converts the picture, checking every row against the column-by-column rule
// when asked; returns the image, which the caller frees.
char *convert(const std::uint8_t *data, std::size_t size, std::size_t *image_bytes,
              bool check_rows) {
    std::FILE *input = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    read_spectrum_picture(input, picture);
    check(std::ftell(input) == picture_bytes, "the reader read more or less than a picture");
    std::fclose(input);

    char *image = nullptr;
    std::FILE *output = open_memstream(&image, image_bytes);
    vn_write_pixmap_header(output, picture_width, picture_height, component_maxval, 0);
    for (int y = 0; y < picture_height; ++y) {
        resolve_line(picture, y, row);
        for (int x = 0; check_rows && x < picture_width; ++x)
            check(
                same_colour(row[x],
                            picture.palettes[y][spectrum_slot(x, colour_index_at(picture, y, x))]),
                "a pixel differs from its slot's colour");
        vn_write_pixmap_row(output, row, picture_width, component_maxval, 0);
    }
    std::fclose(output);
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < std::size_t(picture_bytes)) return 0;

    std::size_t first_size = 0, second_size = 0;
    char *first = convert(data, size, &first_size, true);
    char *second = convert(data, size, &second_size, false);

    check(first_size == image_size, "the image is not 192,013 bytes");
    check(std::memcmp(first, header, header_size) == 0, "the header is wrong");
    for (std::size_t i = header_size; i < image_size; ++i)
        check(static_cast<unsigned char>(first[i]) <= component_maxval, "a sample above 7");
    for (std::size_t i = header_size; i < header_size + picture_width * 3; ++i)
        check(first[i] == 0, "line 0 is not black");
    check(second_size == first_size && std::memcmp(first, second, first_size) == 0,
          "two conversions differ");
    std::free(first);
    std::free(second);
    return 0;
}
