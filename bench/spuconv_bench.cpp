// Times decoding through the library's interface, a picture of each kind
// to 8-bit pixels, and the program's stages beneath it (reading,
// resolving, writing rows), memory to memory.
//
//   build/bench/spuconv-bench --benchmark_filter=decode/spc_family$
//
// runs one kind alone, in a process of its own.
#include "pictures.h"
#include "spectrum512.h"
#include "vornish.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

// Times whole decodes of pictures held in memory, then the reading, line-resolving and row-writing
// stages on their own. The pictures are loaded or generated during static initialisation, so no
// file reading falls inside a timing loop. Decodes share one pixel buffer, and the stages share
// one workspace and one row, so the benchmarks must not run on several threads at once.
extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "bench";
extern const vn_option vn_options[] = {{}};

namespace {

std::string example(const char *name) {
    return test::read_file(std::string(SPUCONV_EXAMPLES) + "/" + name);
}

// The seed is fixed and the standard defines the generator's sequence, so each run decodes the
// same bytes and timings can be compared between builds. Each byte is the low 8 bits of one draw.
std::string random_picture() {
    std::mt19937 generator(2026);
    std::string bytes(S512_SPU_SIZE, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

unsigned char pixels[S512_PIXELS_SIZE];

// name: the file's, as the program passes it (it breaks the packed kinds'
// tie, and lets the kind it names be read first), or null, as from a
// stream with none.
void decode(benchmark::State &state, const std::string &bytes, const char *name, s512_code code) {
    // Checked before the timing loop, so a case that cannot run is reported as an error instead of
    // as a time.
    if (bytes.empty() || !s512_code_runs(code)) {
        state.SkipWithError("no such picture, or code not run here");
        return;
    }
    const s512_options options{S512_AUTO, S512_ST, 1, name, code};
    for (auto _ : state) {
        if (s512_decode(bytes.data(), bytes.size(), &options, nullptr, pixels) != 0)
            state.SkipWithError("the picture does not decode");
        benchmark::DoNotOptimize(pixels);
    }
    // One iteration is one picture, so the items per second reported are pictures per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("pictures");
}

const std::string uncompressed = random_picture(), family = example("family.spu"),
                  compressed = example("family.spc"), smooshed = example("family.sps"),
                  smooshed_planes = example("family-planes.sps");

alignas(8) unsigned char workspace[S512_WORKSPACE_SIZE];
vn_pixel row[S512_WIDTH];

// Leaves the picture in the shared workspace, from which s512_read_lines takes its lines: call
// this before resolving any.
s512_picture read() {
    s512_picture picture{};
    s512_read(uncompressed.data(), uncompressed.size(), nullptr, &picture, workspace);
    return picture;
}

void BM_read_uncompressed(benchmark::State &state) {
    for (auto _ : state) {
        read();
        benchmark::DoNotOptimize(workspace);
    }
}

// One iteration resolves a whole picture, a line per call, so the time is per picture, not per
// line.
void BM_resolve_all_lines(benchmark::State &state) {
    const s512_picture picture = read();
    for (auto _ : state)
        for (int line = 0; line < picture.height; ++line) {
            s512_read_lines(workspace, line, 1, S512_LAYOUT_COMPONENTS, row, sizeof row);
            // Needed after each line, since the next one overwrites the same row.
            benchmark::DoNotOptimize(row);
        }
}

void BM_write_rows(benchmark::State &state) {
    const s512_picture picture = read();
    s512_read_lines(workspace, 100, 1, S512_LAYOUT_COMPONENTS, row, sizeof row);
    vn_output *output = vn_open_write("/dev/null");
    for (auto _ : state)
        for (int line = 0; line < picture.height; ++line)
            vn_write_pixmap_row(output, row, picture.width, picture.info.maxval, 0,
                                fastest_instruction_set());
    vn_close(output);
}

} // namespace

// No file random.spu is read: the name only accompanies the generated bytes.
BENCHMARK_CAPTURE(decode, spu_random, uncompressed, "random.spu", S512_CODE_FASTEST);
BENCHMARK_CAPTURE(decode, spu_family, family, "family.spu", S512_CODE_FASTEST);
BENCHMARK_CAPTURE(decode, spc_family, compressed, "family.spc", S512_CODE_FASTEST);
// The unnamed cases decode the same bytes as the named ones, so the difference is what the name
// saves or costs.
BENCHMARK_CAPTURE(decode, spc_family_unnamed, compressed, nullptr, S512_CODE_FASTEST);
BENCHMARK_CAPTURE(decode, sps_family, smooshed, "family.sps", S512_CODE_FASTEST);
BENCHMARK_CAPTURE(decode, sps_family_unnamed, smooshed, nullptr, S512_CODE_FASTEST);
BENCHMARK_CAPTURE(decode, sps_family_planes, smooshed_planes, "family-planes.sps",
                  S512_CODE_FASTEST);
BENCHMARK_CAPTURE(decode, sps_family_planes_unnamed, smooshed_planes, nullptr, S512_CODE_FASTEST);
// The same pictures with the code fixed, to set against spu_random and spc_family above.
BENCHMARK_CAPTURE(decode, spu_random_plain, uncompressed, "random.spu", S512_CODE_PLAIN);
BENCHMARK_CAPTURE(decode, spu_random_sse2, uncompressed, "random.spu", S512_CODE_SSE2);
BENCHMARK_CAPTURE(decode, spc_family_plain, compressed, "family.spc", S512_CODE_PLAIN);
BENCHMARK_CAPTURE(decode, spc_family_sse2, compressed, "family.spc", S512_CODE_SSE2);
BENCHMARK(BM_read_uncompressed);
BENCHMARK(BM_resolve_all_lines);
BENCHMARK(BM_write_rows);
BENCHMARK_MAIN();
