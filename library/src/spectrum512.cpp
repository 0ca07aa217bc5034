// The library's C interface (spectrum512.h).
#include "spectrum512.h"

#include "colour_resolution.h"
#include "decoder.h"

#include <cstdlib>
#include <new>

#ifndef SPECTRUM512_VERSION
#error "SPECTRUM512_VERSION names the library's version"
#endif

namespace {

picture_kind kind_of(s512_kind kind) {
    switch (kind) {
    case S512_SPU:
        return picture_kind::uncompressed;
    case S512_SPC:
        return picture_kind::compressed;
    case S512_SPS:
        return picture_kind::smooshed;
    default:
        return picture_kind::automatic;
    }
}

s512_kind kind_read(picture_kind kind) {
    switch (kind) {
    case picture_kind::compressed:
        return S512_SPC;
    case picture_kind::smooshed:
        return S512_SPS;
    default:
        return S512_SPU;
    }
}

palette_reading reading_of(s512_palette palette) {
    switch (palette) {
    case S512_STE:
        return palette_reading::ste;
    case S512_PALETTE_AUTO:
        return palette_reading::automatic;
    default:
        return palette_reading::st;
    }
}

bool valid(const s512_options &options) {
    return options.kind >= S512_AUTO && options.kind <= S512_SPS && options.palette >= S512_ST &&
           options.palette <= S512_PALETTE_AUTO &&
           (options.eight_bit == 0 || options.eight_bit == 1) &&
           options.code >= S512_CODE_FASTEST && options.code <= S512_CODE_AVX2;
}

// The instruction set that options ask for; false where this processor
// does not run it.
bool chosen_instruction_set(const s512_options &options, instruction_set *set) {
    switch (options.code) {
    case S512_CODE_PLAIN:
        *set = instruction_set::plain;
        break;
    case S512_CODE_SSE2:
        *set = instruction_set::sse2;
        break;
    case S512_CODE_AVX2:
        *set = instruction_set::avx2;
        break;
    default:
        *set = fastest_instruction_set();
        break;
    }
    return runs(*set);
}

} // namespace

void fill_samples(unsigned maxval, bool eight_bit, std::uint8_t sample_of[16]) {
    for (unsigned v = 0; v < 16; ++v)
        sample_of[v] = static_cast<std::uint8_t>(!eight_bit   ? v
                                                 : v > maxval ? 255
                                                              : (255 * v + maxval / 2) / maxval);
}

int decode_picture(const std::uint8_t *data, std::size_t size, const s512_options &options,
                   instruction_set set, s512_info &info, decoder_workspace &workspace) {
    const picture_reading reading =
        tell_picture(data, size, kind_of(options.kind), options.name, set, &workspace);
    info.used = reading.used;
    info.wanted = reading.wanted;
    if (reading.error != 0) return reading.error;
    const palette_reading palette = reading_of(options.palette);
    if (reading.kind == picture_kind::uncompressed)
        read_spectrum_picture(data, workspace.picture, palette, set);
    else
        unpack_picture(data, reading.kind, palette, workspace, set);
    info.kind = kind_read(reading.kind);
    info.maxval = workspace.picture.maxval;
    info.palette = info.maxval == ste_component_maxval ? S512_STE : S512_ST;
    return 0;
}

extern "C" int s512_decode(const void *data, std::size_t size, const s512_options *options,
                           s512_info *info, unsigned char *pixels) {
    const s512_options chosen = options != nullptr ? *options : s512_options{};
    s512_info read{};
    if (info != nullptr) *info = read;
    if ((data == nullptr && size > 0) || pixels == nullptr || !valid(chosen))
        return S512_E_ARGUMENT;
    instruction_set set;
    if (!chosen_instruction_set(chosen, &set)) return S512_E_CODE;

    // The workspace is 160 KiB: more than a thread's stack may hold.
    auto *workspace = static_cast<decoder_workspace *>(std::malloc(sizeof(decoder_workspace)));
    if (workspace == nullptr) return S512_E_NO_MEMORY;
    new (workspace) decoder_workspace;
    const int result = decode_picture(static_cast<const std::uint8_t *>(data), size, chosen, set,
                                      read, *workspace);
    if (result == 0) {
        std::uint8_t sample_of[16];
        fill_samples(read.maxval, chosen.eight_bit != 0, sample_of);
        constexpr std::size_t row_bytes = 3 * picture_width;
        for (int line = 0; line < picture_height; ++line)
            resolve_line_bytes(workspace->picture, line, sample_of,
                               pixels + std::size_t(line) * row_bytes, set);
    }
    std::free(workspace);
    if (info != nullptr) *info = read;
    return result;
}

extern "C" const char *s512_error_text(int code) {
    switch (code) {
    case 0:
        return "success";
    case S512_E_TRUNCATED:
        return "unexpected end of file";
    case S512_E_BITMAP_SHORT:
        return "packed bitmap ends early";
    case S512_E_BITMAP_OVERRUN:
        return "packed bitmap runs past its length";
    case S512_E_PALETTES_SHORT:
        return "packed palettes end early";
    case S512_E_NOT_PACKED:
        return "not a compressed or smooshed picture";
    case S512_E_LENGTHS:
        return "packed lengths too large";
    case S512_E_ARGUMENT:
        return "invalid argument";
    case S512_E_NO_MEMORY:
        return "out of memory";
    case S512_E_CODE:
        return "code not run by this processor";
    case S512_E_NOT_PICTURE:
        return "not a Spectrum 512 picture";
    default:
        return "unknown error";
    }
}

extern "C" int s512_code_runs(s512_code code) {
    const s512_options options{S512_AUTO, S512_ST, 0, nullptr, code};
    instruction_set set;
    return valid(options) && chosen_instruction_set(options, &set) ? 1 : 0;
}

extern "C" const char *s512_version(void) {
    return SPECTRUM512_VERSION;
}
