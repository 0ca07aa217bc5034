// The run-length codes and palette codings of the compressed and smooshed
// kinds, and the STE's palette words, on packed data built by hand.
#include "instruction_sets_test.h"
#include "packed.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using CompressedPalettes = test::EachInstructionSet;
using SmooshedPalettes = test::EachInstructionSet;
// TEST_P names a suite after its fixture, so three aliases of one fixture type give three separate
// suites. Their tests pass set() to the function under test and expect the same result whatever it
// returns.
FOR_EACH_INSTRUCTION_SET(CompressedPalettes);
using PackedBitmaps = test::EachInstructionSet;
FOR_EACH_INSTRUCTION_SET(SmooshedPalettes);
FOR_EACH_INSTRUCTION_SET(PackedBitmaps);

using bytes = std::vector<std::uint8_t>;
constexpr std::size_t bitmap_size = 31840;

// The two codes split the header byte in opposite ways: compressed literals have the top bit clear
// and smooshed literals have it set.
enum class code { compressed, smooshed };

// A null out asks only for the extent, which must be the same as when the bytes are written.
unpacked_extent unpack(code c, const bytes &packed, std::uint8_t *out) {
    return c == code::compressed ? unpack_compressed_bitmap(packed.data(), packed.size(), out)
                                 : unpack_smooshed_bitmap(packed.data(), packed.size(), out);
}

// Header bytes of the two codes, written from their tables.
std::uint8_t repeat_header(code c, int times) {
    // times must be 3 to 130. The compressed header wraps modulo 256: 3 gives 0xFF and 130 gives
    // 0x80; the smooshed one runs from 0x00 to 0x7F. A value outside the range would land in the
    // literal half and change the record's meaning.
    return c == code::compressed ? std::uint8_t(2 - times) : std::uint8_t(times - 3);
}
std::uint8_t literal_header(code c, int count) {
    // count must be 1 to 128: 0x00 to 0x7F for compressed, 0x80 to 0xFF for smooshed.
    return c == code::compressed ? std::uint8_t(count - 1) : std::uint8_t(count + 127);
}

// Repeat records of 0xEE that bring the output from produced to exactly
// bitmap_size bytes.
void complete(code c, bytes &packed, std::size_t produced) {
    // From produced = 0 this makes 244 runs of 130 and one of 120, so 490 packed bytes that end in
    // a two-byte repeat record.
    while (produced < bitmap_size) {
        std::size_t left = bitmap_size - produced;
        if (left < 3) { // too few for a repeat: a literal
            packed.push_back(literal_header(c, int(left)));
            packed.insert(packed.end(), left, 0xEE);
            return;
        }
        // A run of 130 that would leave 1 or 2 bytes is cut to 127: 131 left becomes 127 and 4,
        // 132 becomes 127 and 5. So the literal above is used only when the caller starts with 1
        // or 2 bytes missing.
        const int times = int(left > 130 ? (left - 130 < 3 ? 127 : 130) : left);
        packed.push_back(repeat_header(c, times));
        packed.push_back(0xEE);
        produced += std::size_t(times);
    }
}

// Each case puts one record first and fills the rest with 0xEE, so a count misread by one shows in
// the byte just after the record.
TEST(RunLengthCodes, EachHeaderByteAtItsBoundaries) {
    struct {
        code c;
        std::uint8_t header;
        bool literal;
        int count;
    } const cases[] = {
        {code::compressed, 0x00, true, 1},  {code::compressed, 0x7F, true, 128},
        {code::compressed, 0xFF, false, 3}, {code::compressed, 0x80, false, 130},
        {code::compressed, 0xFE, false, 4}, {code::smooshed, 0x00, false, 3},
        {code::smooshed, 0x7F, false, 130}, {code::smooshed, 0x80, true, 1},
        {code::smooshed, 0xFF, true, 128},  {code::smooshed, 0x81, true, 2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "header " << int(k.header));
        bytes packed{k.header};
        // Literal bytes count up from 1, so a shifted or repeated copy shows; the largest, 128,
        // still fits a byte.
        if (k.literal)
            for (int i = 0; i < k.count; ++i)
                packed.push_back(std::uint8_t(i + 1));
        else
            packed.push_back(0x5A);
        complete(k.c, packed, std::size_t(k.count));
        // One byte more than the room, preset to 0x11, catches a write past it.
        std::vector<std::uint8_t> out(unpacked_bitmap_room + 1, 0x11);
        const unpacked_extent extent = unpack(k.c, packed, out.data());
        EXPECT_EQ(extent.end, packed_end::complete);
        EXPECT_EQ(extent.used, packed.size());
        for (int i = 0; i < k.count; ++i)
            ASSERT_EQ(out[std::size_t(i)], k.literal ? i + 1 : 0x5A) << i;
        EXPECT_EQ(out[std::size_t(k.count)], 0xEE);
        EXPECT_EQ(out[bitmap_size - 1], 0xEE);
        EXPECT_EQ(out[unpacked_bitmap_room], 0x11) << "wrote past the bitmap's room";
    }
}

TEST(RunLengthCodes, ALastRecordPastTheBitmapAndBytesLeftOverAreDropped) {
    for (code c : {code::compressed, code::smooshed}) {
        // 31,838 bytes, then a run of 130 of which 2 fit, then junk in L1.
        bytes packed;
        // Passing 2 as produced though nothing precedes it makes records for 31,838 bytes, leaving
        // the last 2 of the bitmap to the record added next.
        complete(c, packed, 2);
        const std::size_t record = packed.size();
        packed.push_back(repeat_header(c, 130));
        packed.push_back(0x77);
        packed.insert(packed.end(), {0x01, 0x02, 0x03});
        std::vector<std::uint8_t> out(bitmap_size + 200, 0x11);
        const unpacked_extent extent = unpack(c, packed, out.data());
        EXPECT_EQ(extent.end, packed_end::complete);
        // Only the last record's header and value byte count as used; the three junk bytes do not.
        EXPECT_EQ(extent.used, record + 2);
        EXPECT_EQ(out[bitmap_size - 2], 0x77);
        EXPECT_EQ(out[bitmap_size - 1], 0x77);
        // Bytes from bitmap_size up to the room may be overwritten by the surplus of the run, so
        // only the first byte after the room is checked.
        EXPECT_EQ(out[unpacked_bitmap_room], 0x11);

        // A literal whose surplus reaches past the bitmap.
        bytes literal;
        // One byte of the bitmap is left, so of the five literal bytes only 0x42 belongs to it.
        // The buffer still holds 0x77 there from the run above, so the check sees a fresh write.
        complete(c, literal, 1);
        literal.push_back(literal_header(c, 5));
        literal.insert(literal.end(), {0x42, 0x43, 0x44, 0x45, 0x46});
        EXPECT_EQ(unpack(c, literal, out.data()).end, packed_end::complete);
        EXPECT_EQ(out[bitmap_size - 1], 0x42);
        EXPECT_EQ(out[unpacked_bitmap_room], 0x11);
    }
}

TEST(RunLengthCodes, DamageIsToldApart) {
    for (code c : {code::compressed, code::smooshed}) {
        bytes whole;
        // The last record is a repeat of two bytes. Cutting both ends the data between records,
        // which is ends_early; cutting one leaves a header without its byte, which is runs_past.
        // The cases below depend on this.
        complete(c, whole, 0);
        struct {
            const char *what;
            bytes packed;
            packed_end end;
        } cases[] = {
            {"no data", {}, packed_end::ends_early},
            {"one record short", bytes(whole.begin(), whole.end() - 2), packed_end::ends_early},
            {"a repeat without its byte", bytes(whole.begin(), whole.end() - 1),
             packed_end::runs_past},
            {"a literal past the end", {literal_header(c, 4), 1, 2, 3}, packed_end::runs_past},
        };
        for (const auto &k : cases) {
            // Measuring without an output must judge the damage exactly as unpacking does.
            EXPECT_EQ(unpack(c, k.packed, nullptr).end, k.end) << k.what;
            std::vector<std::uint8_t> out(unpacked_bitmap_room);
            EXPECT_EQ(unpack(c, k.packed, out.data()).end, k.end) << k.what;
        }
    }
}

// Words are stored high byte first, as the 68000 keeps them.
void put_word(bytes &packed, unsigned word) {
    packed.push_back(std::uint8_t(word >> 8));
    packed.push_back(std::uint8_t(word));
}

TEST_P(CompressedPalettes, MaskBit15NamesNothingAndEntry15StaysBlack) {
    bytes packed;
    // Bit n of a mask names entry n, and one word follows for each named entry. If bit 15 claimed
    // a word, the next mask would be taken for a colour and all that follows would shift.
    put_word(packed, 0x8001); // entry 0, and bit 15
    put_word(packed, 0x0123);
    // All 16 bits are set, yet 15 words follow.
    put_word(packed, 0xFFFF); // entries 0 to 14
    for (unsigned entry = 0; entry < 15; ++entry)
        put_word(packed, 0x0100 + entry);
    put_word(packed, 0x4000); // entry 14 alone
    put_word(packed, 0x0777);
    for (int palette = 3; palette < 597; ++palette)
        put_word(packed, 0x0000);
    std::vector<std::uint16_t> words(597 * 16, 0xABCD); // every entry is written
    const unpacked_extent extent =
        unpack_compressed_palettes(packed.data(), packed.size(), words.data(), set());
    EXPECT_EQ(extent.end, packed_end::complete);
    EXPECT_EQ(extent.used, packed.size());
    EXPECT_EQ(words[0], 0x0123);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(words[15], 0);
    for (unsigned entry = 0; entry < 15; ++entry)
        EXPECT_EQ(words[16 + entry], 0x0100 + entry);
    EXPECT_EQ(words[31], 0);
    EXPECT_EQ(words[32 + 14], 0x0777);

    // The cuts fall before the first mask, inside it, inside the first colour word and inside the
    // last mask.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(3), packed.size() - 1}) {
        EXPECT_EQ(unpack_compressed_palettes(packed.data(), cut, nullptr, set()).end,
                  packed_end::ends_early)
            << cut;
        EXPECT_EQ(unpack_compressed_palettes(packed.data(), cut, words.data(), set()).end,
                  packed_end::ends_early)
            << cut;
    }
}

// Palettes of random masks and words, so that every mask's spreading is
// met, up to the last bytes of the palettes.
TEST_P(CompressedPalettes, RandomPalettesGiveTheirWordsToTheLastByte) {
    // The fixed seed gives the same palettes in every run, so a failing round can be repeated.
    std::mt19937 random(15);
    for (int round = 0; round < 10; ++round) {
        bytes packed;
        std::vector<std::uint16_t> expected(597 * 16, 0);
        for (int palette = 0; palette < 597; ++palette) {
            const unsigned mask = random() & 0xFFFF;
            put_word(packed, mask);
            // Words follow in order of rising entry. Bit 15 of the random mask is passed over, so
            // its entry is expected to stay 0.
            for (int entry = 0; entry < 15; ++entry) {
                if ((mask >> entry & 1) == 0) continue;
                // All 16 bits are random, so the word must come through unmasked, top nibble
                // included.
                const auto word = static_cast<std::uint16_t>(random());
                put_word(packed, word);
                expected[std::size_t(palette * 16 + entry)] = word;
            }
        }
        std::vector<std::uint16_t> words(597 * 16, 0xABCD);
        const unpacked_extent extent =
            unpack_compressed_palettes(packed.data(), packed.size(), words.data(), set());
        EXPECT_EQ(extent.end, packed_end::complete);
        EXPECT_EQ(extent.used, packed.size());
        ASSERT_EQ(words, expected) << "round " << round;
    }
}

// Writes bits most significant first.
struct bit_writer {
    bytes packed;
    // Bits written so far; packed holds this many divided by 8, rounded up.
    std::size_t bits = 0;
    void put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bits) {
            // A new byte starts at zero only when a bit needs it, so unused low bits of the last
            // byte stay 0. After 14 bits, the next two go to 0x02 and 0x01 of the second byte and
            // the third opens another.
            if (bits % 8 == 0) packed.push_back(0);
            if (value >> i & 1) packed.back() |= std::uint8_t(0x80 >> bits % 8);
        }
    }
};

TEST_P(SmooshedPalettes, FourteenNamingBitsThenNineBitColoursNeverRealigned) {
    bit_writer stream;
    // The first bit names entry 1 and the last entry 14, so entry e is bit 14 - e; entries 0 and
    // 15 cannot be named.
    stream.put(0b10000000000001, 14); // entries 1 and 14
    stream.put(0b111000000, 9);       // (7, 0, 0)
    stream.put(0b001010011, 9);       // (1, 2, 3)
    stream.put(0b01000000000000, 14); // entry 2, starting at bit 32
    stream.put(0b000111000, 9);       // (0, 7, 0)
    for (int palette = 2; palette < 597; ++palette)
        stream.put(0, 14);
    // The words start at zero, so entries not named are expected to be zero whether or not the
    // call writes them.
    std::vector<std::uint16_t> words(597 * 16, 0);
    const unpacked_extent extent =
        unpack_smooshed_palettes(stream.packed.data(), stream.packed.size(), words.data(), set());
    EXPECT_EQ(extent.end, packed_end::complete);
    EXPECT_EQ(extent.used, stream.packed.size());
    EXPECT_EQ(words[1], 0x0700);
    EXPECT_EQ(words[14], 0x0123);
    EXPECT_EQ(words[16 + 2], 0x0070);
    // The OR is zero only if all four words are.
    EXPECT_EQ(words[0] | words[15] | words[16 + 1] | words[31], 0);

    // 32 + 23 + 595 x 14 bits, of which the last byte holds 1.
    EXPECT_EQ(stream.bits, 32u + 23 + 595 * 14);
    // The dropped byte holds just the last naming bit of the last palette, and its loss must still
    // be noticed.
    EXPECT_EQ(
        unpack_smooshed_palettes(stream.packed.data(), stream.packed.size() - 1, nullptr, set())
            .end,
        packed_end::ends_early);
}

// Palettes of random masks and colours, so that named entries lie
// everywhere in the stream, up to its last bytes.
TEST_P(SmooshedPalettes, RandomPalettesGiveTheirColoursToTheLastByte) {
    std::mt19937 random(8);
    for (int round = 0; round < 10; ++round) {
        bit_writer stream;
        std::vector<std::uint16_t> expected(597 * 16, 0);
        for (int palette = 0; palette < 597; ++palette) {
            const unsigned named = random() & 0x3FFF;
            stream.put(named, 14);
            for (int entry = 1; entry <= 14; ++entry) {
                if ((named >> (14 - entry) & 1) == 0) continue;
                const unsigned red = random() & 7, green = random() & 7, blue = random() & 7;
                // The stream packs three bits a component, the palette word gives each a nibble:
                // (1, 2, 3) is 001010011 in the stream and 0x0123 in the word.
                stream.put(red << 6 | green << 3 | blue, 9);
                expected[std::size_t(palette * 16 + entry)] =
                    static_cast<std::uint16_t>(red << 8 | green << 4 | blue);
            }
        }
        std::vector<std::uint16_t> words(597 * 16, 0);
        const unpacked_extent extent = unpack_smooshed_palettes(
            stream.packed.data(), stream.packed.size(), words.data(), set());
        EXPECT_EQ(extent.end, packed_end::complete);
        EXPECT_EQ(extent.used, stream.packed.size());
        ASSERT_EQ(words, expected) << "round " << round;
        EXPECT_EQ(
            unpack_smooshed_palettes(stream.packed.data(), stream.packed.size(), nullptr, set())
                .used,
            stream.packed.size());
    }
}

// A random bitmap, stored as literal records, lands in the screen where
// each order puts its bytes: byte a of the bitmap is in plane a / 7,960,
// and with r = a mod 7,960 at line 1 + r / 40, word (r mod 40) / 2, byte
// r mod 2 in plane order, or at word r / 398, byte (r mod 398) / 199, line
// 1 + r mod 199 in column order.
TEST_P(PackedBitmaps, EveryByteLandsWhereItsOrderPutsIt) {
    std::mt19937 random(9);
    bytes bitmap(bitmap_size);
    for (std::uint8_t &byte : bitmap)
        byte = static_cast<std::uint8_t>(random());
    const struct {
        code kind;
        bool column_order;
    } cases[] = {{code::compressed, false}, {code::smooshed, true}, {code::smooshed, false}};
    for (const auto &c : cases) {
        bytes packed;
        // 248 records of 128 bytes and a last one of 96.
        for (std::size_t at = 0; at < bitmap_size; at += 128) {
            const std::size_t count = bitmap_size - at < 128 ? bitmap_size - at : 128;
            packed.push_back(literal_header(c.kind, int(count)));
            packed.insert(packed.end(), bitmap.begin() + long(at),
                          bitmap.begin() + long(at + count));
        }
        // Palettes that name no entry; for the smooshed kind the last
        // byte's bit 0 is 1 for plane order.
        bytes palettes(c.kind == code::compressed ? 597 * 2 : (597 * 14 + 7) / 8, 0);
        if (c.kind == code::smooshed && !c.column_order) palettes.back() = 1;
        // A 12-byte header: the mark, two zero bytes, then the bitmap's and the palettes' lengths,
        // four bytes each, high byte first. The bitmap's 32,089 is 00 00 7D 59.
        std::string file = {'S', 'P', '\0', '\0'};
        for (const std::size_t length : {packed.size(), palettes.size()})
            for (int shift = 24; shift >= 0; shift -= 8)
                file.push_back(char(length >> shift & 0xFF));
        file.append(packed.begin(), packed.end());
        file.append(palettes.begin(), palettes.end());

        bytes screen(32000, 0);
        for (std::size_t a = 0; a < bitmap_size; ++a) {
            const std::size_t plane = a / 7960, r = a % 7960;
            const std::size_t line = c.column_order ? 1 + r % 199 : 1 + r / 40;
            const std::size_t word = c.column_order ? r / 398 : r % 40 / 2;
            const std::size_t byte = c.column_order ? r % 398 / 199 : r % 2;
            screen[160 * line + 8 * word + 2 * plane + byte] = bitmap[a];
        }

        // The workspace outlives each case, so unpacking must replace what the case before left in
        // it.
        static packed_workspace workspace;
        const spectrum_picture &picture = workspace.picture;
        const auto *data = reinterpret_cast<const std::uint8_t *>(file.data());
        const s512_kind kind = c.kind == code::compressed ? S512_SPC : S512_SPS;
        // tell_picture gets the file's size and unpack_picture does not, so the reading must
        // succeed before the picture is unpacked.
        const picture_reading reading = tell_picture(data, file.size(), kind, nullptr, set());
        ASSERT_EQ(reading.error, 0);
        ASSERT_EQ(reading.used, file.size());
        unpack_picture(data, kind, palette_reading::st, workspace, set());
        // The expected bytes are joined high byte first, and the cast keeps both sides between 0
        // and 0xFFFF.
        for (int i = 0; i < screen_words; ++i)
            ASSERT_EQ(static_cast<std::uint16_t>(picture.screen[i]),
                      screen[std::size_t(2 * i)] << 8 | screen[std::size_t(2 * i + 1)])
                << int(c.kind) << " " << c.column_order << " word " << i;
    }
}

// A component is its nibble's low three bits doubled, plus bit 3 as the lowest. For 0xF9AB the
// nibbles 9, A and B give 3, 5 and 7, and the top nibble F plays no part.
TEST(SteWords, FourthBitOfEachComponentIsBit3OfItsNibble) {
    struct {
        std::uint16_t word;
        std::uint32_t red, green, blue;
    } const cases[] = {
        {0x0777, 14, 14, 14}, {0x0888, 1, 1, 1}, {0x0FFF, 15, 15, 15}, {0x0000, 0, 0, 0},
        {0x0123, 2, 4, 6},    {0xF9AB, 3, 5, 7}, {0x0F00, 15, 0, 0},   {0x0008, 0, 0, 1},
    };
    for (const auto &k : cases) {
        const palette_rgb colour = decode_ste_palette_word(static_cast<std::int16_t>(k.word));
        EXPECT_EQ(colour.red, k.red) << std::hex << k.word;
        EXPECT_EQ(colour.green, k.green) << std::hex << k.word;
        EXPECT_EQ(colour.blue, k.blue) << std::hex << k.word;
        // The ST shows the STE's value halved.
        const palette_rgb st = decode_palette_word(static_cast<std::int16_t>(k.word));
        EXPECT_EQ(st.red, k.red >> 1);
        EXPECT_EQ(st.blue, k.blue >> 1);
    }
    EXPECT_TRUE(looks_made_for_ste(0x0777 | 0x0008));
    EXPECT_FALSE(looks_made_for_ste(0x0777));
    // All three fourth bits are set here and the answer is still no, so those bits alone do not
    // decide it.
    EXPECT_FALSE(looks_made_for_ste(0x1888));
    EXPECT_FALSE(looks_made_for_ste(0));
}

} // namespace
