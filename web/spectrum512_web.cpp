// The page's way into the library: one call that decodes a picture into
// the RGBA a canvas's ImageData holds, and tells the kind and palette
// reading it used.  Compiled to WebAssembly with the library; the page
// calls it through the module's exports.
//
// The lines are read straight into RGBA (S512_LAYOUT_RGBA): the RGB of
// s512_decode spread to RGBA afterwards took a fifth of the decoding's
// time here.
#include "image_fit.h"
#include "spectrum512.h"

#include <emscripten.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t rgba_row_size = std::size_t(S512_WIDTH) * 4;

// The module runs on the page's one thread: the workspace is its own, and
// so are the pixels of the last image fitted to the screen.
alignas(8) unsigned char workspace[S512_WORKSPACE_SIZE];
unsigned char fitted[S512_PIXELS_SIZE];

} // namespace

// Returns 0 or the library's code; on 0, rgba holds the picture, opaque,
// and read[0] the kind, read[1] the palette reading.
extern "C" EMSCRIPTEN_KEEPALIVE int spectrum512_web_decode(const unsigned char *data,
                                                           std::size_t size, int palette,
                                                           const char *name, unsigned char *rgba,
                                                           int *read) {
    if (palette < S512_ST || palette > S512_PALETTE_AUTO) return S512_E_ARGUMENT;
    s512_options options{};
    options.palette = static_cast<s512_palette>(palette);
    options.eight_bit = 1;
    options.name = name;
    s512_picture picture{};
    if (const int code = s512_read(data, size, &options, &picture, workspace)) return code;
    if (const int code =
            s512_read_lines(workspace, 0, picture.height, S512_LAYOUT_RGBA, rgba, rgba_row_size))
        return code;
    read[0] = int(picture.info.kind);
    read[1] = int(picture.info.palette);
    return 0;
}

// The most bytes of a file that any picture is read from (a packed one's
// header and its two lengths at their cap; an uncompressed one is
// shorter): the page reads no more of a file, however large.
extern "C" EMSCRIPTEN_KEEPALIVE int spectrum512_web_bytes_max() {
    return S512_READ_SIZE_MAX;
}

// The bytes an RGBA picture takes, for the page's buffer.
extern "C" EMSCRIPTEN_KEEPALIVE int spectrum512_web_rgba_size() {
    return int(rgba_row_size * S512_HEIGHT);
}

// Makes a picture of an image of width x height RGBA pixels (as a canvas
// holds them), fitted to the screen as fit says (0 contain, 1 cover,
// 2 stretch) and encoded as options say, exactly as the program makes one
// of an image of those pixels: into out (S512_ENCODED_SIZE_MAX bytes), its
// length into size.  Returns 0 or the library's code.  The fitted pixels,
// what the picture was made to look like, stay at spectrum512_web_fitted.
extern "C" EMSCRIPTEN_KEEPALIVE int spectrum512_web_make(const unsigned char *rgba, unsigned width,
                                                         unsigned height, int fit,
                                                         const s512_encode_options *options,
                                                         unsigned char *out, std::size_t *size) {
    if (fit < 0 || fit > 2 || width == 0 || height == 0) return S512_E_ARGUMENT;
    // (A canvas holds the image as it is seen, already turned.)
    if (fit_image(rgba, width, height, orientation::as_stored, static_cast<fit_mode>(fit),
                  fitted) != nullptr)
        return S512_E_NO_MEMORY;
    return s512_encode(fitted, options, out, S512_ENCODED_SIZE_MAX, size);
}

extern "C" EMSCRIPTEN_KEEPALIVE const unsigned char *spectrum512_web_fitted() {
    return fitted;
}
