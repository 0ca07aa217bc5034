// The floor of the whole-process benchmark: a program that does what every
// conversion must, and nothing else.  It reads its input the way spuconv
// does (opened and read through the support layer, up to the given number
// of bytes) and writes a buffer of the output's size to standard output the
// way spuconv does (buffered, then flushed, checked and closed), converting
// nothing.
//
//   spuconv-floor INPUT INPUT_BYTES OUTPUT_BYTES
//
// Built with FLOOR_CARRIES_PNG (as spuconv-floor-png) it also holds the PNG
// encoder, which it never calls.
#include "vornish.h"
#include "vornish_internal.h"

#include <cstdlib>

extern const char vn_synopsis[] = "input input_bytes output_bytes";
extern const char vn_version[] = "bench";
extern const vn_option vn_options[] = {{}};

namespace {
#ifdef FLOOR_CARRIES_PNG
// Kept by their addresses, held where the optimiser cannot drop them.
vn_png *(*volatile keep_start)(int, int, std::uint32_t, instruction_set) = vn_start_png;
void (*volatile keep_count)(vn_png *, const vn_pixel *) = vn_count_png_colours;
void (*volatile keep_header)(vn_png *, vn_output *) = vn_write_png_header;
void (*volatile keep_row)(vn_png *, const vn_pixel *) = vn_write_png_row;
void (*volatile keep_end)(vn_png *) = vn_write_png_end;
#endif
constexpr std::size_t largest_output = 4 * 1024 * 1024;
constexpr std::size_t write_chunk = 960; // one PPM row
char output[largest_output];
} // namespace

int main(int argc, char **argv) {
    vn_init(&argc, &argv);
    if (argc != 4) vn_usage(vn_synopsis);
    const std::size_t input_bytes = std::strtoul(argv[2], nullptr, 10);
    std::size_t output_bytes = std::strtoul(argv[3], nullptr, 10);
    if (output_bytes > largest_output) output_bytes = largest_output;

    vn_input *input = vn_open_read(argv[1]);
    std::size_t available = 0;
    vn_peek(input, input_bytes, &available);
    vn_skip(input, available);
    vn_close(input);

    vn_output *out = vn_open_write("-");
    for (std::size_t at = 0; at < output_bytes; at += write_chunk)
        vn_write_bytes(out, output + at,
                       output_bytes - at < write_chunk ? output_bytes - at : write_chunk);
    vn_close(out);
    return 0;
}
