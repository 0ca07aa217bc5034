// The support layer: PPM and PNG output, the input's look-ahead and the
// memory lent from it, and its refusals.
#include "instruction_sets_test.h"
#include "pictures.h"
#include "png_palette.h"
#include "vornish_internal.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "test";
extern const vn_option vn_options[] = {{}};

namespace {

// A file of the test's own, for outputs to go to and inputs to come from:
// in a folder made at the first use, removed when the process that made it
// ends (each test runs in a process of its own; a death test's child
// leaves it be).
std::string scratch_path(const char *name) {
    static char directory[] = "/tmp/vornish-test-XXXXXX";
    static pid_t maker = 0;
    if (maker == 0 && mkdtemp(directory) != nullptr) {
        maker = getpid();
        std::atexit([] {
            if (getpid() == maker) std::system((std::string("rm -rf '") + directory + "'").c_str());
        });
    }
    return std::string(directory) + "/" + name;
}

// Writes bytes to a scratch file at path (from scratch_path).
void write_scratch(const std::string &path, const std::string &bytes) {
    std::FILE *stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    std::fclose(stream);
}

// Runs write on an output file and returns what reached it.
template <typename Write> std::string written(Write write) {
    const std::string path = scratch_path("output");
    vn_output *output = vn_open_write(path.c_str());
    write(output);
    vn_close(output);
    return test::read_file(path);
}

using Packing = test::EachInstructionSet;
using PngPalette = test::EachInstructionSet;
FOR_EACH_INSTRUCTION_SET(Packing);
FOR_EACH_INSTRUCTION_SET(PngPalette);

TEST(PixmapOutput, HeaderInItsUsualSpacing) {
    EXPECT_EQ(written([](vn_output *s) { vn_write_pixmap_header(s, 320, 200, 7, 0); }),
              "P6\n320 200\n7\n");
    EXPECT_EQ(written([](vn_output *s) { vn_write_pixmap_header(s, 1, 1, 65535, 0); }),
              "P6\n1 1\n65535\n");
}

// (Each code writes the same bytes.)
class PixmapRows : public test::EachInstructionSet {};
FOR_EACH_INSTRUCTION_SET(PixmapRows);

TEST_P(PixmapRows, OneByteASampleBelowMaxval256AndTwoFrom256) {
    const vn_pixel row[] = {{1, 2, 3}, {7, 0, 255}};
    EXPECT_EQ(written([&](vn_output *s) { vn_write_pixmap_row(s, row, 2, 255, 0, set()); }),
              std::string("\x01\x02\x03\x07\x00\xFF", 6));
    const vn_pixel wide[] = {{0x0102, 0xFFFF, 0x0100}};
    EXPECT_EQ(written([&](vn_output *s) { vn_write_pixmap_row(s, wide, 1, 65535, 0, set()); }),
              std::string("\x01\x02\xFF\xFF\x01\x00", 6));
    EXPECT_EQ(written([&](vn_output *s) { vn_write_pixmap_row(s, wide, 1, 256, 0, set()); }).size(),
              6u);
    // Rows past the output's buffer go out in chunks.
    const std::vector<vn_pixel> long_row(20000, vn_pixel{9, 8, 7});
    const std::string bytes =
        written([&](vn_output *s) { vn_write_pixmap_row(s, long_row.data(), 20000, 9, 0, set()); });
    ASSERT_EQ(bytes.size(), 60000u);
    EXPECT_EQ(bytes.substr(59997), "\x09\x08\x07");
    // And wide rows, in chunks of pixels: every pixel's six bytes in order.
    std::vector<vn_pixel> wide_row(1500);
    for (std::uint32_t i = 0; i < wide_row.size(); ++i)
        wide_row[i] = {i * 43 % 65536, 65535 - i, i << 4};
    const std::string wide_bytes = written(
        [&](vn_output *s) { vn_write_pixmap_row(s, wide_row.data(), 1500, 65535, 0, set()); });
    std::string expected;
    for (const vn_pixel &pixel : wide_row)
        for (const std::uint32_t sample : {pixel.red, pixel.green, pixel.blue})
            expected += {char(sample >> 8), char(sample & 0xFF)};
    EXPECT_EQ(wide_bytes, expected);
}

// Every length packs alike, in the vector code for whole blocks of pixels
// and one at a time for the rest, with nothing written past 4 bytes after.
TEST_P(Packing, RowsOfEveryLength) {
    std::vector<vn_pixel> row(1500);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = {std::uint32_t(i * 7 % 256), std::uint32_t(i * 5 % 251), std::uint32_t(i % 3)};
    for (const std::size_t columns :
         std::vector<std::size_t>{0, 1, 3, 4, 15, 16, 17, 31, 32, 33, 47, 64, 65, 320, 1500}) {
        std::vector<unsigned char> bytes(3 * columns + 4 + 8, 0xA5);
        ASSERT_EQ(vn_pack_byte_samples(row.data(), int(columns), bytes.data(), set()), 3 * columns);
        for (std::size_t i = 0; i < columns; ++i) {
            ASSERT_EQ(bytes[3 * i], i * 7 % 256) << columns << " " << i;
            ASSERT_EQ(bytes[3 * i + 1], i * 5 % 251) << i;
            ASSERT_EQ(bytes[3 * i + 2], i % 3) << i;
        }
        for (std::size_t i = 3 * columns + 4; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], 0xA5) << columns << " " << i;
    }
}

// The colours of rows bound for PNG: the palette in the order the rows
// first show its colours, every pixel's index, and no palette past 256
// colours.
TEST_P(PngPalette, FirstShownOrderAndEveryIndex) {
    std::mt19937 random(256);
    std::vector<vn_pixel> colours(300);
    for (vn_pixel &colour : colours)
        colour = {std::uint32_t(random() % 16), std::uint32_t(random() % 16),
                  std::uint32_t(random() % 16)};
    for (const std::size_t distinct : {std::size_t(5), std::size_t(256), std::size_t(300)}) {
        png_colours counted;
        // Rows of runs of colours drawn from the first `distinct`, of
        // lengths that leave every remainder of 8.
        std::vector<std::vector<vn_pixel>> rows;
        std::map<int, int> index_of; // key to the index it must get
        std::vector<vn_pixel> order;
        for (int r = 0; r < 40; ++r) {
            std::vector<vn_pixel> row(std::size_t(300 + r));
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = x % 3 != 0 && x > 0 ? row[x - 1] : colours[random() % distinct];
            for (const vn_pixel &p : row) {
                const int key = int(p.red << 8 | p.green << 4 | p.blue);
                if (index_of.emplace(key, int(order.size())).second) order.push_back(p);
            }
            png_count_colours(counted, row.data(), int(row.size()), 15, set());
            rows.push_back(row);
        }
        if (order.size() > 256) {
            EXPECT_EQ(png_palette_size(counted), 0);
            png_forget_colours(counted);
            continue;
        }
        ASSERT_EQ(png_palette_size(counted), int(order.size())) << distinct;
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_TRUE(counted.palette[i][0] == order[i].red * 17 &&
                        counted.palette[i][1] == order[i].green * 17 &&
                        counted.palette[i][2] == order[i].blue * 17)
                << "entry " << i;
        for (const auto &row : rows) {
            std::vector<std::uint8_t> indices(row.size());
            png_palette_indices(counted, row.data(), int(row.size()), indices.data(), set());
            for (std::size_t x = 0; x < row.size(); ++x)
                ASSERT_EQ(indices[x],
                          index_of[int(row[x].red << 8 | row[x].green << 4 | row[x].blue)])
                    << row.size() << " " << x;
        }
        png_forget_colours(counted);
    }
}

TEST(OutputDeathTest, RefusesImagesItCannotWrite) {
    const vn_pixel row[1] = {};
    EXPECT_EXIT(vn_write_pixmap_header(vn_open_write("-"), 320, 200, 7, 1),
                ::testing::ExitedWithCode(1), "plain PPM output is not supported");
    EXPECT_EXIT(vn_write_pixmap_row(vn_open_write("-"), row, 1, 7, 1, fastest_instruction_set()),
                ::testing::ExitedWithCode(1), "plain PPM output is not supported");
    EXPECT_EXIT(vn_write_pixmap_header(vn_open_write("-"), 320, 200, 0, 0),
                ::testing::ExitedWithCode(1), "maxval 0");
    EXPECT_EXIT(vn_write_pixmap_header(vn_open_write("-"), 320, 200, 65536, 0),
                ::testing::ExitedWithCode(1), "maxval 65536");
    // A PNG's samples are scaled to 8 bits: a larger maxval has no such scale.
    for (const std::uint32_t maxval : {0u, 256u})
        EXPECT_EXIT(vn_start_png(320, 200, maxval, fastest_instruction_set()),
                    ::testing::ExitedWithCode(1),
                    "cannot write a PNG image of that size or maxval");
    EXPECT_EXIT(vn_start_png(0, 200, 7, fastest_instruction_set()), ::testing::ExitedWithCode(1),
                "cannot write a PNG image of that size or maxval");
}

TEST(RowAllocationDeathTest, ASizeThatOverflowsIsOutOfMemory) {
    EXPECT_EXIT(vn_alloc_row(2, SIZE_MAX / 2 + 1), ::testing::ExitedWithCode(1), "out of memory");
    EXPECT_EXIT(vn_alloc_row(-1, sizeof(vn_pixel)), ::testing::ExitedWithCode(1), "out of memory");
    for (const int columns : {320, 0}) {
        vn_pixel *row = vn_alloc_row(columns, sizeof(vn_pixel));
        EXPECT_NE(row, nullptr) << columns;
        std::free(row);
    }
}

// Writes an image of 320 x 40 random pixels with red of 0..colours-1 (the
// same every time), green and blue of 0..15, maxval 15.
void write_random_image(vn_output *output, int colours) {
    std::vector<vn_pixel> row(320);
    vn_png *png = vn_start_png(int(row.size()), 40, 15, fastest_instruction_set());
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) vn_write_png_header(png, output);
        for (int line = 0; line < 40; ++line) {
            std::mt19937 line_random{std::uint32_t(line)};
            for (vn_pixel &p : row)
                p = {std::uint32_t(line_random() % unsigned(colours)),
                     std::uint32_t(line_random() % 16), std::uint32_t(line_random() % 16)};
            if (pass == 0)
                vn_count_png_colours(png, row.data());
            else
                vn_write_png_row(png, row.data());
        }
    }
    vn_write_png_end(png);
}

// The PNG encoder borrows the input's look-ahead for its memory once the
// input is closed, and never while it is open: the bytes it writes are the
// same as from memory of its own (taken while an input is open, whose
// looked-at bytes it leaves as they are), reading is refused while it
// holds the look-ahead, and an input read after the image is read whole.
TEST(PngScratchDeathTest, BorrowsTheClosedInputsLookAheadAndGivesItBack) {
    std::mt19937 random(48);
    const std::string path = scratch_path("input");
    std::string input(60000, '\0');
    for (char &byte : input)
        byte = static_cast<char>(random());
    ASSERT_NO_FATAL_FAILURE(write_scratch(path, input));

    for (const int colours : {1, 16}) { // 256 colours (indexed), then RGB
        vn_input *open_input = vn_open_read(path.c_str());
        std::size_t available = 0;
        const unsigned char *looked_at = vn_peek(open_input, input.size(), &available);
        const std::string own_memory =
            written([&](vn_output *s) { write_random_image(s, colours); });
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(looked_at), available), input)
            << "the open input's look-ahead was lent";
        vn_close(open_input);
        const std::string borrowed = written([&](vn_output *s) { write_random_image(s, colours); });
        EXPECT_EQ(borrowed, own_memory) << colours;
        EXPECT_EQ(borrowed.compare(1, 3, "PNG"), 0);
    }

    EXPECT_EXIT(
        {
            vn_png *png = vn_start_png(320, 40, 15, fastest_instruction_set());
            vn_write_png_header(png, vn_open_write(scratch_path("dead").c_str()));
            vn_open_read(path.c_str());
        },
        ::testing::ExitedWithCode(1), "cannot read input while an output is encoded");

    vn_input *again = vn_open_read(path.c_str());
    std::size_t available = 0;
    const unsigned char *bytes = vn_peek(again, input.size(), &available);
    ASSERT_EQ(available, input.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), available), input);
    vn_close(again);
}

// Blocks lent from the closed input's look-ahead stay their holders' until
// each is freed: a block taken after another is freed lies apart from
// those still out.
TEST(Scratch, ABlockTakenAfterAnotherIsFreedMissesThoseStillOut) {
    const std::string path = scratch_path("lent");
    ASSERT_NO_FATAL_FAILURE(write_scratch(path, "0123456789"));
    vn_input *input = vn_open_read(path.c_str());
    std::size_t available = 0;
    vn_peek(input, 10, &available);
    vn_close(input);
    ASSERT_NE(vn_lendable_lookahead(), nullptr);
    constexpr std::size_t size = 1000;
    auto *first = static_cast<unsigned char *>(vn_scratch(size));
    auto *second = static_cast<unsigned char *>(vn_scratch(size));
    std::memset(first, 0x5a, size);
    vn_free_scratch(second);
    auto *third = static_cast<unsigned char *>(vn_scratch(size));
    std::memset(third, 0xa5, size);
    EXPECT_TRUE(std::all_of(first, first + size, [](unsigned char b) { return b == 0x5a; }));
    EXPECT_TRUE(vn_scratch_lent());
    vn_free_scratch(first);
    vn_free_scratch(third);
    EXPECT_FALSE(vn_scratch_lent());
}

// A look after some bytes were consumed starts after them; what was looked
// at and not consumed goes back to a seekable input, so that the next
// reader of a shared standard input starts just after what was consumed.
TEST(InputDeathTest, GivesBackWhatItLookedAtAndDidNotConsume) {
    const std::string path = scratch_path("shared");
    ASSERT_NO_FATAL_FAILURE(write_scratch(path, "0123456789abcdefghij"));
    // Of the ten bytes held after the second look, two consumed, or all but
    // the last one.
    for (const int consumed : {2, 9}) {
        SCOPED_TRACE(consumed);
        EXPECT_EXIT(
            {
                const int shared = open(path.c_str(), O_RDONLY);
                dup2(shared, 0);
                vn_input *input = vn_open_read("-");
                std::size_t available = 0;
                vn_peek(input, 16, &available);
                vn_skip(input, 6);
                const unsigned char *next = vn_peek(input, 8, &available);
                const bool after = available == 8 && std::memcmp(next, "6789abcd", 8) == 0;
                vn_skip(input, std::size_t(consumed));
                vn_close(input);
                std::_Exit(!after ? 4 : lseek(shared, 0, SEEK_CUR) == 6 + consumed ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A PNG of every depth its palette can take, and of RGB, read back by
// libpng: the same pixels at 8 bits, the depth as few bits an index as the
// colours need, and the scale of the sBIT chunk.
class PngOutput : public test::EachInstructionSet {};
FOR_EACH_INSTRUCTION_SET(PngOutput);

TEST_P(PngOutput, EveryIndexDepthAndRgbReadBackByLibpng) {
    const struct {
        int colours, bit_depth, colour_type;
    } cases[] = {{1, 1, PNG_COLOR_TYPE_PALETTE},  {2, 1, PNG_COLOR_TYPE_PALETTE},
                 {3, 2, PNG_COLOR_TYPE_PALETTE},  {4, 2, PNG_COLOR_TYPE_PALETTE},
                 {5, 4, PNG_COLOR_TYPE_PALETTE},  {16, 4, PNG_COLOR_TYPE_PALETTE},
                 {17, 8, PNG_COLOR_TYPE_PALETTE}, {256, 8, PNG_COLOR_TYPE_PALETTE},
                 {257, 8, PNG_COLOR_TYPE_RGB}};
    // 13 columns: rows that end mid-byte at every depth below 8.
    constexpr int columns = 13, rows = 23;
    for (const auto &c : cases) {
        std::vector<vn_pixel> image(std::size_t(columns * rows));
        for (std::size_t i = 0; i < image.size(); ++i) {
            const unsigned colour = unsigned(i * 7 % std::size_t(c.colours)); // every one shown
            image[i] = {colour >> 8 & 15, colour >> 4 & 15, colour & 15};
        }
        const std::string file = written([&](vn_output *output) {
            vn_png *png = vn_start_png(columns, rows, 15, set());
            for (int y = 0; y < rows; ++y)
                vn_count_png_colours(png, image.data() + y * columns);
            vn_write_png_header(png, output);
            for (int y = 0; y < rows; ++y)
                vn_write_png_row(png, image.data() + y * columns);
            vn_write_png_end(png);
        });
        ASSERT_GT(file.size(), 33u);
        EXPECT_EQ(file[24], char(c.bit_depth)) << c.colours;
        EXPECT_EQ(file[25], char(c.colour_type)) << c.colours;

        png_image read{};
        read.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_memory(&read, file.data(), file.size()), 0)
            << read.message;
        read.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(read));
        ASSERT_NE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr), 0)
            << read.message;
        ASSERT_EQ(read.width, unsigned(columns));
        ASSERT_EQ(read.height, unsigned(rows));
        for (std::size_t i = 0; i < image.size(); ++i)
            ASSERT_TRUE(pixels[3 * i] == image[i].red * 17 &&
                        pixels[3 * i + 1] == image[i].green * 17 &&
                        pixels[3 * i + 2] == image[i].blue * 17)
                << c.colours << " colours, pixel " << i;
    }
}

// Prefaulting maps every page that holds the memory, and changes nothing
// in it.  (A fresh mapping of 8 pages: too small for a huge page.)
TEST(Prefault, MapsEveryPageOfTheMemoryAndKeepsWhatItHolds) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 8;
    void *const mapping =
        mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto *const first = static_cast<unsigned char *>(mapping);
    const auto resident = [&] {
        std::vector<unsigned char> in_core(pages);
        EXPECT_EQ(mincore(first, pages * page, in_core.data()), 0);
        std::size_t count = 0;
        for (const unsigned char flags : in_core)
            count += flags & 1;
        return count;
    };
    first[page] = 0x5A; // one page of eight written, and so mapped
    ASSERT_EQ(resident(), 1u);
    // From the middle of the first page to the middle of the last.
    vn_prefault(first + page / 2, (pages - 1) * page);
    EXPECT_EQ(resident(), pages);
    for (std::size_t at = 0; at < pages * page; ++at)
        ASSERT_EQ(first[at], at == page ? 0x5A : 0) << at;
    munmap(mapping, pages * page);
}

} // namespace

// The output's format and the images a walk takes go by these names.
TEST(Names, AnExtensionInAnyCaseAfterSomethingElse) {
    struct name_case {
        const char *name, *extension;
        bool has;
    };
    const name_case names[] = {
        {"a.png", ".png", true},   {"dir.png/Photo.PNG", ".png", true},
        {"x.Png", ".png", true},   {"Scan.PAM", ".pam", true},
        {"Z.JPEG", ".jpeg", true}, {".png", ".png", false},
        {"x.pngx", ".png", false}, {"png", ".png", false},
        {"x_png", ".png", false},  {"x.png.spc", ".png", false},
        {"", ".png", false},
    };
    for (const name_case &n : names)
        EXPECT_EQ(vn_has_extension(n.name, n.extension), n.has) << n.name;
    EXPECT_FALSE(vn_has_extension(nullptr, ".png"));
}

// A name that a walk found as a picture and that is a FIFO by the time it
// is read is refused at once, not waited on (no writer ever comes).
TEST(Files, ANameNoLongerARegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = scratch_path("fifo.spu");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    unsigned char buffer[16];
    std::size_t size = 1;
    bool opened = false;
    EXPECT_EQ(vn_read_file(fifo.c_str(), true, buffer, sizeof buffer, &size, &opened),
              vn_not_regular);
    EXPECT_EQ(size, 0u);
    unlink(fifo.c_str());
}

// A process started with standard input and error closed keeps them closed
// to reads and writes, and no file it opens takes their numbers (a report
// to standard error would be written into that file).
TEST(Files, ClosedStandardDescriptorsKeepTheirNumbers) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(2);
        char name[] = "test";
        char *arguments[] = {name, nullptr};
        int count = 1;
        char **argv = arguments;
        vn_init(&count, &argv);
        const int opened = open("/dev/null", O_RDWR);
        char byte = 0;
        const bool closed_to_io =
            read(0, &byte, 1) < 0 && errno == EBADF && write(2, "x", 1) < 0 && errno == EBADF;
        std::_Exit(opened > 2 && closed_to_io ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A report that ends the process on one thread while others replace files
// (each through a temporary file) leaves no temporary file: the writers
// busy making one are waited for, and make no more.
TEST(Files, AFatalReportWhileOthersWriteLeavesNoTemporaryFile) {
    constexpr int writers = 16, attempts = 20;
    const std::vector<unsigned char> bytes(4096, 7);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        char pattern[] = "/tmp/vornish-fatal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string folder = pattern;
        for (int k = 0; k < writers; ++k) {
            std::FILE *old = std::fopen((folder + "/" + std::to_string(k) + ".png").c_str(), "w");
            ASSERT_NE(old, nullptr);
            std::fclose(old);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            vn_temporary_files *files = vn_start_temporary_files(writers);
            for (int k = 0; k < writers; ++k)
                std::thread([=, &bytes] {
                    const std::string name = folder + "/" + std::to_string(k) + ".png";
                    for (;;)
                        vn_write_file(files, k, name.c_str(), bytes.data(), bytes.size(), nullptr,
                                      0);
                }).detach();
            usleep(useconds_t(1000 + 300 * attempt));
            vn_fail("out of memory");
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        std::vector<std::string> left;
        vn_list_directory(
            folder.c_str(),
            [](void *context, const char *entry, bool) {
                if (std::strncmp(entry, ".spuconv-", 9) == 0)
                    static_cast<std::vector<std::string> *>(context)->push_back(entry);
            },
            &left);
        EXPECT_TRUE(left.empty()) << "attempt " << attempt << " left " << left.size();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}
