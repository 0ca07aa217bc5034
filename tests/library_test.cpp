// The library through its C interface: every example in every reading and
// code against pictures decoded the plain way, the reports, reading a
// stream, and several threads at once.
#include "pictures.h"
#include "spectrum512.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string example(const std::string &name) {
    const std::string bytes = test::read_file(std::string(SPUCONV_EXAMPLES) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

struct decoded {
    int result;
    s512_info info;
    std::string pixels;
};

decoded decode(const std::string &bytes, s512_options options = {}) {
    decoded d{0, {}, std::string(S512_PIXELS_SIZE, '\0')};
    d.result = s512_decode(bytes.data(), bytes.size(), &options, &d.info,
                           reinterpret_cast<unsigned char *>(d.pixels.data()));
    return d;
}

// The pixels of the plain decoding (pictures.h), at 8 bits or at the
// picture's own precision.
std::string reference_pixels(const std::string &uncompressed, bool ste, bool eight_bit) {
    const std::string image = test::reference_image(uncompressed, ste);
    std::string pixels = image.substr(image.size() - S512_PIXELS_SIZE);
    if (eight_bit)
        for (char &sample : pixels) {
            const unsigned v = static_cast<unsigned char>(sample), maxval = ste ? 15 : 7;
            sample = static_cast<char>((255 * v + maxval / 2) / maxval);
        }
    return pixels;
}

struct example_case {
    const char *file;
    const char *original; // the uncompressed picture it holds
    s512_kind kind;
};
const example_case examples[] = {
    {"demo.spu", "demo.spu", S512_SPU},
    {"family.spu", "family.spu", S512_SPU},
    {"family.spc", "family.spu", S512_SPC},
    {"family.sps", "family.spu", S512_SPS},
    {"family-planes.sps", "family.spu", S512_SPS},
    {"ste.spu", "ste.spu", S512_SPU},
    {"ste.spc", "ste.spu", S512_SPC},
};

// Every example, in every palette reading, code and scale: the pixels of
// the picture it holds decoded the plain way, the kind told from its
// bytes, and all its bytes used.
TEST(Decode, EveryExampleInEveryReadingCodeAndScale) {
    const s512_code codes[] = {S512_CODE_FASTEST, S512_CODE_PLAIN, S512_CODE_SSE2, S512_CODE_AVX2};
    for (const example_case &e : examples) {
        const std::string bytes = example(e.file), original = example(e.original);
        for (const s512_palette palette : {S512_ST, S512_STE, S512_PALETTE_AUTO})
            for (const s512_code code : codes) {
                // A code this processor does not run is refused, not run.
                if (!s512_code_runs(code)) {
                    EXPECT_EQ(decode(bytes, {S512_AUTO, palette, 0, nullptr, code}).result,
                              S512_E_CODE);
                    continue;
                }
                for (const int eight_bit : {0, 1}) {
                    const decoded d = decode(bytes, {S512_AUTO, palette, eight_bit, nullptr, code});
                    ASSERT_EQ(d.result, 0) << e.file;
                    const bool ste = palette == S512_STE || (palette == S512_PALETTE_AUTO &&
                                                             std::string(e.original) == "ste.spu");
                    EXPECT_EQ(d.info.kind, e.kind) << e.file;
                    EXPECT_EQ(d.info.palette, ste ? S512_STE : S512_ST) << e.file;
                    EXPECT_EQ(d.info.maxval, ste ? 15u : 7u) << e.file;
                    EXPECT_EQ(d.info.used, bytes.size()) << e.file;
                    ASSERT_TRUE(d.pixels == reference_pixels(original, ste, eight_bit != 0))
                        << e.file << " palette " << palette << " code " << code << " 8-bit "
                        << eight_bit;
                }
            }
    }
}

// The readings at their limits: any one of the STE's extra bits makes the
// palette the STE's (auto), and a compressed picture whose bitmap is as
// long as the cap allows (65,536 bytes of records, the rest of them past
// the full bitmap dropped) is still compressed.
TEST(Decode, TheReadingsAtTheirLimits) {
    const std::string family = example("family.spu");
    const struct {
        const char *what;
        std::uint16_t bits; // put into one palette word of line 100
        s512_palette read;
    } palettes[] = {
        {"no STE bit", 0, S512_ST},
        {"red's STE bit", 0x0800, S512_STE},
        {"green's STE bit", 0x0080, S512_STE},
        {"blue's STE bit", 0x0008, S512_STE},
    };
    for (const auto &c : palettes) {
        std::string bytes = family;
        const std::size_t at = 32000 + 2 * std::size_t(99 * 48 + 20);
        bytes[at] = char(std::uint8_t(bytes[at]) | c.bits >> 8);
        bytes[at + 1] = char(std::uint8_t(bytes[at + 1]) | (c.bits & 0xFF));
        const decoded d =
            decode(bytes, {S512_AUTO, S512_PALETTE_AUTO, 0, nullptr, S512_CODE_FASTEST});
        EXPECT_EQ(d.result, 0) << c.what;
        EXPECT_EQ(d.info.palette, c.read) << c.what;
    }
    std::string bitmap;
    for (int record = 0; record < 32768; ++record)
        bitmap += {'\x80', char(record & 0x7F)};
    const auto be32 = [](std::size_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF),
                           char(v & 0xFF)};
    };
    const std::string at_cap = std::string("SP\0\0", 4) + be32(65536) + be32(597 * 2) + bitmap +
                               std::string(597 * 2, '\0');
    for (const char *name : {static_cast<const char *>(nullptr), "cap.spc"}) {
        const decoded d = decode(at_cap, {S512_AUTO, S512_ST, 0, name, S512_CODE_FASTEST});
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.info.kind, S512_SPC) << (name ? name : "no name");
        EXPECT_EQ(d.info.used, at_cap.size());
    }
}

TEST(Decode, NullOptionsAndInfoAreTheDefaults) {
    const std::string bytes = example("family.sps");
    std::string pixels(S512_PIXELS_SIZE, '\0');
    ASSERT_EQ(s512_decode(bytes.data(), bytes.size(), nullptr, nullptr,
                          reinterpret_cast<unsigned char *>(pixels.data())),
              0);
    EXPECT_TRUE(pixels == reference_pixels(example("family.spu"), false, false));
}

// Damage and misuse: each its code, its text exactly as the program
// reports it, and what more input the reading would look at.
TEST(Decode, ReportsEachFailureWithItsText) {
    const std::string spc = example("family.spc"), spu = example("family.spu");
    std::string no_bitmap = spc.substr(0, 12) + spc.substr(12 + 29756);
    no_bitmap[4] = no_bitmap[5] = no_bitmap[6] = no_bitmap[7] = '\0'; // L1 = 0
    std::string big = spc;
    big[4] = 0x01; // L1 > 65,536
    const struct {
        const char *what;
        std::string bytes;
        s512_kind kind;
        int code;
        const char *text;
        std::size_t wanted;
        const char *name = nullptr;
    } cases[] = {
        {"empty", "", S512_AUTO, S512_E_NOT_PICTURE, "not a Spectrum 512 picture", 12},
        {"a short text", std::string(200, 'x'), S512_AUTO, S512_E_NOT_PICTURE,
         "not a Spectrum 512 picture", 51104, "readme.spu"},
        {"a byte shorter than the smallest packed picture", spu.substr(0, 1546), S512_AUTO,
         S512_E_NOT_PICTURE, "not a Spectrum 512 picture", 51104},
        {"as long as the smallest packed picture", spu.substr(0, 1547), S512_AUTO, S512_E_TRUNCATED,
         "unexpected end of file", 51104},
        {"the signature's first bytes", "SP", S512_AUTO, S512_E_NOT_PICTURE,
         "not a Spectrum 512 picture", 12},
        {"the signature and no more", spc.substr(0, 4), S512_AUTO, S512_E_TRUNCATED,
         "unexpected end of file", 12},
        {"as long as the signature, but not it", std::string("SP\0\1", 4), S512_AUTO,
         S512_E_NOT_PICTURE, "not a Spectrum 512 picture", 51104},
        {"a short text, read as uncompressed", std::string(200, 'x'), S512_SPU, S512_E_TRUNCATED,
         "unexpected end of file", 51104},
        {"short uncompressed", spu.substr(0, 51103), S512_AUTO, S512_E_TRUNCATED,
         "unexpected end of file", 51104},
        {"short uncompressed, named", spu.substr(0, 100), S512_SPU, S512_E_TRUNCATED,
         "unexpected end of file", 51104},
        {"short packed", spc.substr(0, 47677), S512_AUTO, S512_E_TRUNCATED,
         "unexpected end of file", 47678},
        {"header alone", spc.substr(0, 12), S512_SPC, S512_E_TRUNCATED, "unexpected end of file",
         47678},
        {"no bitmap", no_bitmap, S512_SPC, S512_E_BITMAP_SHORT, "packed bitmap ends early",
         no_bitmap.size()},
        {"no bitmap, told from its bytes", no_bitmap, S512_AUTO, S512_E_BITMAP_SHORT,
         "packed bitmap ends early", 51104},
        {"no signature", spu, S512_SPS, S512_E_NOT_PACKED, "not a compressed or smooshed picture",
         12},
        {"lengths", big, S512_SPC, S512_E_LENGTHS, "packed lengths too large", 12},
        // Long enough to be uncompressed, but named packed.
        {"no bitmap, named packed", no_bitmap + std::string(51104, '\0'), S512_AUTO,
         S512_E_BITMAP_SHORT, "packed bitmap ends early", no_bitmap.size(), "dir/x.SPC"},
        {"lengths, named packed", big + std::string(51104, '\0'), S512_AUTO, S512_E_LENGTHS,
         "packed lengths too large", 12, "x.sps"},
    };
    for (const auto &c : cases) {
        const decoded d = decode(c.bytes, {c.kind, S512_ST, 0, c.name, S512_CODE_FASTEST});
        EXPECT_EQ(d.result, c.code) << c.what;
        EXPECT_STREQ(s512_error_text(d.result), c.text) << c.what;
        EXPECT_EQ(d.info.wanted, c.wanted) << c.what;
    }
    // A run that ends past L1, as the compressed kind reads it.
    std::string overrun = spc.substr(0, 12);
    overrun[4] = overrun[5] = overrun[6] = 0;
    overrun[7] = 1; // L1 = 1: a literal header of 128 bytes and nothing after it
    overrun[8] = overrun[9] = overrun[10] = overrun[11] = 0;
    overrun += char(0x7F);
    EXPECT_EQ(decode(overrun, {S512_SPC, S512_ST, 0, nullptr, S512_CODE_FASTEST}).result,
              S512_E_BITMAP_OVERRUN);
    // The same bytes with no name, or named uncompressed, are an
    // uncompressed picture.
    for (const char *name : {static_cast<const char *>(nullptr), "x.spu", "spc"})
        EXPECT_EQ(decode(no_bitmap + std::string(51104, '\0'),
                         {S512_AUTO, S512_ST, 0, name, S512_CODE_FASTEST})
                      .result,
                  0)
            << (name != nullptr ? name : "no name");
    std::string palettes_short = spc;
    palettes_short[11] = char(palettes_short[11] - 2); // the last palette word past L2
    EXPECT_EQ(decode(palettes_short, {S512_SPC, S512_ST, 0, nullptr, S512_CODE_FASTEST}).result,
              S512_E_PALETTES_SHORT);

    unsigned char pixels[1];
    EXPECT_EQ(s512_decode(nullptr, 5, nullptr, nullptr, pixels), S512_E_ARGUMENT);
    // No bytes need no place: an empty input, read as any other.
    EXPECT_EQ(s512_decode(nullptr, 0, nullptr, nullptr, pixels), S512_E_NOT_PICTURE);
    EXPECT_EQ(s512_decode(spu.data(), spu.size(), nullptr, nullptr, nullptr), S512_E_ARGUMENT);
    s512_options wrong{};
    wrong.eight_bit = 2;
    EXPECT_EQ(s512_decode(spu.data(), spu.size(), &wrong, nullptr, pixels), S512_E_ARGUMENT);
    // Any integer a C caller puts in an enum field (stored as its bytes:
    // C++ cannot make such an enum): the same refusal, in every build.
    for (const std::size_t field : {offsetof(s512_options, kind), offsetof(s512_options, palette),
                                    offsetof(s512_options, code)})
        for (const int value : {4, -1, 1 << 20}) {
            s512_options odd{};
            std::memcpy(reinterpret_cast<unsigned char *>(&odd) + field, &value, sizeof value);
            EXPECT_EQ(s512_decode(spu.data(), spu.size(), &odd, nullptr, pixels), S512_E_ARGUMENT)
                << field << " " << value;
            unsigned char out[8];
            std::size_t written = 0;
            EXPECT_EQ(
                s512_repack(spu.data(), spu.size(), &odd, S512_SPC, out, sizeof out, &written),
                S512_E_ARGUMENT);
        }
    EXPECT_STREQ(s512_error_text(S512_E_ARGUMENT), "invalid argument");
    EXPECT_STREQ(s512_error_text(S512_E_NO_MEMORY), "out of memory");
    EXPECT_STREQ(s512_error_text(-1000), "unknown error");
    EXPECT_STREQ(s512_version(), SPUCONV_VERSION);
    EXPECT_EQ(s512_code_runs(S512_CODE_FASTEST), 1);
    EXPECT_EQ(s512_code_runs(S512_CODE_PLAIN), 1);
}

// Read as a stream is: from nothing, each time up to what the failure
// wants, until it decodes.  The bytes read are the picture's and no more,
// in the steps the program takes on a pipe.
TEST(Decode, AStreamIsReadToWhatThePictureNeeds) {
    const struct {
        const char *file;
        std::vector<std::size_t> steps; // what each call is given
    } cases[] = {
        {"family.spu", {0, 12, 51104}},
        {"family.spc", {0, 12, 47678}},
        {"family.sps", {0, 12, 32828}},
    };
    for (const auto &c : cases) {
        const std::string bytes = example(c.file) + std::string(70000, '\x55'); // and more after
        std::vector<std::size_t> steps;
        std::size_t given = 0;
        for (;;) {
            steps.push_back(given);
            const decoded d = decode(bytes.substr(0, given));
            if (d.result == 0) {
                EXPECT_EQ(d.info.used, example(c.file).size()) << c.file;
                break;
            }
            ASSERT_GT(d.info.wanted, given) << c.file;
            given = d.info.wanted;
        }
        EXPECT_EQ(steps, c.steps) << c.file;
    }
}

// Threads decode different pictures at once, each getting what one thread
// alone gets.
TEST(Decode, SeveralThreadsAtOnce) {
    std::vector<std::string> inputs, expected;
    for (const example_case &e : examples) {
        inputs.push_back(example(e.file));
        expected.push_back(
            decode(inputs.back(), {S512_AUTO, S512_PALETTE_AUTO, 1, nullptr, S512_CODE_FASTEST})
                .pixels);
    }
    std::vector<int> wrong(16, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const std::size_t which = (t + std::size_t(round)) % inputs.size();
                if (decode(inputs[which],
                           {S512_AUTO, S512_PALETTE_AUTO, 1, nullptr, S512_CODE_FASTEST})
                        .pixels != expected[which])
                    ++wrong[t];
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Reading a line at a time into the caller's workspace: every example, in
// each code and scale, in each layout, lines asked in pieces into rows
// wider than a line, gives the plain decoding's pixels, and leaves the
// bytes past each line alone.
TEST(ReadLines, EveryExampleInEveryLayoutCodeAndScale) {
    std::vector<unsigned char> workspace(S512_WORKSPACE_SIZE);
    const s512_code codes[] = {S512_CODE_FASTEST, S512_CODE_PLAIN, S512_CODE_SSE2, S512_CODE_AVX2};
    struct layout_case {
        s512_layout layout;
        std::size_t pixel_size;
    };
    const layout_case layouts[] = {
        {S512_LAYOUT_RGB, 3}, {S512_LAYOUT_RGBA, 4}, {S512_LAYOUT_COMPONENTS, 12}};
    for (const example_case &e : examples) {
        const std::string bytes = example(e.file), original = example(e.original);
        const bool ste = std::string(e.original) == "ste.spu";
        for (const s512_code code : codes)
            for (const int eight_bit : {0, 1}) {
                const s512_options options{S512_AUTO, S512_PALETTE_AUTO, eight_bit, e.file, code};
                s512_picture picture{};
                const int result =
                    s512_read(bytes.data(), bytes.size(), &options, &picture, workspace.data());
                if (!s512_code_runs(code)) {
                    EXPECT_EQ(result, S512_E_CODE);
                    continue;
                }
                ASSERT_EQ(result, 0) << e.file;
                EXPECT_EQ(picture.width, 320);
                EXPECT_EQ(picture.height, 200);
                EXPECT_EQ(picture.info.kind, e.kind) << e.file;
                EXPECT_EQ(picture.info.maxval, ste ? 15u : 7u) << e.file;
                EXPECT_EQ(picture.info.used, bytes.size()) << e.file;
                const std::string rgb = reference_pixels(original, ste, eight_bit != 0);
                const std::string own = reference_pixels(original, ste, false);
                for (const layout_case &l : layouts) {
                    const std::size_t line_size = 320 * l.pixel_size, stride = line_size + 8;
                    std::vector<std::uint32_t> memory((stride * 200 + 3) / 4, 0xA5A5A5A5u);
                    auto *rows = reinterpret_cast<unsigned char *>(memory.data());
                    // Lines 0-6, 7-199 in one call each, and line 7 again.
                    ASSERT_EQ(s512_read_lines(workspace.data(), 0, 7, l.layout, rows, stride), 0);
                    ASSERT_EQ(s512_read_lines(workspace.data(), 7, 193, l.layout, rows + 7 * stride,
                                              stride),
                              0);
                    ASSERT_EQ(s512_read_lines(workspace.data(), 7, 1, l.layout, rows + 7 * stride,
                                              stride),
                              0);
                    int wrong = 0;
                    for (std::size_t y = 0; y < 200; ++y)
                        for (std::size_t x = 0; x < 320; ++x)
                            for (std::size_t c = 0; c < 3; ++c) {
                                const std::size_t at = 3 * (320 * y + x) + c;
                                const unsigned char *pixel = rows + y * stride + x * l.pixel_size;
                                std::uint32_t sample = pixel[c];
                                if (l.layout == S512_LAYOUT_COMPONENTS)
                                    std::memcpy(&sample, pixel + 4 * c, 4);
                                const std::string &expected =
                                    l.layout == S512_LAYOUT_COMPONENTS ? own : rgb;
                                wrong += sample != static_cast<unsigned char>(expected[at]);
                                if (l.layout == S512_LAYOUT_RGBA) wrong += pixel[3] != 255;
                            }
                    for (std::size_t y = 0; y < 200; ++y)
                        for (std::size_t k = line_size; k < stride; ++k)
                            wrong += rows[y * stride + k] != 0xA5;
                    EXPECT_EQ(wrong, 0) << e.file << " code " << code << " layout " << l.layout
                                        << " 8-bit " << eight_bit;
                }
            }
    }
}

// What s512_read and s512_read_lines refuse, and a reading that is cut: it
// wants what s512_decode wants, and its workspace then holds no picture.
TEST(ReadLines, RefusesWhatIsNoPictureOrNoLine) {
    std::vector<std::uint64_t> memory(S512_WORKSPACE_SIZE / 8 + 1, 0);
    void *workspace = memory.data();
    std::vector<std::uint32_t> rows(320 * 3 * 200 + 1);
    const std::string bytes = example("family.spc");
    // Nothing read into it yet.
    EXPECT_EQ(s512_read_lines(workspace, 0, 1, S512_LAYOUT_RGB, rows.data(), 960), S512_E_ARGUMENT);
    s512_picture picture{};
    ASSERT_EQ(s512_read(bytes.data(), bytes.size(), nullptr, &picture, workspace), 0);
    struct refusal {
        const char *what;
        int first, count, layout;
        std::size_t offset, stride;
    };
    const refusal refusals[] = {
        {"a line before the first", -1, 1, S512_LAYOUT_RGB, 0, 960},
        {"lines past the last", 199, 2, S512_LAYOUT_RGB, 0, 960},
        {"a negative count", 0, -1, S512_LAYOUT_RGB, 0, 960},
        {"a stride shorter than a line", 0, 2, S512_LAYOUT_RGB, 0, 959},
        {"a stride shorter than an RGBA line", 0, 2, S512_LAYOUT_RGBA, 0, 1279},
        {"no such layout", 0, 1, 3, 0, 3840},
        {"components not aligned", 0, 1, S512_LAYOUT_COMPONENTS, 2, 3840},
        {"a stride of components not aligned", 0, 2, S512_LAYOUT_COMPONENTS, 0, 3842},
    };
    for (const refusal &r : refusals) {
        s512_layout layout;
        std::memcpy(&layout, &r.layout, sizeof layout); // as a C caller may pass it
        EXPECT_EQ(s512_read_lines(workspace, r.first, r.count, layout,
                                  reinterpret_cast<unsigned char *>(rows.data()) + r.offset,
                                  r.stride),
                  S512_E_ARGUMENT)
            << r.what;
    }
    EXPECT_EQ(s512_read_lines(workspace, 0, 0, S512_LAYOUT_RGB, rows.data(), 960), 0);
    EXPECT_EQ(s512_read_lines(nullptr, 0, 1, S512_LAYOUT_RGB, rows.data(), 960), S512_E_ARGUMENT);
    EXPECT_EQ(s512_read_lines(workspace, 0, 1, S512_LAYOUT_RGB, nullptr, 960), S512_E_ARGUMENT);
    // A workspace at an address malloc never gives.
    EXPECT_EQ(s512_read(bytes.data(), bytes.size(), nullptr, &picture,
                        reinterpret_cast<unsigned char *>(workspace) + 2),
              S512_E_ARGUMENT);
    EXPECT_EQ(s512_read(bytes.data(), bytes.size(), nullptr, &picture, nullptr), S512_E_ARGUMENT);
    EXPECT_EQ(s512_read(nullptr, 0, nullptr, &picture, workspace), S512_E_NOT_PICTURE);

    // Cut: what is wanted is what s512_decode wants, and no lines are had.
    const decoded cut = decode(bytes.substr(0, 1000));
    ASSERT_EQ(s512_read(bytes.data(), 1000, nullptr, &picture, workspace), cut.result);
    EXPECT_EQ(cut.result, S512_E_TRUNCATED);
    EXPECT_EQ(picture.info.wanted, cut.info.wanted);
    EXPECT_EQ(picture.info.wanted, bytes.size());
    EXPECT_EQ(s512_read_lines(workspace, 0, 1, S512_LAYOUT_RGB, rows.data(), 960), S512_E_ARGUMENT);
}

// The kinds' names and MIME types are the ones the desktop's MIME file
// gives each kind's files; names and file names are told as the program
// takes them.
TEST(Kinds, NamesTypesAndFileNames) {
    const std::string mime =
        test::read_file(std::string(SPUCONV_EXAMPLES) + "/../desktop/spuconv-mime.xml");
    ASSERT_FALSE(mime.empty());
    for (int k = 1; k <= S512_KINDS; ++k) {
        const auto kind = static_cast<s512_kind>(k);
        const char *name = s512_kind_name(kind), *type = s512_kind_mime_type(kind);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(type, nullptr);
        // The type's entry, and the glob of the name's extension within it.
        const std::size_t entry = mime.find(std::string("<mime-type type=\"") + type + "\"");
        ASSERT_NE(entry, std::string::npos) << type;
        const std::size_t end = mime.find("</mime-type>", entry);
        EXPECT_NE(mime.find(std::string("pattern=\"*.") + name + "\"", entry), std::string::npos)
            << name;
        EXPECT_LT(mime.find(std::string("pattern=\"*.") + name + "\"", entry), end) << name;
        EXPECT_EQ(s512_kind_named(name), kind);
    }
    EXPECT_STREQ(s512_kind_name(S512_SPC), "spc");
    EXPECT_STREQ(s512_kind_mime_type(S512_SPS), "image/x-spectrum512-smooshed");
    // (Integers beyond the enum's, which C callers may pass, are tried by
    // the C consumer: C++ cannot make such an enum.)
    EXPECT_EQ(s512_kind_name(S512_AUTO), nullptr);
    EXPECT_EQ(s512_kind_mime_type(S512_AUTO), nullptr);
    for (const char *other : {"auto", "SPU", "spu ", "", "png"})
        EXPECT_EQ(s512_kind_named(other), S512_AUTO) << other;
    EXPECT_EQ(s512_kind_named(nullptr), S512_AUTO);
    struct file_case {
        const char *name;
        s512_kind kind;
    };
    const file_case files[] = {
        {"a.spu", S512_SPU},      {"dir.sps/Picture.SPC", S512_SPC},
        {"x.Sps", S512_SPS},      {".spc", S512_AUTO},
        {"x.spcx", S512_AUTO},    {"spc", S512_AUTO},
        {"x.spc.png", S512_AUTO}, {"x_spc", S512_AUTO},
    };
    for (const file_case &f : files)
        EXPECT_EQ(s512_kind_of_file(f.name), f.kind) << f.name;
    EXPECT_EQ(s512_kind_of_file(nullptr), S512_AUTO);
}

} // namespace
