// The support layer's PPM output and its refusals.
#include "vornish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

} // namespace
