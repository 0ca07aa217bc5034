// Fuzzes s512_encode.  The input's first byte picks the options (the kind,
// the palette, dithering, an effort of 1, 2, 4 or the default's 5, which
// anneals, all 48 entries); the next bytes a few colours, the rest a
// pattern of them over the screen, so that lines of few and of many
// colours, runs and noise all come.  The picture
// made must decode as the kind asked for within its limits (entries 0 and
// 15 black unless all 48 are asked for), and the plain code must make the
// same bytes.  (A picture made of such an image, made again from its own
// pixels, is not asked to come back exactly: a line of 20 to 30 colours
// scattered over all its columns can defeat the exact cover's budgeted
// search though a cover exists.  Pictures of photographs and drawings do
// come back; the encoder's tests check that.)
#include "check.h"
#include "spectrum512.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr s512_kind kinds[] = {S512_AUTO, S512_SPU, S512_SPC, S512_SPS};
constexpr std::size_t colours_most = 64;
constexpr std::size_t header_bytes = 2; // the options, the colours' count

unsigned char image[S512_PIXELS_SIZE];
unsigned char shown[S512_PIXELS_SIZE];
unsigned char made[S512_ENCODED_SIZE_MAX];
unsigned char made_plain[S512_ENCODED_SIZE_MAX];

// The image: pixel k the colour its pattern byte names, the pattern
// repeated; with the options' top bit, each line's pattern shifted by the
// line, so that neighbouring lines differ.
__attribute__((no_sanitize("coverage"))) void make_image(const std::uint8_t *colours,
                                                         std::size_t colour_count,
                                                         const std::uint8_t *pattern,
                                                         std::size_t pattern_size, bool shifted) {
    for (std::size_t y = 0; y < S512_HEIGHT; ++y)
        for (std::size_t x = 0; x < S512_WIDTH; ++x) {
            const std::size_t k = y * S512_WIDTH + x + (shifted ? y * 7 : 0);
            const std::uint8_t *colour = colours + 3 * (pattern[k % pattern_size] % colour_count);
            std::memcpy(image + 3 * (y * S512_WIDTH + x), colour, 3);
        }
}

// Whether every palette keeps entries 0 and 15 black: their pixels are
// not told apart from others, so the picture's own words are read.
bool black_entries_kept(const unsigned char *picture, std::size_t size, s512_kind kind) {
    if (kind != S512_SPU) return true; // the packed kinds cannot hold them otherwise
    constexpr std::size_t bitmap_bytes = 32000, palette_words = 48;
    constexpr std::size_t black_entries[] = {0, 15, 16, 31, 32, 47};
    check(size == bitmap_bytes + 199 * palette_words * 2, "an uncompressed picture's size");
    for (std::size_t line = 0; line < 199; ++line)
        for (const std::size_t entry : black_entries) {
            const std::size_t at = bitmap_bytes + (line * palette_words + entry) * 2;
            if (picture[at] != 0 || picture[at + 1] != 0) return false;
        }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < header_bytes + 3 + 1) return 0;
    const std::uint8_t flags = data[0];
    s512_encode_options options{};
    options.kind = kinds[flags & 3];
    const s512_kind kind = options.kind == S512_AUTO ? S512_SPU : options.kind;
    options.palette = (flags >> 2 & 1) != 0 && kind != S512_SPS ? S512_STE : S512_ST;
    options.dither = (flags >> 3 & 1) != 0 ? S512_DITHER_NONE : S512_DITHER_DIFFUSION;
    constexpr int efforts[] = {1, 2, 4, 5};
    options.effort = efforts[flags >> 4 & 3];
    options.all_entries = (flags >> 6 & 1) != 0 && kind == S512_SPU;
    // The colours, and at least one byte of pattern after them.
    const std::size_t colour_count =
        std::min<std::size_t>(data[1] % colours_most + 1, (size - header_bytes - 1) / 3);
    const std::uint8_t *colours = data + header_bytes;
    const std::uint8_t *pattern = colours + 3 * colour_count;
    const std::size_t pattern_size = size - header_bytes - 3 * colour_count;
    make_image(colours, colour_count, pattern, pattern_size, (flags >> 7) != 0);

    std::size_t made_size = 0;
    check(s512_encode(image, &options, made, sizeof made, &made_size) == 0, "not made");
    check(made_size > 0 && made_size <= S512_ENCODED_SIZE_MAX, "a size beyond the most");
    s512_options reading{};
    reading.palette = options.palette; // an STE picture may use no STE bit
    s512_info info{};
    check(s512_decode(made, made_size, &reading, &info, shown) == 0, "made, but not read");
    check(info.kind == kind && info.used == made_size, "read as another kind or length");
    check(options.all_entries || black_entries_kept(made, made_size, kind),
          "entries 0 and 15 not black");

    s512_encode_options plain = options;
    plain.code = S512_CODE_PLAIN;
    std::size_t plain_size = 0;
    check(s512_encode(image, &plain, made_plain, sizeof made_plain, &plain_size) == 0 &&
              plain_size == made_size && std::memcmp(made, made_plain, made_size) == 0,
          "the plain code makes other bytes");
    return 0;
}
