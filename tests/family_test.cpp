// Every kind of the family through the program: the packed fixtures against
// their uncompressed originals, telling the kinds apart, damage, --from and
// --palette.
#include "program_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace test;

std::string example(const std::string &name) {
    return read_file(std::string(SPUCONV_EXAMPLES) + "/" + name);
}

std::string be32(std::size_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string packed(const std::string &bitmap, const std::string &palettes) {
    return std::string("SP\0\0", 4) + be32(bitmap.size()) + be32(palettes.size()) + bitmap +
           palettes;
}

struct fixture {
    const char *name;
    const char *original;
};
const fixture fixtures[] = {
    {"family.spc", "family.spu"},
    {"family.sps", "family.spu"},
    {"family-planes.sps", "family.spu"},
    {"ste.spc", "ste.spu"},
};

TEST_F(Everywhere, EveryPackedFixtureGivesThePixelsOfItsOriginal) {
    for (const fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string bytes = example(f.name);
        ASSERT_GT(bytes.size(), 12u);
        const std::string expected = reference_image(example(f.original));
        const std::string other =
            std::string(f.name).find(".spc") != std::string::npos ? "renamed.sps" : "renamed.spc";
        for (const std::string &path :
             {file(f.name, bytes), file(other, bytes), file("no-extension", bytes)}) {
            const result from_file = run({path});
            EXPECT_EQ(from_file.status, 0) << path << from_file.err;
            EXPECT_TRUE(from_file.out == expected) << path;
        }
        const result from_input = run({}, {.input = file(f.name, bytes)});
        EXPECT_EQ(from_input.status, 0) << from_input.err;
        EXPECT_TRUE(from_input.out == expected);
        // Named as the default, or as the kind it is.
        const std::string kind =
            std::string(f.name).find(".spc") != std::string::npos ? "spc" : "sps";
        for (const std::string &from : {std::string("--from=auto"), "--from=" + kind}) {
            const result named = run({from, "-"}, {.input = file(f.name, bytes)});
            EXPECT_EQ(named.status, 0) << from << named.err;
            EXPECT_TRUE(named.out == expected) << from;
        }
    }
}

TEST_F(Everywhere, APackedPictureIsReadToItsLengthsAndNoFurther) {
    const std::string bytes = example("family.sps");
    const result r = run({}, {.input = file("longer.sps", bytes + std::string(70000, '\x81'))});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == reference_image(example("family.spu")));
    EXPECT_EQ(r.input_offset, long(bytes.size()));
}

TEST_F(Program, AnUncompressedPictureThatStartsWithTheSignatureStaysOne) {
    struct {
        const char *what;
        std::size_t bitmap_length, palettes_length;
    } const cases[] = {
        {"small lengths", 100, 100},
        {"no packed data", 0, 0},
        {"lengths at the cap", 65536, 65536},
        {"lengths past the cap", 65537, 12},
        {"huge lengths", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = structured_picture();
        bytes.replace(0, 12,
                      std::string("SP\0\0", 4) + be32(c.bitmap_length) + be32(c.palettes_length));
        const std::string expected = reference_image(bytes);
        const std::string path = file("signed.spu", bytes);
        const result from_file = run({path});
        EXPECT_EQ(from_file.status, 0) << from_file.err;
        EXPECT_TRUE(from_file.out == expected);
        // What the packed reading looked at beyond the picture is left for
        // the next reader.  (Lengths at the cap reach past the picture into
        // whatever follows, which could decode: no more follows here.)
        const std::string more(c.bitmap_length == 65536 ? 0 : 90000, '\x7F');
        const result from_input = run({}, {.input = file("signed-longer.spu", bytes + more)});
        EXPECT_EQ(from_input.status, 0) << from_input.err;
        EXPECT_TRUE(from_input.out == expected);
        EXPECT_EQ(from_input.input_offset, picture_size);
    }
}

// A compressed picture of hand-made records: 245 repeats of 130 bytes
// (31,850, of which 10 are dropped), and 597 empty palettes.
std::string repeats_bitmap() {
    std::string bitmap;
    for (int i = 0; i < 245; ++i)
        bitmap += {'\x80', char(i)};
    return bitmap;
}
const std::string empty_palettes(597 * 2, '\0');

TEST_F(Everywhere, DamagedPackedPicturesAreReported) {
    const std::string spc = example("family.spc"), sps = example("family.sps");
    const std::size_t spc_bitmap = std::size_t(word_at(spc, 6)),
                      sps_bitmap = std::size_t(word_at(sps, 6));
    const std::size_t sps_palettes = sps.size() - 12 - sps_bitmap;
    ASSERT_EQ(word_at(spc, 4), 0u) << "fixture bitmaps are shorter than 64 KiB";
    const std::string bitmap = repeats_bitmap();
    struct {
        const char *what;
        std::string bytes;
        const char *why;
    } const cases[] = {
        {"header cut", spc.substr(0, 7), "unexpected end of file"},
        {"header only", spc.substr(0, 12), "unexpected end of file"},
        {"cut in the bitmap", spc.substr(0, 12 + spc_bitmap / 2), "unexpected end of file"},
        {"cut between bitmap and palettes", sps.substr(0, 12 + sps_bitmap),
         "unexpected end of file"},
        {"cut in the palettes", sps.substr(0, 12 + sps_bitmap + sps_palettes / 2),
         "unexpected end of file"},
        {"one byte short", spc.substr(0, spc.size() - 1), "unexpected end of file"},
        {"lengths at the cap, past the end",
         std::string("SP\0\0", 4) + be32(65536) + be32(65536) + std::string(30000, '\0'),
         "unexpected end of file"},
        {"bitmap ends early", packed(bitmap.substr(0, 480), empty_palettes),
         "packed bitmap ends early"},
        {"a record runs past L1", packed(bitmap.substr(0, 489), empty_palettes),
         "packed bitmap runs past its length"},
        {"no bitmap at all", packed("", empty_palettes), "packed bitmap ends early"},
        {"palettes end early", packed(bitmap, empty_palettes.substr(0, 1193)),
         "packed palettes end early"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("damaged.spc", c.bytes);
        expect_report(run({path}), 1, "spuconv: cannot read '" + path + "': " + c.why);
        expect_report(run({}, {.input = path}), 1,
                      std::string("spuconv: cannot read standard input: ") + c.why);
    }
}

TEST_F(Program, NamedPackedKindsReportDamageWhateverTheLength) {
    // Long enough to be an uncompressed picture when the kind is not named.
    const std::string bytes =
        packed(repeats_bitmap().substr(0, 480), empty_palettes) + std::string(60000, '\0');
    const std::string path = file("damaged", bytes);
    EXPECT_EQ(run({path}).status, 0);
    EXPECT_EQ(run({}, {.input = path}).status, 0);
    EXPECT_EQ(run({file("damaged.spu", bytes)}).status, 0);
    expect_report(run({"--from=spc", path}), 1,
                  "spuconv: cannot read '" + path + "': packed bitmap ends early");
    // A name that says packed says so as --from would.
    for (const char *name : {"damaged.spc", "damaged.SPS"}) {
        const std::string named = file(name, bytes);
        expect_report(run({named}), 1,
                      "spuconv: cannot read '" + named + "': packed bitmap ends early");
        EXPECT_EQ(run({"--from=spu", named}).status, 0);
        // And when it is to be made into another kind: nothing made.
        const std::string made = dir + "/made.spu";
        expect_report(run({"-o", made, named}), 1,
                      "spuconv: cannot read '" + named + "': packed bitmap ends early");
        EXPECT_NE(access(made.c_str(), F_OK), 0) << name;
    }

    std::string too_long = bytes;
    too_long.replace(4, 4, be32(65537));
    const std::string long_path = file("too-long", too_long);
    EXPECT_EQ(run({long_path}).status, 0);
    for (const char *kind : {"--from=spc", "--from=sps"})
        expect_report(run({kind, long_path}), 1,
                      "spuconv: cannot read '" + long_path + "': packed lengths too large");

    const std::string plain = file("plain.spu", structured_picture());
    for (const char *kind : {"--from=spc", "--from=sps"})
        expect_report(run({kind, plain}), 1,
                      "spuconv: cannot read '" + plain + "': not a compressed or smooshed picture");
}

// Bitmap records "00 b": one literal byte for the compressed code, three
// repeats of b for the smooshed one.
std::string literal_or_repeat_records(int count) {
    std::string bitmap;
    for (int i = 0; i < count; ++i)
        bitmap += {'\0', char(i * 7 + 1)};
    return bitmap;
}

// Compressed palettes whose masks and words are random, so that they fit
// their length exactly; read as a smooshed bit stream they complete early.
std::string random_compressed_palettes() {
    std::mt19937 generator(597);
    std::string palettes;
    for (int p = 0; p < 597; ++p) {
        const unsigned mask = generator() & 0x7FFF;
        palettes += {char(mask >> 8), char(mask)};
        for (int k = 0; k < 15; ++k)
            if (mask >> k & 1) palettes += {char(generator() & 0x07), char(generator() & 0x77)};
    }
    return palettes;
}

TEST_F(Program, WhereBothPackedKindsDecodeTheOneThatFitsItsLengthsWins) {
    const std::string palettes = random_compressed_palettes();
    const auto decoded_as = [&](const std::string &name, const std::string &bytes) {
        const std::string path = file(name, bytes);
        const result automatic = run({path});
        const result compressed = run({"--from=spc", path});
        const result smooshed = run({"--from", "sps", path});
        EXPECT_EQ(automatic.status, 0) << automatic.err;
        EXPECT_EQ(compressed.status, 0) << compressed.err;
        EXPECT_EQ(smooshed.status, 0) << smooshed.err;
        EXPECT_FALSE(compressed.out == smooshed.out);
        return automatic.out == compressed.out ? 'c' : automatic.out == smooshed.out ? 's' : '?';
    };
    // 31,840 records fill the compressed bitmap to L1 exactly; the smooshed
    // code is done after 10,614 of them.
    const std::string fitting = packed(literal_or_repeat_records(31840), palettes);
    EXPECT_EQ(decoded_as("fits.sps", fitting), 'c');
    EXPECT_EQ(decoded_as("fits.spc", fitting), 'c');

    // Ten bytes more in L1: neither fits, and the extension decides.
    const std::string neither = packed(literal_or_repeat_records(31845), palettes);
    EXPECT_EQ(decoded_as("neither.sps", neither), 's');
    EXPECT_EQ(decoded_as("neither.SPS", neither), 's');
    EXPECT_EQ(decoded_as("neither.spc", neither), 'c');
    EXPECT_EQ(decoded_as("neither", neither), 'c');

    // Only the smooshed code completes 10,614 records.
    const std::string path =
        file("smooshed-only.spc", packed(literal_or_repeat_records(10614), palettes));
    const result only = run({path});
    EXPECT_EQ(only.status, 0);
    EXPECT_TRUE(only.out == run({"--from=sps", path}).out);
    expect_report(run({"--from=spc", path}), 1,
                  "spuconv: cannot read '" + path + "': packed bitmap ends early");
}

// A bitmap that both codes read cleanly to its last byte: 248 compressed
// literals of 128 bytes and one of 96, whose data holds the smooshed
// records, placed so that no smooshed header falls on a compressed one.
// (The first compressed header, 0x7F, is a smooshed run of 130.)
std::string bitmap_both_codes_fill() {
    std::vector<std::size_t> compressed_headers;
    std::string bitmap;
    for (int record = 0; record < 249; ++record) {
        const std::size_t count = record < 248 ? 128 : 96;
        compressed_headers.push_back(bitmap.size());
        bitmap += char(count - 1);
        bitmap += std::string(count, '\x11');
    }
    const auto is_compressed_header = [&](std::size_t at) {
        return at % 129 == 0 && at / 129 < compressed_headers.size();
    };
    std::size_t at = 2, out = 130;
    while (at < bitmap.size()) {
        // Literals that bring the output to 31,840 with this record's
        // header byte and the rest's: as long as that leaves one byte a
        // record, and no header on a compressed one.
        const std::size_t left = bitmap.size() - at, needed = 31840 - out;
        const std::size_t records = left - needed;
        std::size_t count = needed;
        if (records > 1) {
            count = std::min<std::size_t>(
                {128, needed - (records - 1), (needed + records - 1) / records + 40});
            while (is_compressed_header(at + 1 + count) && count > 1)
                --count;
        }
        bitmap[at] = char(127 + count);
        at += 1 + count;
        out += count;
    }
    return bitmap;
}

// Both kinds read the picture cleanly and its bitmap fits L1 both ways, but
// the smooshed reading of the palettes ends well before L2: the compressed
// kind fits, whatever the name says.
TEST_F(Program, SmooshedPalettesThatEndBeforeTheirLengthDoNotFit) {
    const std::string bitmap = bitmap_both_codes_fill();
    ASSERT_EQ(bitmap.size(), 32089u);
    // Read by the smooshed code, the records end at the bitmap's last byte.
    std::size_t at = 0, out = 0;
    while (out < 31840) {
        const auto header = std::uint8_t(bitmap[at]);
        out += header < 128 ? header + 3u : header - 127u;
        at += header < 128 ? 2 : header - 126u;
    }
    ASSERT_EQ(at, bitmap.size());
    // Compressed palettes empty but the first, which names entry 0 (white);
    // read as smooshed, 597 x 14 bits and the few colours they name end
    // near byte 1,050 of 1,196.
    const std::string palettes = std::string("\x00\x01\x07\x77", 4) + empty_palettes.substr(2);
    const std::string path = file("fits-compressed.sps", packed(bitmap, palettes));
    const result compressed = run({"--from=spc", path}), smooshed = run({"--from=sps", path});
    ASSERT_EQ(compressed.status, 0) << compressed.err;
    ASSERT_EQ(smooshed.status, 0) << smooshed.err;
    ASSERT_FALSE(compressed.out == smooshed.out);
    EXPECT_TRUE(run({path}).out == compressed.out);
}

// What the packed reading looked at past an uncompressed picture goes back
// to a seekable input: lengths of 60,112 bytes in all, of data that neither
// packed kind reads, make an uncompressed picture of 51,104.
TEST_F(Everywhere, WhatThePackedReadingLookedAtPastThePictureIsGivenBack) {
    std::string bytes(70000, '\0');
    bytes.replace(0, 12, std::string("SP\0\0", 4) + be32(60000) + be32(100));
    const result r = run({}, {.input = file("signed.spu", bytes)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == reference_image(bytes));
    EXPECT_EQ(r.input_offset, picture_size);
}

TEST_F(Everywhere, PaletteReadings) {
    const std::string ste_original = example("ste.spu"), family_original = example("family.spu");
    const std::string ste = file("ste.spc", example("ste.spc"));
    const std::string smooshed = file("family.sps", example("family.sps"));
    const std::string uncompressed = file("ste.spu", ste_original);
    struct {
        std::vector<std::string> arguments;
        std::string expected;
    } const cases[] = {
        {{ste}, reference_image(ste_original)},
        {{"--palette=st", ste}, reference_image(ste_original)},
        {{"--palette=ste", ste}, reference_image(ste_original, true)},
        {{"--palette", "auto", ste}, reference_image(ste_original, true)},
        {{"--palette=auto", uncompressed}, reference_image(ste_original, true)},
        {{"--palette=ste", "--from=spu", uncompressed}, reference_image(ste_original, true)},
        {{"--palette=auto", smooshed}, reference_image(family_original)},
        {{"--palette=ste", smooshed}, reference_image(family_original, true)},
    };
    for (const auto &c : cases) {
        const result r = run(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments[0] << " " << c.arguments.back() << ": " << r.err;
        EXPECT_TRUE(r.out == c.expected) << c.arguments[0] << " " << c.arguments.back();
    }
}

TEST_F(Program, FromSpuIsTheUncompressedReadingAlone) {
    std::string bytes = example("family.spc");
    bytes.resize(picture_size, '\x33');
    const std::string path = file("packed-but-long.spc", bytes);
    const result r = run({"--from=spu", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == reference_image(bytes));
    expect_report(run({"--from=spu", file("short.spc", example("family.spc"))}), 1,
                  "spuconv: cannot read '" + dir + "/short.spc': unexpected end of file");
}

TEST_F(Everywhere, BadOptionsAreUsageErrors) {
    const std::string picture = file("a.spu", structured_picture());
    const std::string usage = "spuconv: usage: spuconv [options] [spufile | -d DIR FILE...]\n";
    struct {
        std::vector<std::string> arguments;
        std::string report;
    } const cases[] = {
        {{"--from=xyz", picture}, "option '--from' takes auto|spu|spc|sps, not 'xyz'"},
        {{"--from", "SPC", picture}, "option '--from' takes auto|spu|spc|sps, not 'SPC'"},
        {{picture, "--from"}, "option '--from' needs a value"},
        {{"--palette=", picture}, "option '--palette' takes st|ste|auto, not ''"},
        {{"--palette=sts", picture}, "option '--palette' takes st|ste|auto, not 'sts'"},
        {{"--to=gif", picture}, "option '--to' takes ppm|png|spu|spc|sps, not 'gif'"},
        {{"--colours", picture}, "unknown option '--colours'"},
        {{"-k", picture}, "unknown option '-k'"},
        {{picture, "-o"}, "option '-o' needs a value"},
    };
    for (const auto &c : cases) {
        const result r = run(c.arguments, {.input = picture});
        EXPECT_EQ(r.status, 2) << c.report;
        EXPECT_EQ(r.err, "spuconv: " + c.report + "\n" + usage);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.input_offset, 0);
    }
}

TEST_F(Program, HelpListsEveryOption) {
    const result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--from=KIND", "--palette=READING", "-o, --output=FILE",
                               "--to=FORMAT", "--help", "--version", "  --  "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // An option that takes words names each on its line.
    const struct {
        const char *option;
        std::vector<std::string> words;
    } worded[] = {{"--from=KIND", {"spu", "spc", "sps", "auto"}},
                  {"--palette=READING", {"st", "ste", "auto"}},
                  {"--dither=HOW", {"diffusion", "none"}},
                  {"--fit=HOW", {"contain", "cover", "stretch"}},
                  {"--to=FORMAT", {"ppm", "png"}}};
    for (const auto &w : worded) {
        const std::size_t at = help.out.find(w.option);
        ASSERT_NE(at, std::string::npos) << w.option;
        const std::string line = help.out.substr(at, help.out.find('\n', at) - at);
        for (const std::string &word : w.words)
            EXPECT_NE(line.find(word), std::string::npos) << line << ": " << word;
    }
}

} // namespace
