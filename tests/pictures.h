// Test pictures built from what a pixel should show, and the image that
// each must give, worked out from the format's rules rather than from the
// converter: the encoder below runs the other way from the decoder, and the
// slot boundaries are a literal table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace test {

// A whole file's bytes; empty where it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string bytes;
    if (std::FILE *stream = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
            bytes.append(buffer, n);
        std::fclose(stream);
    }
    return bytes;
}

constexpr int width = 320;
constexpr int height = 200;
constexpr int picture_size = 51104;
constexpr int palette_offset = 32000;
const std::string ppm_header = "P6\n320 200\n7\n";
constexpr int image_size = 13 + width * height * 3;

// The first column at which colour index c shows its middle palette.
constexpr int left_boundary[16] = {1,  5,  21,  25,  41,  45,  61,  65,
                                   81, 85, 101, 105, 121, 125, 141, 145};

struct rgb {
    int red, green, blue;
};

inline void put_word(std::string &bytes, int offset, unsigned word) {
    bytes[std::size_t(offset)] = static_cast<char>(word >> 8);
    bytes[std::size_t(offset) + 1] = static_cast<char>(word & 0xFF);
}

inline unsigned word_at(const std::string &bytes, int offset) {
    return unsigned(static_cast<unsigned char>(bytes[std::size_t(offset)])) << 8 |
           static_cast<unsigned char>(bytes[std::size_t(offset) + 1]);
}

// A picture whose index at (x, y) and colour at (line, slot) come from the
// given functions; the unused bits of every palette word are set, so they
// must be ignored.
template <typename IndexAt, typename ColourAt>
std::string build_picture(IndexAt index_at, ColourAt colour_at) {
    std::string bytes(picture_size, '\0');
    for (int y = 0; y < height; ++y)
        for (int group = 0; group < width / 16; ++group)
            for (int plane = 0; plane < 4; ++plane) {
                unsigned word = 0;
                for (int i = 0; i < 16; ++i)
                    if (index_at(group * 16 + i, y) >> plane & 1) word |= 0x8000u >> i;
                put_word(bytes, (y * 80 + group * 4 + plane) * 2, word);
            }
    for (int line = 1; line < height; ++line)
        for (int slot = 0; slot < 48; ++slot) {
            const rgb c = colour_at(line, slot);
            const unsigned word =
                0xF888u | unsigned(c.red) << 8 | unsigned(c.green) << 4 | unsigned(c.blue);
            put_word(bytes, palette_offset + ((line - 1) * 48 + slot) * 2, word);
        }
    return bytes;
}

inline int expected_slot(int x, int c) {
    const int left = left_boundary[c];
    return c + (x >= left ? 16 : 0) + (x >= left + 160 ? 16 : 0);
}

template <typename IndexAt, typename ColourAt>
std::string expected_image(IndexAt index_at, ColourAt colour_at) {
    std::string image = ppm_header;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const rgb c = y == 0 ? rgb{0, 0, 0} : colour_at(y, expected_slot(x, index_at(x, y)));
            image += static_cast<char>(c.red);
            image += static_cast<char>(c.green);
            image += static_cast<char>(c.blue);
        }
    return image;
}

// What each nibble of a palette word shows on the STE, 0 to 15.
constexpr int ste_value[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};

// The image of any picture of at least picture_size bytes, decoded pixel by
// pixel the plain way, with the palette words read as the ST shows them or
// as the STE does.
inline std::string reference_image(const std::string &bytes, bool ste = false) {
    std::string image = ste ? "P6\n320 200\n15\n" : ppm_header;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int index = 0;
            for (int plane = 0; plane < 4; ++plane)
                if (word_at(bytes, (y * 80 + x / 16 * 4 + plane) * 2) >> (15 - x % 16) & 1)
                    index += 1 << plane;
            const unsigned colour =
                y == 0
                    ? 0
                    : word_at(bytes, palette_offset + ((y - 1) * 48 + expected_slot(x, index)) * 2);
            for (int shift : {8, 4, 0})
                image += static_cast<char>(ste ? unsigned(ste_value[colour >> shift & 0xF])
                                               : colour >> shift & 7);
        }
    return image;
}

// Every index on every line, shifted from line to line, over colours that
// differ in every line and slot.
inline int structured_index(int x, int y) {
    return (x / 3 + y * 5 + x * y) % 16;
}
inline rgb structured_colour(int line, int slot) {
    return {line % 8, slot % 8, (slot / 8 + line / 8 + line * slot) % 8};
}

inline std::string structured_picture() {
    return build_picture(structured_index, structured_colour);
}
inline std::string structured_image() {
    return expected_image(structured_index, structured_colour);
}

} // namespace test
