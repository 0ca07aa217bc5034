// spuconv: converts an Atari uncompressed Spectrum picture to a raw PPM image
// on standard output.
#include "colour_resolution.h"
#include "spectrum_picture.h"
#include "vornish.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#endif

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = SPUCONV_VERSION;

namespace {
spectrum_picture picture;
}

int main(int argc, char **argv) {
#ifdef _WIN32
    // Pictures and images are bytes: no newline or end-of-file translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _fmode = _O_BINARY;
#endif
    vn_init(&argc, argv);
    if (argc > 2) vn_usage(vn_synopsis);
    std::FILE *input = argc == 2 ? vn_open_read(argv[1]) : stdin;

    read_spectrum_picture(input, picture);
    vn_close(input);

    vn_write_pixmap_header(stdout, picture_width, picture_height, component_maxval, 0);
    // Like the picture, the row is held until the process ends.
    static vn_pixel *const row = vn_alloc_row(picture_width, sizeof(vn_pixel));
    for (int line = 0; line < picture_height; ++line) {
        resolve_line(picture, line, row);
        vn_write_pixmap_row(stdout, row, picture_width, component_maxval, 0);
    }
    vn_close(stdout);
    return 0;
}
