// The support layer's PPM output and its refusals.
#include "png_palette.h"
#include "vornish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "test";
extern const vn_option vn_options[] = {{}};

namespace {

// Runs write on a memory stream and returns what reached it.
template <typename Write> std::string written(Write write) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&buffer, &size);
    write(stream);
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

TEST(PixmapOutput, HeaderInItsUsualSpacing) {
    EXPECT_EQ(written([](std::FILE *s) { vn_write_pixmap_header(s, 320, 200, 7, 0); }),
              "P6\n320 200\n7\n");
    EXPECT_EQ(written([](std::FILE *s) { vn_write_pixmap_header(s, 1, 2, 65535, 0); }),
              "P6\n1 2\n65535\n");
}

TEST(PixmapOutput, OneByteASampleBelowMaxval256AndTwoFrom256) {
    const vn_pixel row[] = {{1, 2, 3}, {7, 0, 255}};
    EXPECT_EQ(written([&](std::FILE *s) { vn_write_pixmap_row(s, row, 2, 255, 0); }),
              std::string("\x01\x02\x03\x07\x00\xFF", 6));
    const vn_pixel wide[] = {{0x0102, 0xFFFF, 0x0100}};
    EXPECT_EQ(written([&](std::FILE *s) { vn_write_pixmap_row(s, wide, 1, 65535, 0); }),
              std::string("\x01\x02\xFF\xFF\x01\x00", 6));
    EXPECT_EQ(written([&](std::FILE *s) { vn_write_pixmap_row(s, wide, 1, 256, 0); }).size(), 6u);
}

// Every length packs alike, in the vector code for whole blocks of pixels
// and one at a time for the rest, with AVX2 and with the baseline's code.
TEST(PixmapOutput, RowsOfEveryLengthWithAndWithoutAvx2) {
    std::vector<vn_pixel> row(1500);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = {std::uint32_t(i * 7 % 256), std::uint32_t(i * 5 % 251), std::uint32_t(i % 3)};
    const bool had_avx2 = vn_use_avx2;
    for (const bool avx2 : {false, had_avx2}) {
        vn_use_avx2 = avx2;
        for (const std::size_t columns :
             {0, 1, 3, 4, 15, 16, 17, 31, 32, 33, 47, 64, 65, 320, 1500}) {
            const std::string bytes = written(
                [&](std::FILE *s) { vn_write_pixmap_row(s, row.data(), int(columns), 255, 0); });
            ASSERT_EQ(bytes.size(), 3 * columns);
            for (std::size_t i = 0; i < columns; ++i) {
                ASSERT_EQ(std::uint8_t(bytes[3 * i]), i * 7 % 256)
                    << avx2 << " " << columns << " " << i;
                ASSERT_EQ(std::uint8_t(bytes[3 * i + 1]), i * 5 % 251) << avx2 << " " << i;
                ASSERT_EQ(std::uint8_t(bytes[3 * i + 2]), i % 3) << avx2 << " " << i;
            }
        }
    }
    vn_use_avx2 = had_avx2;
}

// The colours of rows bound for PNG: the palette in the order the rows
// first show its colours, every pixel's index, and no palette past 256
// colours, with AVX2 and with the baseline's code.
TEST(PngPalette, FirstShownOrderAndEveryIndexWithAndWithoutAvx2) {
    std::mt19937 random(256);
    std::vector<vn_pixel> colours(300);
    for (vn_pixel &colour : colours)
        colour = {std::uint32_t(random() % 16), std::uint32_t(random() % 16),
                  std::uint32_t(random() % 16)};
    const bool had_avx2 = vn_use_avx2;
    for (const bool avx2 : {false, had_avx2})
        for (const std::size_t distinct : {std::size_t(5), std::size_t(256), std::size_t(300)}) {
            vn_use_avx2 = avx2;
            png_forget_colours();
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
                vn_count_png_colours(row.data(), int(row.size()), 15);
                rows.push_back(row);
            }
            if (order.size() > 256) {
                EXPECT_EQ(png_palette_size(), 0) << avx2;
                continue;
            }
            ASSERT_EQ(png_palette_size(), int(order.size())) << avx2 << " " << distinct;
            for (std::size_t i = 0; i < order.size(); ++i)
                ASSERT_TRUE(png_palette()[i][0] == order[i].red * 17 &&
                            png_palette()[i][1] == order[i].green * 17 &&
                            png_palette()[i][2] == order[i].blue * 17)
                    << avx2 << " entry " << i;
            for (const auto &row : rows) {
                std::vector<std::uint8_t> indices(row.size());
                png_palette_indices(row.data(), int(row.size()), indices.data());
                for (std::size_t x = 0; x < row.size(); ++x)
                    ASSERT_EQ(indices[x],
                              index_of[int(row[x].red << 8 | row[x].green << 4 | row[x].blue)])
                        << avx2 << " " << row.size() << " " << x;
            }
        }
    vn_use_avx2 = had_avx2;
    png_forget_colours();
}

TEST(PixmapOutputDeathTest, RefusesWhatItCannotWrite) {
    const vn_pixel row[1] = {};
    EXPECT_EXIT(vn_write_pixmap_header(stdout, 320, 200, 7, 1), ::testing::ExitedWithCode(1),
                "plain PPM output is not supported");
    EXPECT_EXIT(vn_write_pixmap_row(stdout, row, 1, 7, 1), ::testing::ExitedWithCode(1),
                "plain PPM output is not supported");
    EXPECT_EXIT(vn_write_pixmap_header(stdout, 320, 200, 0, 0), ::testing::ExitedWithCode(1),
                "maxval 0");
    EXPECT_EXIT(vn_write_pixmap_header(stdout, 320, 200, 65536, 0), ::testing::ExitedWithCode(1),
                "maxval 65536");
}

TEST(RowAllocationDeathTest, ASizeThatOverflowsIsOutOfMemory) {
    EXPECT_EXIT(vn_alloc_row(2, SIZE_MAX / 2 + 1), ::testing::ExitedWithCode(1), "out of memory");
    EXPECT_EXIT(vn_alloc_row(-1, sizeof(vn_pixel)), ::testing::ExitedWithCode(1), "out of memory");
    vn_pixel *row = vn_alloc_row(320, sizeof(vn_pixel));
    EXPECT_NE(row, nullptr);
    std::free(row);
}

// The PNG encoder borrows the input's look-ahead for its memory once the
// input is closed: the bytes it writes are the same as from memory of its
// own (taken while an input is open), reading is refused while it holds the
// look-ahead, and an input read after the image is read whole.
TEST(PngScratchDeathTest, BorrowsTheClosedInputsLookAheadAndGivesItBack) {
    std::vector<vn_pixel> row(320);
    std::mt19937 random(48);
    const auto write_image = [&](std::FILE *stream, int colours) {
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) vn_write_png_header(stream, int(row.size()), 40, 15);
            for (int line = 0; line < 40; ++line) {
                std::mt19937 line_random{std::uint32_t(line)};
                for (vn_pixel &p : row)
                    p = {std::uint32_t(line_random() % colours), std::uint32_t(line_random() % 16),
                         std::uint32_t(line_random() % 16)};
                if (pass == 0)
                    vn_count_png_colours(row.data(), int(row.size()), 15);
                else
                    vn_write_png_row(stream, row.data(), int(row.size()), 15);
            }
        }
        vn_write_png_end(stream);
    };
    char path[] = "/tmp/vornish-scratch-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    std::vector<unsigned char> input(60000);
    for (unsigned char &byte : input)
        byte = static_cast<unsigned char>(random());
    ASSERT_EQ(write(descriptor, input.data(), input.size()), ssize_t(input.size()));
    close(descriptor);

    for (const int colours : {1, 16}) { // 256 colours (indexed), then RGB
        std::FILE *open_input = vn_open_read(path);
        std::size_t available = 0;
        vn_peek(open_input, input.size(), &available);
        const std::string own_memory = written([&](std::FILE *s) { write_image(s, colours); });
        vn_close(open_input);
        const std::string borrowed = written([&](std::FILE *s) { write_image(s, colours); });
        EXPECT_EQ(borrowed, own_memory) << colours;
        EXPECT_EQ(borrowed.compare(1, 3, "PNG"), 0);
    }

    EXPECT_EXIT(
        {
            vn_write_png_header(std::tmpfile(), 320, 40, 15);
            std::size_t available = 0;
            vn_peek(vn_open_read(path), 16, &available);
        },
        ::testing::ExitedWithCode(1), "cannot read input while an output is encoded");

    std::FILE *again = vn_open_read(path);
    std::size_t available = 0;
    const unsigned char *bytes = vn_peek(again, input.size(), &available);
    ASSERT_EQ(available, input.size());
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + available), input);
    vn_close(again);
    std::remove(path);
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
