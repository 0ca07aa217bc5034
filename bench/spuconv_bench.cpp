// Times the stages of one conversion on a random picture, memory to memory.
#include "colour_resolution.h"
#include "spectrum_picture.h"
#include "vornish.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "bench";
extern const vn_option vn_options[] = {{}};

namespace {

constexpr double image_bytes = 13.0 + picture_width * picture_height * 3;

spectrum_picture picture;
vn_pixel row[picture_width];
std::string output(256 * 1024, '\0');

std::string random_picture() {
    std::mt19937 generator(2026);
    std::string bytes(picture_bytes, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}
std::string input = random_picture();

void read_picture() {
    std::FILE *stream = fmemopen(input.data(), input.size(), "rb");
    read_spectrum_picture(stream, picture);
    std::fclose(stream);
}

void per_picture(benchmark::State &state) {
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<double>(state.iterations()) * image_bytes));
    state.SetLabel("ns per picture; bytes of output");
}

void BM_read(benchmark::State &state) {
    for (auto _ : state) {
        read_picture();
        benchmark::DoNotOptimize(picture.screen[0]);
    }
    per_picture(state);
}

void BM_resolve_all_lines(benchmark::State &state) {
    read_picture();
    for (auto _ : state)
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, row);
            benchmark::DoNotOptimize(row);
        }
    per_picture(state);
}

void BM_write_rows(benchmark::State &state) {
    read_picture();
    resolve_line(picture, 100, row);
    for (auto _ : state) {
        std::FILE *stream = fmemopen(output.data(), output.size(), "wb");
        for (int line = 0; line < picture_height; ++line)
            vn_write_pixmap_row(stream, row, picture_width, component_maxval, 0);
        std::fclose(stream);
    }
    per_picture(state);
}

void BM_whole_conversion(benchmark::State &state) {
    for (auto _ : state) {
        read_picture();
        std::FILE *stream = fmemopen(output.data(), output.size(), "wb");
        vn_write_pixmap_header(stream, picture_width, picture_height, component_maxval, 0);
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, row);
            vn_write_pixmap_row(stream, row, picture_width, component_maxval, 0);
        }
        std::fclose(stream);
    }
    per_picture(state);
}

} // namespace

BENCHMARK(BM_read);
BENCHMARK(BM_resolve_all_lines);
BENCHMARK(BM_write_rows);
BENCHMARK(BM_whole_conversion);
BENCHMARK_MAIN();
