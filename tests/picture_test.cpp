// The reader and the colour resolution, on pictures held in memory.
#include "colour_resolution.h"
#include "decoder.h"
#include "instruction_sets_test.h"
#include "kernels/kernels.h"
#include "picture.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks palette word decoding, the rule that maps a column and an index to one of 48 colours,
// whole-line resolution and the picture reader. Hand-worked values pin down the one-word and
// one-pixel functions, which then serve as the reference for the bulk routines, run through the
// kernels of the instruction set that set() gives. Most picture tests share one workspace and its
// picture, so what one test leaves is there for the next. A test that relies on zeros must
// therefore clear the picture first, while one that overwrites every word and colour need not.
decoder_workspace workspace;
// An alias, not a copy: what decode_picture puts in the workspace's picture is what the tests
// inspect through this name.
spectrum_picture &picture = workspace.picture;

// The reader gets a bare pointer and no length, so the size is checked first. A failed ASSERT
// returns from this helper alone; the calling test goes on with the old picture.
void read_from(const std::string &bytes, instruction_set set = fastest_instruction_set()) {
    ASSERT_GE(bytes.size(), std::size_t(picture_bytes));
    read_spectrum_picture(reinterpret_cast<const std::uint8_t *>(bytes.data()), picture,
                          palette_reading::st, kernels_for(set));
}

using PaletteWords = test::EachInstructionSet;
using ResolveLine = test::EachInstructionSet;
using Reader = test::EachInstructionSet;
// The three names are aliases of one fixture class, so set() is the same in each, while the tests
// are reported under separate suite names.
FOR_EACH_INSTRUCTION_SET(PaletteWords);
FOR_EACH_INSTRUCTION_SET(ResolveLine);
FOR_EACH_INSTRUCTION_SET(Reader);

TEST(PaletteWord, DecodesRedGreenBlueAndIgnoresTheOtherBits) {
    struct {
        // Three low bits of each of the lower three nibbles count. 0xF123 gives 1, 2, 3 with its
        // top nibble dropped, and 0x0888 gives black because bit 3 of each nibble is ignored.
        std::uint16_t word;
        std::uint32_t red, green, blue;
    } const cases[] = {
        {0x0777, 7, 7, 7}, {0x0FFF, 7, 7, 7}, {0x0888, 0, 0, 0}, {0x0700, 7, 0, 0},
        {0x0070, 0, 7, 0}, {0x0007, 0, 0, 7}, {0xF123, 1, 2, 3}, {0x0000, 0, 0, 0},
        {0x8000, 0, 0, 0}, {0x0456, 4, 5, 6},
    };
    for (const auto &c : cases) {
        // The decoder takes a signed word, so 0xF123 and 0x8000 arrive negative; the sign must not
        // leak into red.
        const palette_rgb colour = decode_palette_word(static_cast<std::int16_t>(c.word));
        EXPECT_EQ(colour.red, c.red) << std::hex << c.word;
        EXPECT_EQ(colour.green, c.green) << std::hex << c.word;
        EXPECT_EQ(colour.blue, c.blue) << std::hex << c.word;
    }
}

// The decoding of many words at once agrees with the word-at-a-time one,
// in both readings, on every word and on runs that start and end anywhere.
TEST_P(PaletteWords, DecodeAsEachWordAloneAndOrTheirBits) {
    // 40503 is odd, so multiplying by it modulo 65536 reaches every 16-bit value once in the first
    // 65536 entries. The 11 extra words repeat the first ones and make the full run end on a part
    // block of 8 or 16.
    std::vector<std::uint16_t> words(65536 + 11);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(i * 40503u);
    // Starts such as 3 and 77 put the source off any wide alignment; counts of 7, 8, 17, 45 and 48
    // fall short of, on and past block sizes; {5, 0} is the empty run.
    const struct {
        std::size_t start, count;
    } runs[] = {{0, words.size()}, {3, 45}, {1000, 7}, {77, 8}, {5, 0}, {60000, 17}, {9, 48}};
    {
        for (const bool ste : {false, true})
            for (const auto &run : runs) {
                // One slot more than asked for, filled with 99. No decoded channel exceeds 15, so
                // a stray write there shows. For the empty run this guard is the whole vector.
                std::vector<palette_rgb> slots(run.count + 1, {99, 99, 99});
                const std::uint16_t all_bits = decode_palette_words(
                    words.data() + run.start, run.count, slots.data(), ste, kernels_for(set()));
                // The returned value is the OR of the raw words, before any bits are masked away,
                // and is 0 for an empty run.
                std::uint16_t expected_bits = 0;
                for (std::size_t i = 0; i < run.count; ++i) {
                    const auto word = static_cast<std::int16_t>(words[run.start + i]);
                    const palette_rgb one =
                        ste ? decode_ste_palette_word(word) : decode_palette_word(word);
                    ASSERT_EQ(slots[i].red, one.red) << ste << " " << std::hex << word;
                    ASSERT_EQ(slots[i].green, one.green) << ste << " " << std::hex << word;
                    ASSERT_EQ(slots[i].blue, one.blue) << ste << " " << std::hex << word;
                    expected_bits =
                        static_cast<std::uint16_t>(expected_bits | words[run.start + i]);
                }
                EXPECT_EQ(all_bits, expected_bits) << ste << " " << run.start << " " << run.count;
                EXPECT_EQ(slots[run.count].red, 99u) << "nothing past the slots is written";
            }
    }
}

// Big-endian words copied into native ones, on runs that start and end
// anywhere, nothing past them written.
TEST_P(PaletteWords, BigEndianWordsCopyByteSwapped) {
    // Neighbouring bytes differ by 7 modulo 256, so a missed swap shows: the first two bytes, 3
    // and 10, must give 0x030A and not 0x0A03.
    std::vector<std::uint8_t> bytes(2 * 1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The start counts bytes, not words, so 1 and 5 place the words at odd offsets. The largest
    // case ends at 5 + 2 * 994 = 1993, within the 2000 bytes.
    for (const std::size_t start : {0u, 1u, 5u})
        for (const std::size_t count : {0u, 7u, 16u, 48u, 999u - 5u}) {
            // The guard value cannot arise from the data, where a high byte of 0xAB is followed by
            // 0xB2.
            std::vector<std::uint16_t> words(count + 1, 0xABCD);
            copy_big_endian_words(bytes.data() + start, count, words.data(), kernels_for(set()));
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(words[i], bytes[start + 2 * i] << 8 | bytes[start + 2 * i + 1])
                    << start << " " << count << " " << i;
            EXPECT_EQ(words[count], 0xABCD);
        }
}

TEST(SpectrumSlot, ChangesPaletteAtEachIndexsBoundaries) {
    struct {
        // Index comes first here, but spectrum_slot takes the column first. Each index has two
        // changes 160 columns apart, each adding 16: index 1 shows slot 1 up to column 4, slot 17
        // from column 5 and slot 33 from column 165.
        int index, column, slot;
    } const cases[] = {
        {0, 0, 0},     {0, 1, 16},    {0, 160, 16},  {0, 161, 32},  {0, 319, 32},  {1, 4, 1},
        {1, 5, 17},    {1, 164, 17},  {1, 165, 33},  {2, 20, 2},    {2, 21, 18},   {2, 180, 18},
        {2, 181, 34},  {14, 140, 14}, {14, 141, 30}, {14, 300, 30}, {14, 301, 46}, {15, 0, 15},
        {15, 144, 15}, {15, 145, 31}, {15, 304, 31}, {15, 305, 47}, {15, 319, 47},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spectrum_slot(c.column, c.index), c.slot)
            << "index " << c.index << " column " << c.column;
}

TEST(SpectrumSlot, ReachesEverySlotAndNoneAbove47) {
    bool reached[48] = {};
    for (int c = 0; c < 16; ++c)
        for (int x = 0; x < test::width; ++x) {
            const int slot = spectrum_slot(x, c);
            // Must stop the test on a mismatch: the expected slot lies between 0 and 47, so
            // passing this also keeps the next write inside the array.
            ASSERT_EQ(slot, test::expected_slot(x, c));
            reached[slot] = true;
        }
    for (int slot = 0; slot < 48; ++slot)
        EXPECT_TRUE(reached[slot]) << slot;
}

TEST(ColourIndex, TakesBitPFromPlanePWithBit15Leftmost) {
    picture = {};
    // Line 5, group 2 (columns 32 to 47): plane 0 = 0x8000 (the sign bit),
    // plane 1 = 0x0001, plane 2 = 0xFFFF, plane 3 = 0x4000.
    const int base = 5 * 80 + 2 * 4;
    picture.screen[base + 0] = static_cast<std::int16_t>(0x8000);
    picture.screen[base + 1] = 0x0001;
    picture.screen[base + 2] = static_cast<std::int16_t>(0xFFFF);
    picture.screen[base + 3] = 0x4000;
    // Column 32 reads bit 15 of the four words: planes 0 and 2 have it set, giving 1 + 4 = 5.
    // Column 47 reads bit 0, set in planes 1 and 2, giving 6.
    EXPECT_EQ(colour_index_at(picture, 5, 32), 0b0101);
    EXPECT_EQ(colour_index_at(picture, 5, 33), 0b1100);
    EXPECT_EQ(colour_index_at(picture, 5, 34), 0b0100);
    EXPECT_EQ(colour_index_at(picture, 5, 47), 0b0110);
    // The neighbouring columns and lines are zero, so a group or line taken one off would show
    // here.
    EXPECT_EQ(colour_index_at(picture, 5, 31), 0);
    EXPECT_EQ(colour_index_at(picture, 5, 48), 0);
    EXPECT_EQ(colour_index_at(picture, 4, 32), 0);
    EXPECT_EQ(colour_index_at(picture, 6, 32), 0);
}

// Fills line y of the picture's colour table so that slot s is (s % 8,
// s / 8, 7 - s % 8), which tells every slot apart.
void number_slots(int y) {
    for (int s = 0; s < 48; ++s)
        picture.palettes[y][s] = {std::uint32_t(s % 8), std::uint32_t(s / 8),
                                  std::uint32_t(7 - s % 8)};
}
// Undoes number_slots: slot 47 is stored as red 7, green 5, blue 0 and comes back as 5 * 8 + 7.
// Blue plays no part, so a wrong blue has to be caught by a separate check.
int shown_slot(const palette_rgb &pixel) {
    return int(pixel.green) * 8 + int(pixel.red);
}

TEST_P(ResolveLine, ShowsTheSlotsOfEachColumn) {
    picture = {};
    palette_rgb row[test::width];
    number_slots(7);

    // All plane words zero: index 0 everywhere.
    resolve_line(picture, 7, row, kernels_for(set()));
    // Index 0 changes at columns 1 and 161, so slot 0 is seen in column 0 alone.
    EXPECT_EQ(shown_slot(row[0]), 0);
    for (int x = 1; x <= 160; ++x)
        EXPECT_EQ(shown_slot(row[x]), 16) << x;
    for (int x = 161; x < test::width; ++x)
        EXPECT_EQ(shown_slot(row[x]), 32) << x;
    EXPECT_EQ(row[0].blue, 7u);

    // Plane 0 of group 0 is 0x8000: column 0 has index 1.
    picture.screen[7 * 80] = static_cast<std::int16_t>(0x8000);
    resolve_line(picture, 7, row, kernels_for(set()));
    // Index 1 changes at column 5, so column 0 is still in its first palette; columns 1 to 15 keep
    // index 0 and its slot 16.
    EXPECT_EQ(shown_slot(row[0]), 1);
    for (int x = 1; x < 16; ++x)
        EXPECT_EQ(shown_slot(row[x]), 16) << x;

    // Four planes of 0xFFFF in the last group: index 15, columns 304 to 319.
    for (int p = 0; p < 4; ++p)
        picture.screen[7 * 80 + 19 * 4 + p] = static_cast<std::int16_t>(0xFFFF);
    resolve_line(picture, 7, row, kernels_for(set()));
    // Column 303 is still index 0, past its second change. Index 15 has its second change at
    // column 305, so column 304 is the one place in this group that shows slot 31.
    EXPECT_EQ(shown_slot(row[303]), 32);
    EXPECT_EQ(shown_slot(row[304]), 31);
    for (int x = 305; x < test::width; ++x)
        EXPECT_EQ(shown_slot(row[x]), 47) << x;
}

TEST_P(ResolveLine, AgreesWithIndexAndSlotOnEveryPattern) {
    // Every index at every column, on many lines, against the literal
    // boundary table.
    picture = {};
    palette_rgb row[test::width];
    for (int y = 1; y < test::height; ++y) {
        number_slots(y);
        for (int x = 0; x < test::width; ++x) {
            const int index = test::structured_index(x, y);
            for (int p = 0; p < 4; ++p)
                if (index >> p & 1)
                    picture.screen[y * 80 + x / 16 * 4 + p] = static_cast<std::int16_t>(
                        picture.screen[y * 80 + x / 16 * 4 + p] | (0x8000 >> x % 16));
        }
        resolve_line(picture, y, row, kernels_for(set()));
        for (int x = 0; x < test::width; ++x)
            ASSERT_EQ(shown_slot(row[x]), test::expected_slot(x, test::structured_index(x, y)))
                << "line " << y << " column " << x;
    }
}

TEST_P(ResolveLine, AgreesWithIndexAndSlotOnRandomPictures) {
    // Random plane words and colours, every line, against the column-by-
    // column rule, into rows of colours, rows of bytes and rows of RGBA,
    // each sample through a table of its own.
    std::mt19937 generator(320);
    palette_rgb row[test::width];
    // One byte past the row is kept as a guard, here and in the RGBA row.
    std::uint8_t bytes[3 * test::width + 1];
    std::uint8_t rgba[4 * test::width + 1];
    std::uint8_t sample_of[16];
    // The samples run from 200 down to 155, all different. None equals its own index, the guard
    // 0x5A or the alpha 255, so a skipped table lookup or a sample written in the wrong place
    // cannot pass for a right one.
    for (int v = 0; v < 16; ++v)
        sample_of[v] = static_cast<std::uint8_t>(200 - 3 * v);
    for (int round = 0; round < 2; ++round) {
        // Every screen word and every colour is replaced in each round, so no clearing is needed.
        // Colours go up to 15, the STE's range.
        for (std::int16_t &word : picture.screen)
            word = static_cast<std::int16_t>(generator());
        for (auto &line : picture.palettes)
            for (palette_rgb &slot : line)
                slot = {std::uint32_t(generator() % 16), std::uint32_t(generator() % 16),
                        std::uint32_t(generator() % 16)};
        for (int y = 0; y < test::height; ++y) {
            resolve_line(picture, y, row, kernels_for(set()));
            bytes[3 * test::width] = 0x5A;
            resolve_line_bytes(picture, y, sample_of, bytes, kernels_for(set()));
            ASSERT_EQ(bytes[3 * test::width], 0x5A) << "nothing is written past the row";
            rgba[4 * test::width] = 0x5A;
            resolve_line_rgba(picture, y, sample_of, rgba, kernels_for(set()));
            ASSERT_EQ(rgba[4 * test::width], 0x5A) << "nothing is written past the RGBA row";
            for (int x = 0; x < test::width; ++x) {
                // The reference goes through the two one-pixel functions that the tests above
                // check against fixed values.
                const palette_rgb &colour =
                    picture.palettes[y][spectrum_slot(x, colour_index_at(picture, y, x))];
                ASSERT_TRUE(row[x].red == colour.red && row[x].green == colour.green &&
                            row[x].blue == colour.blue)
                    << "line " << y << " column " << x;
                ASSERT_TRUE(bytes[3 * x] == sample_of[colour.red] &&
                            bytes[3 * x + 1] == sample_of[colour.green] &&
                            bytes[3 * x + 2] == sample_of[colour.blue])
                    << "bytes: line " << y << " column " << x;
                // Alpha is 255 itself, not a value looked up in the table.
                ASSERT_TRUE(rgba[4 * x] == sample_of[colour.red] &&
                            rgba[4 * x + 1] == sample_of[colour.green] &&
                            rgba[4 * x + 2] == sample_of[colour.blue] && rgba[4 * x + 3] == 255)
                    << "RGBA: line " << y << " column " << x;
            }
        }
    }
}

TEST_P(Reader, ReadsTheScreenWordsBigEndianAndInOrder) {
    std::string bytes(test::picture_size, '\0');
    bytes[0] = 0x12;
    bytes[1] = 0x34;
    bytes[2] = char(0xFE);
    bytes[3] = char(0xDC);
    // The last screen word, 15999, sits just before the colours begin at byte 32000.
    bytes[31998] = char(0x80);
    bytes[31999] = 0x01;
    read_from(bytes, set());
    EXPECT_EQ(picture.screen[0], 0x1234);
    // Screen words are signed, so 0xFEDC is held as -292 and has to be cast back before the
    // comparison.
    EXPECT_EQ(static_cast<std::uint16_t>(picture.screen[1]), 0xFEDCu);
    EXPECT_EQ(static_cast<std::uint16_t>(picture.screen[15999]), 0x8001u);
}

TEST_P(Reader, FillsLine1FromTheFirstBlockAndLine199FromTheLast) {
    std::string bytes(test::picture_size, '\0');
    bytes[32000] = 0x01; // line 1, slot 0: 0x0123
    bytes[32001] = 0x23;
    bytes[32094] = 0x07; // line 1, slot 47: 0x0700
    bytes[32095] = 0x00;
    bytes[32096] = 0x00; // line 2, slot 0: 0x0070
    bytes[32097] = 0x70;
    bytes[51008] = 0x04; // line 199, slot 0: 0x0456
    bytes[51009] = 0x56;
    bytes[51102] = char(0xFF); // line 199, slot 47: 0xFFFF
    bytes[51103] = char(0xFF);
    read_from(bytes, set());
    auto same = [](const palette_rgb &c, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return c.red == r && c.green == g && c.blue == b;
    };
    EXPECT_TRUE(same(picture.palettes[1][0], 1, 2, 3));
    EXPECT_TRUE(same(picture.palettes[1][47], 7, 0, 0));
    EXPECT_TRUE(same(picture.palettes[2][0], 0, 7, 0));
    EXPECT_TRUE(same(picture.palettes[199][0], 4, 5, 6));
    EXPECT_TRUE(same(picture.palettes[199][47], 7, 7, 7));
    EXPECT_TRUE(same(picture.palettes[198][47], 0, 0, 0));
}

// Every word of a random picture, big-endian, in its place.
TEST_P(Reader, ReadsEveryWordInItsPlace) {
    std::mt19937 generator(51104);
    std::string bytes(test::picture_size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    // The casts to unsigned bytes matter where char is signed: a low byte of 0x80 or more would
    // otherwise extend its sign over the high byte.
    auto word = [&](std::size_t i) {
        return static_cast<std::uint16_t>(std::uint8_t(bytes[2 * i]) << 8 |
                                          std::uint8_t(bytes[2 * i + 1]));
    };
    {
        // Cleared so that values left by an earlier run cannot stand in for words the reader
        // failed to write.
        picture = {};
        read_from(bytes, set());
        for (std::size_t i = 0; i < 16000; ++i)
            ASSERT_EQ(static_cast<std::uint16_t>(picture.screen[i]), word(i)) << i;
        for (std::size_t line = 1; line < 200; ++line)
            for (std::size_t slot = 0; slot < 48; ++slot) {
                const std::uint16_t w = word(16000 + (line - 1) * 48 + slot);
                const palette_rgb &c = picture.palettes[line][slot];
                ASSERT_TRUE(c.red == (w >> 8 & 7u) && c.green == (w >> 4 & 7u) &&
                            c.blue == (w & 7u))
                    << " line " << line << " slot " << slot;
            }
    }
}

TEST_P(Reader, LeavesLine0BlackAndUsesNoMoreThanThePicture) {
    const std::string bytes(test::picture_size + 100, char(0xFF));
    picture = {};
    // A colour left over from before, which decoding has to clear.
    picture.palettes[0][5] = {7, 7, 7};
    s512_info info{};
    const s512_options options{S512_SPU, S512_ST, 0, nullptr, S512_CODE_FASTEST};
    ASSERT_EQ(decode_picture(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                             options, set(), info, workspace),
              0);
    // The count of bytes used stops at 51104 although 51204 were offered.
    EXPECT_EQ(info.used, std::size_t(test::picture_size));
    for (const palette_rgb &slot : picture.palettes[0])
        EXPECT_TRUE(slot.red == 0 && slot.green == 0 && slot.blue == 0);

    palette_rgb row[test::width];
    resolve_line(picture, 0, row, kernels_for(set()));
    for (const palette_rgb &pixel : row)
        EXPECT_TRUE(pixel.red == 0 && pixel.green == 0 && pixel.blue == 0);
}

} // namespace
