// Making pictures through the C interface: round trips through the
// decoder, the limits of each kind, the packed files' lengths against
// parses worked out by hand, and the same bytes from every code and thread.
#include "pictures.h"
#include "spectrum512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string example(const std::string &name) {
    const std::string bytes = test::read_file(std::string(SPUCONV_EXAMPLES) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

std::string pixels_of(const std::string &bytes, s512_palette palette = S512_PALETTE_AUTO,
                      s512_info *info = nullptr, const char *name = nullptr) {
    std::string pixels(S512_PIXELS_SIZE, '\0');
    s512_options options{};
    options.palette = palette;
    options.eight_bit = 1;
    options.name = name;
    s512_info read{};
    EXPECT_EQ(s512_decode(bytes.data(), bytes.size(), &options, &read,
                          reinterpret_cast<unsigned char *>(pixels.data())),
              0);
    if (info != nullptr) *info = read;
    return pixels;
}

struct made {
    int result;
    std::string bytes;
};

made encode(const std::string &pixels, s512_encode_options options) {
    std::string out(S512_ENCODED_SIZE_MAX, '\0');
    std::size_t size = 0;
    const int result = s512_encode(reinterpret_cast<const unsigned char *>(pixels.data()), &options,
                                   out.data(), out.size(), &size);
    out.resize(size);
    return {result, out};
}

made repack(const std::string &bytes, s512_kind kind) {
    std::string out(S512_ENCODED_SIZE_MAX, '\0');
    std::size_t size = 0;
    const int result =
        s512_repack(bytes.data(), bytes.size(), nullptr, kind, out.data(), out.size(), &size);
    out.resize(size);
    return {result, out};
}

// A photograph-like image: smooth gradients with noise, every pixel its own.
std::string smooth_image(unsigned seed) {
    std::mt19937 random(seed);
    std::string pixels(S512_PIXELS_SIZE, '\0');
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            for (int k = 0; k < 3; ++k) {
                const int v = (x * (k + 1) + y * (3 - k)) % 256 + int(random() % 21) - 10;
                pixels[std::size_t((y * 320 + x) * 3 + k)] = char(std::clamp(v, 0, 255));
            }
    return pixels;
}

const char *const kind_names[] = {"auto", "spu", "spc", "sps"};

// What fits comes back: a decoded picture encoded within its limits is the
// same picture, dithered or not; and every picture the encoder makes
// decodes to itself when made again.
TEST(Encode, APictureThatFitsComesBackExactly) {
    const struct {
        const char *file;
        s512_palette palette;
        s512_kind kind;
        int all_entries;
        int effort;
    } cases[] = {
        {"family.spu", S512_ST, S512_SPU, 1, 0},
        {"ste.spu", S512_STE, S512_SPU, 1, 0},
        {"ste.spc", S512_STE, S512_SPU, 1, 0},
        {"demo.spu", S512_ST, S512_SPU, 1, 9},
    };
    for (const auto &c : cases)
        for (const s512_dither dither : {S512_DITHER_DIFFUSION, S512_DITHER_NONE}) {
            SCOPED_TRACE(std::string(c.file) +
                         (dither == S512_DITHER_NONE ? ", not dithered" : ""));
            const std::string pixels = pixels_of(example(c.file));
            const made m = encode(
                pixels, {c.kind, c.palette, dither, c.effort, c.all_entries, S512_CODE_FASTEST});
            ASSERT_EQ(m.result, 0);
            EXPECT_TRUE(pixels_of(m.bytes, c.palette) == pixels);
        }
    const std::string pixels = smooth_image(1);
    for (const s512_kind kind : {S512_SPU, S512_SPC, S512_SPS}) {
        SCOPED_TRACE(kind_names[kind]);
        const made first =
            encode(pixels, {kind, S512_ST, S512_DITHER_DIFFUSION, 0, 0, S512_CODE_FASTEST});
        ASSERT_EQ(first.result, 0);
        const std::string shown = pixels_of(first.bytes, S512_ST);
        const made again =
            encode(shown, {kind, S512_ST, S512_DITHER_DIFFUSION, 0, 0, S512_CODE_FASTEST});
        ASSERT_EQ(again.result, 0);
        EXPECT_TRUE(pixels_of(again.bytes, S512_ST) == shown);
    }
}

// A line of more colours than its slots cannot come back; the lines of
// the depth's colours below it that fit still do, dithered too (the error
// of the line that does not fit is not passed to them).
TEST(Encode, ALineThatCannotFitLeavesTheLinesBelowExact) {
    const auto level = [](int v) { return char((255 * v + 3) / 7); };
    std::string pixels(std::size_t(320) * 200 * 3, '\0');
    for (int y = 1; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            char *pixel = &pixels[(std::size_t(y) * 320 + std::size_t(x)) * 3];
            if (y == 100) { // 64 colours over every column
                const int c = x % 64;
                pixel[0] = level(c & 3), pixel[1] = level(c >> 2 & 3), pixel[2] = level(c >> 4);
            } else { // 4 in stripes
                const int c = x / 8 % 4 + 1;
                pixel[0] = level(c), pixel[1] = level(7 - c), pixel[2] = level(c % 2 * 7);
            }
        }
    for (const s512_dither dither : {S512_DITHER_DIFFUSION, S512_DITHER_NONE}) {
        SCOPED_TRACE(dither == S512_DITHER_NONE ? "not dithered" : "dithered");
        const made m = encode(pixels, {S512_SPU, S512_ST, dither, 0, 0, S512_CODE_FASTEST});
        ASSERT_EQ(m.result, 0);
        const std::string shown = pixels_of(m.bytes, S512_ST);
        constexpr std::size_t line_bytes = 320 * 3;
        for (int y = 0; y < 200; ++y) {
            if (y == 100) continue;
            const std::size_t at = std::size_t(y) * line_bytes;
            EXPECT_EQ(shown.compare(at, line_bytes, pixels, at, line_bytes), 0) << "line " << y;
        }
    }
}

// Lines of one colour more than a column can show, each over the whole
// line (column x wants colour x mod n): every column must do without one.
// All are at least three levels apart in a component (six for the STE)
// but the last, a level of blue from the first, so one way to show them
// is the last shown as the first everywhere, at far less than any other
// colour given up costs.  The encoder comes at least as near as that,
// whatever the depth or the entries kept black: not dithered, pixel by
// pixel; dithered, as the eye sees it (each pixel the mean of the 5 x 5
// around it, the edges' nearer), where dithering is to do better.
TEST(Encode, ALineOfOneColourTooManyComesAsNearAsGivingUpTheCheapest) {
    const auto blurred = [](const std::string &pixels) {
        std::vector<long> sums(pixels.size());
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                for (int k = 0; k < 3; ++k) {
                    long sum = 0;
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx) {
                            const int u = std::clamp(x + dx, 0, 319),
                                      v = std::clamp(y + dy, 1, 199);
                            sum += std::uint8_t(pixels[(std::size_t(v) * 320 + std::size_t(u)) * 3 +
                                                       std::size_t(k)]);
                        }
                    sums[(std::size_t(y) * 320 + std::size_t(x)) * 3 + std::size_t(k)] = sum;
                }
        return sums;
    };
    const auto error = [](const std::vector<long> &a, const std::vector<long> &b) {
        long total = 0;
        for (std::size_t at = 320 * 3; at < a.size(); ++at) // lines 1 to 199
            total += (a[at] - b[at]) * (a[at] - b[at]);
        return total;
    };
    const auto samples = [](const std::string &pixels) {
        std::vector<long> values(pixels.size());
        for (std::size_t at = 0; at < pixels.size(); ++at)
            values[at] = std::uint8_t(pixels[at]);
        return values;
    };
    for (const s512_palette palette : {S512_ST, S512_STE})
        for (const int all_entries : {1, 0}) {
            const bool ste = palette == S512_STE;
            const auto value = [&](int level) { return ste ? 17 * level : (255 * level + 3) / 7; };
            const int apart = ste ? 6 : 3;
            const int count = all_entries ? 17 : 15; // the free slots of a column, and one
            int colour[17][3];
            for (int c = 0; c + 1 < count; ++c) { // none black
                colour[c][0] = (c + 1) % 3 * apart;
                colour[c][1] = (c + 1) / 3 % 3 * apart;
                colour[c][2] = (c + 1) / 9 * apart + apart / 3;
            }
            colour[count - 1][0] = colour[0][0], colour[count - 1][1] = colour[0][1];
            colour[count - 1][2] = colour[0][2] + 1;
            std::string pixels(S512_PIXELS_SIZE, '\0'), given_up(S512_PIXELS_SIZE, '\0');
            for (int y = 1; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const std::size_t at =
                            (std::size_t(y) * 320 + std::size_t(x)) * 3 + std::size_t(k);
                        const int c = x % count;
                        pixels[at] = char(value(colour[c][k]));
                        given_up[at] = char(value(colour[c == count - 1 ? 0 : c][k]));
                    }
            for (const s512_dither dither : {S512_DITHER_NONE, S512_DITHER_DIFFUSION})
                for (const int effort : {2, 5}) {
                    SCOPED_TRACE(std::to_string(count) + " colours, effort " +
                                 std::to_string(effort) + (ste ? ", STE" : "") +
                                 (dither == S512_DITHER_NONE ? ", not dithered" : ""));
                    const made m = encode(pixels, {S512_SPU, palette, dither, effort, all_entries,
                                                   S512_CODE_FASTEST});
                    ASSERT_EQ(m.result, 0);
                    const std::string shown = pixels_of(m.bytes, palette);
                    if (dither == S512_DITHER_NONE)
                        EXPECT_LE(error(samples(shown), samples(pixels)),
                                  error(samples(given_up), samples(pixels)));
                    else
                        EXPECT_LE(error(blurred(shown), blurred(pixels)),
                                  error(blurred(given_up), blurred(pixels)));
                }
        }
}

// Where the colours that diffusion chooses fit each line's slots, the
// dithered picture is Floyd-Steinberg's with every colour of the depth
// free: each pixel's error, in sixteenths of a level of 8 bits, 7 to the
// right and 3, 5 and 1 to the line below, each share rounded toward zero.
// The images are of a few flat patches a line, each its own colour, which
// diffusion shows in a few; the ST's is one where no value the error takes
// a sample to lies halfway between two levels (the STE's levels, 17 apart,
// have no such value), so that the nearest colour is never a tie.
TEST(Encode, DitheringWhereTheColoursFitIsFloydSteinbergsWithEveryColourFree) {
    const auto diffused = [](const std::string &pixels, bool ste, bool &tied) {
        const int top = ste ? 15 : 7;
        std::string shown(pixels.size(), '\0');
        std::vector<int> incoming(322 * 3), below(322 * 3); // a column of room each side
        for (int y = 1; y < 200; ++y) {
            std::fill(below.begin(), below.end(), 0);
            int carry[3] = {};
            for (int x = 0; x < 320; ++x)
                for (int k = 0; k < 3; ++k) {
                    const std::size_t at =
                        (std::size_t(y) * 320 + std::size_t(x)) * 3 + std::size_t(k);
                    const int v16 =
                        std::clamp(std::uint8_t(pixels[at]) * 16 +
                                       incoming[std::size_t(x + 1) * 3 + std::size_t(k)] + carry[k],
                                   0, 255 * 16);
                    const int sample = (v16 + 8) / 16;
                    int value = 0, nearest = 256;
                    for (int level = 0; level <= top; ++level) {
                        const int v = (255 * level + top / 2) / top;
                        tied = tied || std::abs(v - sample) == nearest;
                        if (std::abs(v - sample) < nearest)
                            value = v, nearest = std::abs(v - sample);
                    }
                    shown[at] = char(value);
                    const int error = v16 - value * 16;
                    carry[k] = error * 7 / 16;
                    below[std::size_t(x) * 3 + std::size_t(k)] += error * 3 / 16;
                    below[std::size_t(x + 1) * 3 + std::size_t(k)] += error * 5 / 16;
                    below[std::size_t(x + 2) * 3 + std::size_t(k)] += error / 16;
                }
            std::swap(incoming, below);
        }
        return shown;
    };
    // Patches of 40 to 100 columns, one or two components of each halfway
    // between two levels (the ST's between levels 1 and 2, 3 and 4 or 5 and
    // 6, a few values either side), the others a level.
    const auto patches = [](bool ste) {
        std::mt19937 random(ste ? 6 : 5);
        const auto level = [&](int v) { return ste ? 17 * v : (255 * v + 3) / 7; };
        std::string pixels(S512_PIXELS_SIZE, '\0');
        for (int y = 1; y < 200; ++y)
            for (int x = 0; x < 320;) {
                const int width = 40 + int(random() % 61);
                const auto between = 1 + random() % 6; // the components between, a bit each
                int colour[3];
                for (int k = 0; k < 3; ++k) {
                    const int low = ste ? int(random() % 15) : 1 + 2 * int(random() % 3);
                    colour[k] = (between >> k & 1) == 0
                                    ? level(low)
                                    : (level(low) + level(low + 1)) / 2 - 6 + int(random() % 13);
                }
                for (const int end = std::min(320, x + width); x < end; ++x)
                    for (int k = 0; k < 3; ++k)
                        pixels[(std::size_t(y) * 320 + std::size_t(x)) * 3 + std::size_t(k)] =
                            char(colour[k]);
            }
        return pixels;
    };
    for (const s512_palette palette : {S512_ST, S512_STE})
        for (const int all_entries : {1, 0}) {
            const bool ste = palette == S512_STE;
            SCOPED_TRACE(std::string(ste ? "STE" : "ST") +
                         (all_entries ? ", all 48 entries" : ", entries 0 and 15 black"));
            const std::string pixels = patches(ste);
            bool tied = false;
            const std::string expected = diffused(pixels, ste, tied);
            ASSERT_FALSE(tied) << "a sample halfway between two levels: the image is no test";
            const made m = encode(pixels, {S512_SPU, palette, S512_DITHER_DIFFUSION, 0, all_entries,
                                           S512_CODE_FASTEST});
            ASSERT_EQ(m.result, 0);
            const std::string shown = pixels_of(m.bytes, palette);
            std::size_t differ = 0;
            for (std::size_t at = 0; at < shown.size(); ++at)
                differ += shown[at] != expected[at];
            EXPECT_EQ(differ, 0u) << "samples of " << shown.size();
        }
}

// A line of a picture that fits (made of a pattern, entries 0 and 15
// black), 37 colours scattered over every column, whose slots are hard to
// find: it comes back, on every line, dithered or not.
TEST(Encode, AFittingLineOfManyScatteredColoursComesBack) {
    // Its colours (red, green and blue levels) and, for each column, its
    // colour's place among them.
    const char colours[] =
        "035 511 505 153 366 616 103 156 423 631 644 446 315 646 502 254 563 425 "
        "515 601 214 242 665 356 211 635 533 611 166 526 152 546 754 731 473 "
        "613 600";
    const char columns[] =
        "011233456576389a19199bc5308b79939d5ef5cd55gfcae03hg5g03hafh78haf98ahi9fb33779844"
        "jb493ifji7keg9kk33bbbfghai97jl7bk7mbgf0if9biilmafmfnlkkkbaiagfk9jo09kfik9gi9ffn9"
        "phgjiq9fpf9ofglkpjfqn9ninpkkkiinqnkrhh90rqlprfm9fsqfijni9offm0rqqtuttfqmrrpofqrf"
        "fprpfotutrrnfsnntm6smr6rfrr6vrn66unuvv6vstouwwsutpxprqvpoypqszrffqAuotqqArqfzrvf";
    static_assert(sizeof columns == 320 + 1);
    const std::string places = "0123456789abcdefghijklmnopqrstuvwxyzA";
    std::string pixels(std::size_t(320) * 200 * 3, '\0');
    for (int y = 1; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const std::size_t colour = places.find(columns[x]);
            for (std::size_t k = 0; k < 3; ++k)
                pixels[(std::size_t(y) * 320 + std::size_t(x)) * 3 + k] =
                    char((255 * (colours[4 * colour + k] - '0') + 3) / 7);
        }
    for (const s512_dither dither : {S512_DITHER_DIFFUSION, S512_DITHER_NONE}) {
        SCOPED_TRACE(dither == S512_DITHER_NONE ? "not dithered" : "dithered");
        const made m = encode(pixels, {S512_SPU, S512_ST, dither, 0, 0, S512_CODE_FASTEST});
        ASSERT_EQ(m.result, 0);
        EXPECT_TRUE(pixels_of(m.bytes, S512_ST) == pixels);
    }
}

// An image of a few colours in a dense pattern, made into a picture, packs
// its lines tight: here 18 colours scattered over every column, in slots
// with little to spare.  Made again, dithered or not, the picture comes
// back exactly, which takes a cover's search that backs out of each slot it
// tried leaving the search as it was (one that did not, pruning where a
// cover lay, missed six of these lines).
TEST(Encode, APictureOfADensePatternComesBackWhenMadeAgain) {
    // The colours, 8 to 63 of them, and a pattern of 20 to 1,999 places
    // among them repeated over the lines, drawn by an xorshift generator:
    // from this seed, 18 colours and 1,255 places.
    std::uint32_t state = 0x9E3779B9u * 22;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<std::array<char, 3>> colours(8 + next() % 56);
    for (auto &colour : colours)
        for (char &sample : colour)
            sample = char(next() & 255);
    std::vector<std::size_t> places(20 + next() % 1980);
    for (std::size_t &place : places)
        place = next() % colours.size();
    std::string pixels(S512_PIXELS_SIZE, '\0');
    for (std::size_t at = 0; at < std::size_t(320) * 200; ++at)
        for (std::size_t k = 0; k < 3; ++k)
            pixels[3 * at + k] = colours[places[at % places.size()]][k];
    const made first =
        encode(pixels, {S512_SPU, S512_ST, S512_DITHER_NONE, 0, 0, S512_CODE_FASTEST});
    ASSERT_EQ(first.result, 0);
    const std::string shown = pixels_of(first.bytes, S512_ST);
    for (const s512_dither dither : {S512_DITHER_DIFFUSION, S512_DITHER_NONE}) {
        SCOPED_TRACE(dither == S512_DITHER_NONE ? "not dithered" : "dithered");
        const made again = encode(shown, {S512_SPU, S512_ST, dither, 0, 0, S512_CODE_FASTEST});
        ASSERT_EQ(again.result, 0);
        EXPECT_TRUE(pixels_of(again.bytes, S512_ST) == shown);
    }
}

// What the Atari shows: entries 0 and 15 of every palette black, unless
// all entries are asked for; line 0 black, its bitmap zero; every kind
// read back as itself from its bytes alone, and with its name.
TEST(Encode, EntriesZeroAndFifteenStayBlackAndEachKindReadsAsItself) {
    const std::string pixels = smooth_image(2);
    for (const s512_kind kind : {S512_AUTO, S512_SPU, S512_SPC, S512_SPS})
        for (const int all_entries : {0, 1}) {
            if (all_entries == 1 && kind != S512_SPU) continue;
            SCOPED_TRACE(std::string(kind_names[kind]) + (all_entries ? ", all entries" : ""));
            const made m = encode(
                pixels, {kind, S512_ST, S512_DITHER_NONE, 0, all_entries, S512_CODE_FASTEST});
            ASSERT_EQ(m.result, 0);
            s512_info info{};
            pixels_of(m.bytes, S512_ST, &info);
            const s512_kind made_kind = kind == S512_AUTO ? S512_SPU : kind;
            EXPECT_EQ(info.kind, made_kind);
            EXPECT_EQ(info.used, m.bytes.size());
            const std::string name = std::string("made.") + kind_names[made_kind];
            pixels_of(m.bytes, S512_ST, &info, name.c_str());
            EXPECT_EQ(info.kind, made_kind);
            const std::string spu =
                made_kind == S512_SPU ? m.bytes : repack(m.bytes, S512_SPU).bytes;
            ASSERT_EQ(spu.size(), 51104u);
            EXPECT_EQ(spu.substr(0, 160), std::string(160, '\0'));
            int colours_in_0_and_15 = 0;
            for (int line = 1; line < 200; ++line)
                for (int slot : {0, 15, 16, 31, 32, 47})
                    colours_in_0_and_15 +=
                        test::word_at(spu, 32000 + 2 * ((line - 1) * 48 + slot)) != 0;
            if (all_entries == 0)
                EXPECT_EQ(colours_in_0_and_15, 0);
            else
                EXPECT_GT(colours_in_0_and_15, 0) << "the slots are used where they help";
        }
}

// A smooshed file's palettes end in bits that carry nothing, then the type
// bit: they are 0, whatever the memory the writer was given held (here
// left full of ones by a block of about its size freed before; the file
// must depend on the picture alone).
TEST(Encode, TheSmooshedPalettesEndInTheByteOfTheTypeBitPaddedWithZero) {
    for (const std::size_t size :
         {std::size_t(1) << 18, std::size_t(1) << 19, std::size_t(1) << 20})
        for (int round = 0; round < 2; ++round) {
            void *block = std::malloc(size);
            ASSERT_NE(block, nullptr);
            std::memset(block, 0xFF, size);
            std::free(block);
        }
    const auto be32 = [](const std::string &bytes, int at) {
        return std::uint32_t(test::word_at(bytes, at)) << 16 | test::word_at(bytes, at + 2);
    };
    // Smooshed pictures made of two images, and one repacked whose palettes
    // hold two colours: 14 bits a palette and 9 a colour, 597 x 14 + 2 x 9
    // = 8,376 bits, whole bytes, so that the type bit needs a byte more.
    std::vector<std::string> pictures;
    for (const unsigned seed : {3u, 4u}) {
        const made m = encode(smooth_image(seed),
                              {S512_SPS, S512_ST, S512_DITHER_DIFFUSION, 1, 0, S512_CODE_FASTEST});
        ASSERT_EQ(m.result, 0);
        pictures.push_back(m.bytes);
    }
    std::string two_colours =
        test::build_picture([](int x, int) { return x % 16; },
                            [](int line, int slot) {
                                return (line == 7 && slot == 3) || (line == 150 && slot == 40)
                                           ? test::rgb{5, 2, 6}
                                           : test::rgb{0, 0, 0};
                            });
    for (int k = 32000; k < 51104; k += 2) // the unused bits, set by build_picture, clear
        test::put_word(two_colours, k, test::word_at(two_colours, k) & 0x0777);
    const made aligned = repack(two_colours, S512_SPS);
    ASSERT_EQ(aligned.result, 0);
    pictures.push_back(aligned.bytes);
    for (const std::string &picture : pictures) {
        const std::string spu = repack(picture, S512_SPU).bytes;
        ASSERT_EQ(spu.size(), 51104u);
        // 14 bits of mask a palette, then 9 a colour it holds.
        std::size_t bits = 0;
        for (int palette = 0; palette < 199 * 3; ++palette) {
            bits += 14;
            for (int entry = 1; entry <= 14; ++entry)
                bits += test::word_at(spu, 32000 + 2 * (palette * 16 + entry)) != 0 ? 9 : 0;
        }
        const std::size_t start = 12 + be32(picture, 4), length = be32(picture, 8);
        ASSERT_EQ(start + length, picture.size());
        // The bits, then the last byte's lowest bit free for the type bit.
        EXPECT_EQ(length, bits / 8 + 1) << bits << " bits";
        for (std::size_t bit = bits; bit + 1 < length * 8; ++bit)
            EXPECT_EQ(std::uint8_t(picture[start + bit / 8]) >> (7 - bit % 8) & 1, 0)
                << "bit " << bit << " of " << length * 8;
    }
    EXPECT_EQ(pixels_of(aligned.bytes), pixels_of(two_colours));
}

// Repacking keeps the bit planes and the words; where the kind cannot hold
// them it says so and writes nothing.
TEST(Repack, BetweenEveryKindAndBackByteForByteWhereItFits) {
    // An uncompressed picture that every kind holds: entries 0 and 15
    // black, 3 bits a component, line 0 zero.
    std::string fits = test::build_picture(
        [](int x, int y) { return y == 0 ? 0 : (x / 7 + y) % 14 + 1; },
        [](int line, int slot) {
            const int entry = slot % 16;
            return entry == 0 || entry == 15
                       ? test::rgb{0, 0, 0}
                       : test::rgb{(line + slot) % 8, slot % 8, (line * 3 + entry) % 8};
        });
    for (int k = 32000; k < 51104; k += 2) // the unused bits, set by build_picture, clear
        test::put_word(fits, k, test::word_at(fits, k) & 0x0777);
    const std::string image = pixels_of(fits, S512_ST);
    for (const s512_kind through : {S512_SPC, S512_SPS}) {
        SCOPED_TRACE(kind_names[through]);
        const made packed = repack(fits, through);
        ASSERT_EQ(packed.result, 0);
        s512_info info{};
        EXPECT_TRUE(pixels_of(packed.bytes, S512_ST, &info) == image);
        EXPECT_EQ(info.kind, through);
        EXPECT_TRUE(repack(packed.bytes, S512_SPU).bytes == fits);
        for (const s512_kind other : {S512_SPC, S512_SPS})
            EXPECT_TRUE(repack(packed.bytes, other).bytes == repack(fits, other).bytes);
    }
    // An STE picture's words go into a compressed file as they are, not a
    // smooshed one.
    const std::string ste = example("ste.spu");
    const made ste_packed = repack(ste, S512_SPC);
    ASSERT_EQ(ste_packed.result, 0);
    EXPECT_TRUE(pixels_of(ste_packed.bytes) == pixels_of(ste));
    EXPECT_TRUE(repack(ste_packed.bytes, S512_SPU).bytes.substr(160) == ste.substr(160));
}

TEST(Repack, EachKindsLimits) {
    const std::string base = test::build_picture(
        [](int x, int) { return x % 16; },
        [](int, int slot) {
            const int entry = slot % 16;
            return entry == 0 || entry == 15 ? test::rgb{0, 0, 0} : test::rgb{1, 2, 3};
        });
    const auto with_word = [&](int slot, unsigned word) {
        std::string bytes = base;
        for (int k = 32000; k < 51104; k += 2)
            test::put_word(bytes, k, test::word_at(bytes, k) & 0x0777);
        test::put_word(bytes, 32000 + 2 * (50 * 48 + slot), word);
        return bytes;
    };
    const struct {
        const char *what;
        std::string bytes;
        int compressed, smooshed;
    } cases[] = {
        {"entry 15 coloured", with_word(31, 0x0700), S512_E_UNFIT, S512_E_UNFIT},
        {"entry 15 black with unused bits", with_word(47, 0x8000), S512_E_UNFIT, S512_E_UNFIT},
        {"entry 0 coloured", with_word(16, 0x0070), 0, S512_E_UNFIT},
        {"an STE bit", with_word(5, 0x0800), 0, S512_E_UNFIT},
        {"unused bits", with_word(5, 0xF123), 0, S512_E_UNFIT},
        {"3 bits, 0 and 15 black", with_word(5, 0x0123), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const made compressed = repack(c.bytes, S512_SPC), smooshed = repack(c.bytes, S512_SPS);
        EXPECT_EQ(compressed.result, c.compressed);
        EXPECT_EQ(smooshed.result, c.smooshed);
        if (c.compressed != 0) {
            EXPECT_EQ(compressed.bytes.size(), 0u);
        } else { // line 0, never shown, is not kept
            EXPECT_TRUE(repack(compressed.bytes, S512_SPU).bytes.substr(160) ==
                        c.bytes.substr(160));
        }
    }
    EXPECT_STREQ(s512_error_text(S512_E_UNFIT), "the picture's colours do not fit that kind");
}

// The bitmap packs to its shortest parse.  Runs of 132 equal bytes: the
// greedy parse takes a repeat of 130 and a copy of 2 (5 bytes), the
// shortest two repeats (4).  31,840 bytes are 241 such runs (964 bytes)
// and 28 bytes more of one value (a repeat: 2): L1 = 966.
TEST(Repack, PackedBitmapsAreTheShortestParse) {
    std::string bytes(51104, '\0');
    for (int at = 0; at < 31840; ++at) {
        // Where unpacked byte at lies, in plane order.
        const int plane = at / 7960, r = at % 7960;
        const int line = 1 + r / 40, word = (r % 40) / 2, byte = r % 2;
        bytes[std::size_t(160 * line + 8 * word + 2 * plane + byte)] =
            char(at / 132 % 2 ? 0x55 : 0xAA);
    }
    const made compressed = repack(bytes, S512_SPC);
    ASSERT_EQ(compressed.result, 0);
    EXPECT_EQ(test::word_at(compressed.bytes, 4), 0u);
    EXPECT_EQ(test::word_at(compressed.bytes, 6), 966u);
    EXPECT_EQ(test::word_at(compressed.bytes, 10), 597u * 2) << "black palettes: their masks";
    const made smooshed = repack(bytes, S512_SPS);
    ASSERT_EQ(smooshed.result, 0);
    EXPECT_LE(test::word_at(smooshed.bytes, 6), 966u);
    EXPECT_TRUE(repack(smooshed.bytes, S512_SPU).bytes == bytes);
    // A bitmap of one value: 245 repeats, the last running past the end.
    const made flat = repack(std::string(51104, '\0'), S512_SPC);
    EXPECT_EQ(test::word_at(flat.bytes, 6), 490u);

    // Three bytes set at the starts of lines 1 and 2, two of them the first
    // two of the bitmap in either order: a copy of two, a repeat or two, a
    // copy of one and the repeats of the rest, 497 bytes either way.  The
    // compressed kind pads its bitmap to even (its palettes are words); the
    // smooshed kind's ends where its records do.
    std::string odd(51104, '\0');
    odd[160] = char(0xFF), odd[161] = char(0xFE), odd[320] = char(0xFE);
    for (const auto &[kind, length] : {std::pair{S512_SPC, 498u}, std::pair{S512_SPS, 497u}}) {
        const made m = repack(odd, kind);
        ASSERT_EQ(m.result, 0);
        EXPECT_EQ(test::word_at(m.bytes, 6), length) << s512_kind_name(kind);
        EXPECT_TRUE(repack(m.bytes, S512_SPU).bytes == odd) << s512_kind_name(kind);
    }
}

// Every code, and several threads at once, make the same bytes: dithered,
// and not dithered at an effort that anneals (its moves drawn at random).
TEST(Encode, EveryCodeAndThreadMakesTheSameBytes) {
    const std::string pixels = smooth_image(3);
    const s512_encode_options option_sets[] = {
        {S512_SPC, S512_ST, S512_DITHER_DIFFUSION, 3, 0, S512_CODE_FASTEST},
        {S512_SPU, S512_STE, S512_DITHER_NONE, 7, 1, S512_CODE_FASTEST},
    };
    for (const s512_encode_options &options : option_sets) {
        SCOPED_TRACE(options.effort);
        const made expected = encode(pixels, options);
        ASSERT_EQ(expected.result, 0);
        for (const s512_code code : {S512_CODE_PLAIN, S512_CODE_SSE2, S512_CODE_AVX2}) {
            s512_encode_options with_code = options;
            with_code.code = code;
            const made m = encode(pixels, with_code);
            if (s512_code_runs(code) == 0) {
                EXPECT_EQ(m.result, S512_E_CODE) << code;
                continue;
            }
            EXPECT_EQ(m.result, 0) << code;
            EXPECT_TRUE(m.bytes == expected.bytes) << code;
        }
        std::vector<made> results(4);
        std::vector<std::thread> threads;
        for (made &result : results)
            threads.emplace_back([&] { result = encode(pixels, options); });
        for (std::thread &thread : threads)
            thread.join();
        for (const made &result : results)
            EXPECT_TRUE(result.bytes == expected.bytes);
    }
}

// (The sanitizers' allocators end the process instead, by design.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define SANITIZED_ALLOCATOR 1
#endif
#endif

#ifndef SANITIZED_ALLOCATOR
// Where memory runs out, each call that needs some says so and gives
// nothing: run in a child whose address space ends a little past what it
// holds (room for a picture's words, not for the encoder's search or a
// reading's workspace).  Gives the child's status: 0 where each did.
int short_of_memory(const std::string &pixels, const std::string &picture) {
    static unsigned char out[S512_ENCODED_SIZE_MAX], rgb[S512_PIXELS_SIZE];
    long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlimit limit{rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + 96 * 1024, RLIM_INFINITY};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    std::size_t size = 1;
    const int made = s512_encode(reinterpret_cast<const unsigned char *>(pixels.data()), nullptr,
                                 out, sizeof out, &size);
    const int read = s512_decode(picture.data(), picture.size(), nullptr, nullptr, rgb);
    std::size_t repacked = 1;
    const int again =
        s512_repack(picture.data(), picture.size(), nullptr, S512_SPU, out, sizeof out, &repacked);
    return made == S512_E_NO_MEMORY && size == 0 && read == S512_E_NO_MEMORY &&
                   again == S512_E_NO_MEMORY && repacked == 0
               ? 0
               : 1;
}
#endif

TEST(LibraryDeathTest, MemoryRunningOutIsReportedAsSuch) {
#ifdef SANITIZED_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator ends the process where memory runs out";
#else
    // (A child run afresh: a heap that earlier tests left with free room
    // would hold the search without asking for more.)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pixels = smooth_image(5), picture = example("family.spc");
    EXPECT_EXIT(std::_Exit(short_of_memory(pixels, picture)), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Encode, WrongOptionsAndTooLittleRoom) {
    const std::string pixels = smooth_image(4);
    // What a C caller may put in an enum field.
    volatile int four = 4, two = 2;
    const struct {
        const char *what;
        s512_encode_options options;
    } cases[] = {
        {"all entries in a compressed file",
         {S512_SPC, S512_ST, S512_DITHER_NONE, 1, 1, S512_CODE_FASTEST}},
        {"the STE's colours in a smooshed file",
         {S512_SPS, S512_STE, S512_DITHER_NONE, 1, 0, S512_CODE_FASTEST}},
        {"effort 10", {S512_SPU, S512_ST, S512_DITHER_NONE, 10, 0, S512_CODE_FASTEST}},
        {"an automatic palette",
         {S512_SPU, S512_PALETTE_AUTO, S512_DITHER_NONE, 1, 0, S512_CODE_FASTEST}},
        {"a kind of 4",
         {static_cast<s512_kind>(four), S512_ST, S512_DITHER_NONE, 1, 0, S512_CODE_FASTEST}},
        {"a dither of 2",
         {S512_SPU, S512_ST, static_cast<s512_dither>(two), 1, 0, S512_CODE_FASTEST}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encode(pixels, c.options).result, S512_E_ARGUMENT) << c.what;
    unsigned char out[51103];
    std::size_t size = 1;
    EXPECT_EQ(s512_encode(reinterpret_cast<const unsigned char *>(pixels.data()), nullptr, out,
                          sizeof out, &size),
              S512_E_ARGUMENT);
    EXPECT_EQ(size, 0u);
    const std::string spu = example("family.spu");
    EXPECT_EQ(s512_repack(spu.data(), spu.size(), nullptr, S512_SPU, out, sizeof out, &size),
              S512_E_ARGUMENT);
    EXPECT_EQ(s512_repack(spu.data(), 100, nullptr, S512_SPC, out, sizeof out, &size),
              S512_E_NOT_PICTURE);
    EXPECT_EQ(s512_repack(nullptr, 0, nullptr, S512_SPC, out, sizeof out, &size),
              S512_E_NOT_PICTURE);
    // Room for exactly the file is enough, a byte less is not, every kind.
    for (const s512_kind kind : {S512_SPU, S512_SPC, S512_SPS}) {
        SCOPED_TRACE(kind_names[kind]);
        const made whole =
            encode(pixels, {kind, S512_ST, S512_DITHER_NONE, 1, 0, S512_CODE_FASTEST});
        ASSERT_EQ(whole.result, 0);
        std::vector<unsigned char> exact(whole.bytes.size());
        const s512_encode_options options{kind, S512_ST, S512_DITHER_NONE, 1, 0, S512_CODE_FASTEST};
        const auto *rgb = reinterpret_cast<const unsigned char *>(pixels.data());
        EXPECT_EQ(s512_encode(rgb, &options, exact.data(), exact.size(), &size), 0);
        EXPECT_EQ(std::string(exact.begin(), exact.end()), whole.bytes);
        EXPECT_EQ(s512_encode(rgb, &options, exact.data(), exact.size() - 1, &size),
                  S512_E_ARGUMENT);
        EXPECT_EQ(s512_repack(whole.bytes.data(), whole.bytes.size(), nullptr, kind, exact.data(),
                              exact.size(), &size),
                  0);
        EXPECT_EQ(size, whole.bytes.size());
        EXPECT_EQ(s512_repack(whole.bytes.data(), whole.bytes.size(), nullptr, kind, exact.data(),
                              exact.size() - 1, &size),
                  S512_E_ARGUMENT);
        // With room to spare, nothing is written past the file.
        std::vector<unsigned char> spare(whole.bytes.size() + 16, 0xA5);
        EXPECT_EQ(s512_encode(rgb, &options, spare.data(), spare.size(), &size), 0);
        EXPECT_EQ(size, whole.bytes.size());
        EXPECT_EQ(std::string(spare.begin() + std::ptrdiff_t(size), spare.end()),
                  std::string(16, '\xA5'));
        std::fill(spare.begin(), spare.end(), 0xA5);
        EXPECT_EQ(s512_repack(whole.bytes.data(), whole.bytes.size(), nullptr, kind, spare.data(),
                              spare.size(), &size),
                  0);
        EXPECT_EQ(size, whole.bytes.size());
        EXPECT_EQ(std::string(spare.begin() + std::ptrdiff_t(size), spare.end()),
                  std::string(16, '\xA5'));
    }
    // No place for the bytes or for their count.
    std::vector<unsigned char> room(S512_ENCODED_SIZE_MAX);
    const s512_encode_options made{};
    const auto *rgb = reinterpret_cast<const unsigned char *>(pixels.data());
    EXPECT_EQ(s512_encode(rgb, &made, room.data(), room.size(), nullptr), S512_E_ARGUMENT);
    EXPECT_EQ(s512_encode(rgb, &made, nullptr, room.size(), &size), S512_E_ARGUMENT);
    EXPECT_EQ(
        s512_repack(spu.data(), spu.size(), nullptr, S512_SPC, room.data(), room.size(), nullptr),
        S512_E_ARGUMENT);
    EXPECT_EQ(s512_repack(spu.data(), spu.size(), nullptr, S512_SPC, nullptr, room.size(), &size),
              S512_E_ARGUMENT);
}

} // namespace
