/* The page's way into the library: one call that decodes a picture into
 * the RGBA a canvas's ImageData holds (the library gives RGB), and tells the
 * kind and palette reading it used.  Compiled to WebAssembly with the
 * library; the page calls it through the module's exports.
 */
#include <spectrum512.h>

#include <emscripten.h>
#include <wasm_simd128.h>

#define RGBA_SIZE (S512_WIDTH * S512_HEIGHT * 4)

static unsigned char rgb[S512_PIXELS_SIZE];

/* Returns 0 or the library's code; on 0, rgba holds the picture, opaque,
   and read[0] the kind, read[1] the palette reading.  (The module runs on
   the page's one thread: the buffer between the two steps is its own.) */
EMSCRIPTEN_KEEPALIVE int spectrum512_web_decode(const unsigned char *data, size_t size,
                                                int palette, const char *name,
                                                unsigned char *restrict rgba, int *read) {
    const struct s512_options options = {
        .palette = (enum s512_palette)palette, .eight_bit = 1, .name = name};
    struct s512_info info;
    const int code = s512_decode(data, size, &options, &info, rgb);
    if (code != 0)
        return code;
    /* Sixteen pixels at a time: their 48 bytes in three vectors, spread to
       four of four pixels each, alpha set. */
    const v128_t opaque = wasm_u32x4_splat(0xFF000000u);
    for (size_t pixel = 0; pixel < S512_WIDTH * S512_HEIGHT; pixel += 16) {
        const unsigned char *in = rgb + pixel * 3;
        unsigned char *out = rgba + pixel * 4;
        const v128_t a = wasm_v128_load(in), b = wasm_v128_load(in + 16),
                     c = wasm_v128_load(in + 32);
        wasm_v128_store(out, wasm_v128_or(opaque, wasm_i8x16_shuffle(a, a, 0, 1, 2, 0, 3, 4, 5, 0,
                                                                     6, 7, 8, 0, 9, 10, 11, 0)));
        wasm_v128_store(out + 16,
                        wasm_v128_or(opaque, wasm_i8x16_shuffle(a, b, 12, 13, 14, 0, 15, 16, 17, 0,
                                                                18, 19, 20, 0, 21, 22, 23, 0)));
        wasm_v128_store(out + 32,
                        wasm_v128_or(opaque, wasm_i8x16_shuffle(b, c, 8, 9, 10, 0, 11, 12, 13, 0,
                                                                14, 15, 16, 0, 17, 18, 19, 0)));
        wasm_v128_store(out + 48, wasm_v128_or(opaque, wasm_i8x16_shuffle(c, c, 4, 5, 6, 0, 7, 8,
                                                                          9, 0, 10, 11, 12, 0, 13,
                                                                          14, 15, 0)));
    }
    read[0] = (int)info.kind;
    read[1] = (int)info.palette;
    return 0;
}

/* The bytes an RGBA picture takes, for the page's buffer. */
EMSCRIPTEN_KEEPALIVE int spectrum512_web_rgba_size(void) { return RGBA_SIZE; }
