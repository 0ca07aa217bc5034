// The library's C interface (spectrum512.h).
#include "spectrum512.h"

#include "byte_order.h"
#include "colour_resolution.h"
#include "decoder.h"
#include "encoder.h"
#include "kernels/kernels.h"
#include "kinds.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef SPECTRUM512_VERSION
#error "SPECTRUM512_VERSION names the library's version"
#endif

namespace {

// Callers pass a value that read_options has already checked or that they set themselves, so the
// default stands for S512_ST.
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

// The options as the integers a C caller may have put in their enum fields
// (an enum holding a value none of its names has cannot be loaded as one):
// false where one is out of range, else *chosen (all zero for none).
bool read_options(const s512_options *given, s512_options *chosen) {
    struct {
        int kind, palette, eight_bit;
        const char *name;
        int code;
    } raw{};
    // The copy below goes by position, so raw must match s512_options in size and in where its
    // fields lie. Changing a field there means changing raw as well.
    static_assert(sizeof raw == sizeof(s512_options) &&
                  offsetof(decltype(raw), name) == offsetof(s512_options, name) &&
                  offsetof(decltype(raw), code) == offsetof(s512_options, code) &&
                  sizeof(s512_kind) == sizeof(int) && sizeof(s512_palette) == sizeof(int) &&
                  sizeof(s512_code) == sizeof(int));
    if (given != nullptr) std::memcpy(&raw, given, sizeof raw);
    // Each test takes the enum's names to be consecutive, so a name added at the end must become
    // the new upper bound. On a false return *chosen is untouched. Only the pointer to the name is
    // taken, so the string has to outlive the call.
    if (raw.kind < S512_AUTO || raw.kind > S512_SPS || raw.palette < S512_ST ||
        raw.palette > S512_PALETTE_AUTO || (raw.eight_bit != 0 && raw.eight_bit != 1) ||
        raw.code < S512_CODE_FASTEST || raw.code > S512_CODE_AVX2)
        return false;
    *chosen = {static_cast<s512_kind>(raw.kind), static_cast<s512_palette>(raw.palette),
               raw.eight_bit, raw.name, static_cast<s512_code>(raw.code)};
    return true;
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
    // *set is written even when the answer is false, so a caller has to test the result before it
    // picks kernels with it.
    return runs(*set);
}

} // namespace

// With eight_bit the samples are scaled to 0..255 and rounded to the nearest: of maxval 7, v = 4
// gives (1020 + 3) / 7 = 146. Of maxval 15 it is 17 times v. Values above maxval are held at 255,
// since v = 8 of 7 would give 291 and wrap in a byte. Without eight_bit the component is passed on
// unscaled.
void fill_samples(unsigned maxval, bool eight_bit, std::uint8_t sample_of[16]) {
    for (unsigned v = 0; v < 16; ++v)
        sample_of[v] = static_cast<std::uint8_t>(!eight_bit   ? v
                                                 : v > maxval ? 255
                                                              : (255 * v + maxval / 2) / maxval);
}

int decode_picture(const std::uint8_t *data, std::size_t size, const s512_options &options,
                   instruction_set set, s512_info &info, decoder_workspace &workspace) {
    // The workspace handed over here must be the one given to unpack_picture below: a packed
    // picture unpacked while it was being measured is picked up from there.
    const picture_reading reading =
        tell_picture(data, size, options.kind, options.name, set, &workspace);
    // Both are set before the error is looked at, so that a caller whose data was cut short learns
    // from wanted how much the reading would look at. The other fields are filled on success
    // alone.
    info.used = reading.used;
    info.wanted = reading.wanted;
    if (reading.error != 0) return reading.error;
    const palette_reading palette = reading_of(options.palette);
    if (reading.kind == S512_SPU)
        read_spectrum_picture(data, workspace.picture, palette, kernels_for(set));
    else
        unpack_picture(data, reading.kind, palette, workspace, set);
    info.kind = reading.kind;
    info.maxval = workspace.picture.maxval;
    // This tells the reading that was used, not the one asked for: an automatic reading ends as
    // S512_STE when maxval was settled at 15, else as S512_ST.
    info.palette = info.maxval == ste_component_maxval ? S512_STE : S512_ST;
    return 0;
}

// The whole picture in one call, made of s512_read and s512_read_lines. pixels receives 200 rows
// of 960 bytes without gaps, 192,000 in all, and is not written to when the reading fails.
extern "C" int s512_decode(const void *data, std::size_t size, const s512_options *options,
                           s512_info *info, unsigned char *pixels) {
    s512_options chosen{};
    if (info != nullptr) *info = s512_info{};
    if ((data == nullptr && size > 0) || pixels == nullptr || !read_options(options, &chosen))
        return S512_E_ARGUMENT;
    instruction_set set;
    if (!chosen_instruction_set(chosen, &set)) return S512_E_CODE;

    // Read as the line reading reads, into a workspace of its own: more than
    // a thread's stack may hold.
    void *workspace = std::malloc(S512_WORKSPACE_SIZE);
    if (workspace == nullptr) return S512_E_NO_MEMORY;
    s512_picture picture{};
    const int result = s512_read(data, size, &chosen, &picture, workspace);
    if (result == 0)
        s512_read_lines(workspace, 0, picture.height, S512_LAYOUT_RGB, pixels,
                        3 * std::size_t(picture.width));
    std::free(workspace);
    // Copied on failure too, so that used and wanted reach the caller along with the error.
    if (info != nullptr) *info = picture.info;
    return result;
}

namespace {

// A workspace of the caller's: the picture read into it, and how its lines
// are to be resolved.  read_mark is reading_done once s512_read succeeded.
struct reading_workspace {
    decoder_workspace decoding;
    const kernel_table *kernels;
    std::uint8_t sample_of[16];
    std::uint32_t read_mark;
};
constexpr std::uint32_t reading_done = 0x53353132; // "S512"
// Checked from both sides: a workspace that outgrows the public constant, or falls 64 bytes or
// more below it, stops the build until the constant is changed with it.
static_assert(sizeof(reading_workspace) <= S512_WORKSPACE_SIZE &&
                  S512_WORKSPACE_SIZE - sizeof(reading_workspace) < 64,
              "S512_WORKSPACE_SIZE holds a workspace, with little to spare");
static_assert(alignof(reading_workspace) <= 8, "any memory malloc gives is aligned enough");
// The sum is 12 + 2 x 65,536 = 131,084 bytes, well above the 51,104 of an uncompressed picture.
static_assert(S512_READ_SIZE_MAX == packed_header_size + 2 * packed_length_cap &&
                  S512_READ_SIZE_MAX > picture_bytes,
              "a packed picture's lengths at their cap are the most any reading looks at");

bool aligned(const void *workspace) {
    return reinterpret_cast<std::uintptr_t>(workspace) % alignof(reading_workspace) == 0;
}

} // namespace

// Reads a picture into the caller's workspace, from which s512_read_lines then resolves lines. The
// size in *picture is filled in even on failure. A call refused for its arguments or its
// instruction set returns before the workspace is touched, so an earlier picture in it can still
// be read.
extern "C" int s512_read(const void *data, std::size_t size, const s512_options *options,
                         s512_picture *picture, void *workspace) {
    s512_picture read{};
    read.width = picture_width;
    read.height = picture_height;
    if (picture != nullptr) *picture = read;
    s512_options chosen{};
    if ((data == nullptr && size > 0) || workspace == nullptr || !aligned(workspace) ||
        !read_options(options, &chosen))
        return S512_E_ARGUMENT;
    instruction_set set;
    if (!chosen_instruction_set(chosen, &set)) return S512_E_CODE;
    // Begins the object's life in the caller's memory, as s512_read_lines needs to find it there.
    // This form of new leaves read_mark unset, so it is cleared next: should the decoding fail,
    // the workspace is not taken for a finished one.
    auto *into = new (workspace) reading_workspace;
    into->read_mark = 0;
    const int result = decode_picture(static_cast<const std::uint8_t *>(data), size, chosen, set,
                                      read.info, into->decoding);
    if (result == 0) {
        into->kernels = &kernels_for(set);
        fill_samples(read.info.maxval, chosen.eight_bit != 0, into->sample_of);
        // Set last, once the picture, the kernels and the samples are all in place, since
        // s512_read_lines goes by this mark alone.
        into->read_mark = reading_done;
    }
    if (picture != nullptr) *picture = read;
    return result;
}

namespace {

// One line, in the layout asked for.
void resolve_in_layout(const reading_workspace &read, int line, int layout, unsigned char *row) {
    // Components are written as they were decoded, without sample_of, so eight_bit has no effect
    // on them. The cast relies on the alignment that s512_read_lines has checked.
    const spectrum_picture &picture = read.decoding.picture;
    if (layout == S512_LAYOUT_COMPONENTS)
        resolve_line(picture, line, reinterpret_cast<palette_rgb *>(row), *read.kernels);
    else if (layout == S512_LAYOUT_RGB)
        resolve_line_bytes(picture, line, read.sample_of, row, *read.kernels);
    else
        resolve_line_rgba(picture, line, read.sample_of, row, *read.kernels);
}

} // namespace

extern "C" int s512_read_lines(const void *workspace, int first, int count, s512_layout layout,
                               void *pixels, std::size_t stride) {
    int asked;
    std::memcpy(&asked, &layout, sizeof asked); // as the integer it may be
    // Indexed by the layout's number, so the order must follow s512_layout. The smallest strides
    // come to 960, 1,280 and 3,840 bytes.
    static constexpr std::size_t pixel_size[] = {3, 4, sizeof(palette_rgb)};
    // The order of the tests matters: first is known not to be negative before it is subtracted,
    // which avoids the overflow that first + count could have, and asked is known to be in range
    // before it indexes pixel_size.
    if (workspace == nullptr || !aligned(workspace) || pixels == nullptr || first < 0 ||
        count < 0 || count > picture_height - first || asked < S512_LAYOUT_RGB ||
        asked > S512_LAYOUT_COMPONENTS || stride < pixel_size[asked] * std::size_t(picture_width))
        [[unlikely]]
        return S512_E_ARGUMENT;
    // Components are numbers of 32 bits, in their own alignment.
    if (asked == S512_LAYOUT_COMPONENTS &&
        (reinterpret_cast<std::uintptr_t>(pixels) % alignof(palette_rgb) != 0 ||
         stride % alignof(palette_rgb) != 0)) [[unlikely]]
        return S512_E_ARGUMENT;
    const auto &read = *std::launder(static_cast<const reading_workspace *>(workspace));
    // Read only after the null and alignment tests, since it lies inside the workspace itself.
    if (read.read_mark != reading_done) [[unlikely]]
        return S512_E_ARGUMENT;
    auto *row = static_cast<unsigned char *>(pixels);
    // A line at a time, as a streaming writer asks, without the loop.
    if (count == 1) [[likely]] {
        resolve_in_layout(read, first, asked, row);
        return 0;
    }
    for (int line = first; line < first + count; ++line, row += stride)
        resolve_in_layout(read, line, asked, row);
    return 0;
}

// Takes a plain int, so any value may be passed. The texts are string literals: the caller must
// not free or change them.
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
    case S512_E_UNFIT:
        return "the picture's colours do not fit that kind";
    default:
        return "unknown error";
    }
}

// Keeps the size callers allocate by in step with the encoder's own bound.
static_assert(S512_ENCODED_SIZE_MAX == largest_picture_file);

namespace {

// The kind a picture is written as: S512_AUTO is the uncompressed kind.
const kind_row *written_kind(int kind) {
    // Both callers take a null result to mean that no such kind can be written, and return
    // S512_E_ARGUMENT.
    return kind_row_of(kind == S512_AUTO ? S512_SPU : kind);
}

// The code asked for: true where it is one, with its instruction set and
// *runs where this processor runs it.
bool code_asked(int code, instruction_set *set, bool *runs_here) {
    // The two answers are kept apart so that s512_encode can tell a number that names no code
    // (S512_E_ARGUMENT) from a code this processor lacks (S512_E_CODE). On false neither output is
    // written.
    if (code < S512_CODE_FASTEST || code > S512_CODE_AVX2) return false;
    s512_options options{};
    options.code = static_cast<s512_code>(code);
    *runs_here = chosen_instruction_set(options, set);
    return true;
}

} // namespace

extern "C" int s512_encode(const unsigned char *pixels, const s512_encode_options *options,
                           void *out, std::size_t capacity, std::size_t *size) {
    if (size != nullptr) *size = 0;
    // The fields are read as the integers a C caller may have put there:
    // an enum holding a value none of its names has cannot be loaded.
    struct {
        // Filled by position from s512_encode_options, so the order must be the same there. The
        // assertion below compares sizes and would not notice two fields exchanged.
        int kind, palette, dither, effort, all_entries, code;
    } chosen{};
    static_assert(sizeof chosen == sizeof(s512_encode_options) &&
                  sizeof(s512_kind) == sizeof(int) && sizeof(s512_code) == sizeof(int));
    if (options != nullptr) std::memcpy(&chosen, options, sizeof chosen);
    const kind_row *kind = written_kind(chosen.kind);
    bool runs_here = false;
    instruction_set set;
    const int palette = chosen.palette, dither = chosen.dither;
    // code_asked comes last: set is filled only when every other argument has passed, and is not
    // used otherwise.
    if (pixels == nullptr || out == nullptr || size == nullptr || kind == nullptr ||
        (palette != S512_ST && palette != S512_STE) ||
        (dither != S512_DITHER_DIFFUSION && dither != S512_DITHER_NONE) || chosen.effort < 0 ||
        chosen.effort > 9 || (chosen.all_entries != 0 && chosen.all_entries != 1) ||
        !code_asked(chosen.code, &set, &runs_here))
        return S512_E_ARGUMENT;
    // What the kind cannot hold: entries 0 and 15, or the STE's fourth bit.
    if (chosen.all_entries != 0 && !(kind->stores_entry_0 && kind->stores_entry_15))
        return S512_E_ARGUMENT;
    if (palette == S512_STE && !kind->stores_ste_bits) return S512_E_ARGUMENT;
    // Tested after all the arguments, so a call wrong in both ways reports S512_E_ARGUMENT.
    if (!runs_here) return S512_E_CODE;

    auto *picture = static_cast<stored_picture *>(std::malloc(sizeof(stored_picture)));
    if (picture == nullptr) return S512_E_NO_MEMORY;
    encode_settings settings;
    settings.ste = palette == S512_STE;
    settings.dither = dither == S512_DITHER_DIFFUSION;
    settings.all_entries = chosen.all_entries != 0;
    // An effort of 0, which null options also give, stands for the default held in
    // encode_settings.
    settings.effort = chosen.effort == 0 ? encode_settings{}.effort : chosen.effort;
    // This is what the caller gets when encode_picture returns false. Otherwise write_picture's
    // own result replaces it.
    int result = S512_E_NO_MEMORY;
    if (encode_picture(pixels, settings, kernels_for(set), *picture))
        result = write_picture(*picture, *kind, static_cast<std::uint8_t *>(out), capacity, size);
    std::free(picture);
    return result;
}

// Writes a picture again as another kind from its stored words. No pixels are resolved and no
// palettes are chosen anew, unlike in s512_encode.
extern "C" int s512_repack(const void *data, std::size_t size, const s512_options *reading,
                           s512_kind kind, void *out, std::size_t capacity, std::size_t *written) {
    s512_options chosen{};
    if (written != nullptr) *written = 0;
    int kind_asked;
    std::memcpy(&kind_asked, &kind, sizeof kind_asked); // as the integer it may be
    const kind_row *target = written_kind(kind_asked);
    if ((data == nullptr && size > 0) || out == nullptr || written == nullptr ||
        target == nullptr || !read_options(reading, &chosen))
        return S512_E_ARGUMENT;
    instruction_set set;
    if (!chosen_instruction_set(chosen, &set)) return S512_E_CODE;

    struct memory {
        decoder_workspace workspace;
        stored_picture picture;
    };
    auto *m = static_cast<memory *>(std::malloc(sizeof(memory)));
    if (m == nullptr) return S512_E_NO_MEMORY;
    // malloc runs no initialisers, so the workspace is constructed before decode_picture uses it.
    // The other half has its screen and palettes filled below.
    new (&m->workspace) decoder_workspace;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    s512_info info{};
    // The words as the file holds them: the palette reading does not
    // matter, they are kept as they are.
    chosen.palette = S512_ST;
    int result = decode_picture(bytes, size, chosen, set, info, m->workspace);
    if (result == 0) {
        for (int k = 0; k < screen_words; ++k)
            m->picture.screen[k] =
                k < words_per_line ? 0 : static_cast<std::uint16_t>(m->workspace.picture.screen[k]);
        // An uncompressed picture's palette words are loaded from the file again, from byte 32,000
        // (k = 0) to the word at 51,102 (k = 9,551). A packed one's are already in palette_words,
        // in the same order: 597 palettes of 16 are 199 lines of 48.
        if (info.kind == S512_SPU)
            for (int k = 0; k < palette_word_count; ++k)
                m->picture.palettes[k] = load_be16(bytes + 2 * (screen_words + k));
        else
            std::memcpy(m->picture.palettes, m->workspace.palette_words,
                        sizeof m->picture.palettes);
        result =
            write_picture(m->picture, *target, static_cast<std::uint8_t *>(out), capacity, written);
    }
    std::free(m);
    return result;
}

extern "C" int s512_code_runs(s512_code code) {
    int asked;
    std::memcpy(&asked, &code, sizeof asked); // as the integer it may be
    bool runs_here = false;
    instruction_set set;
    // A number that names no code gives 0, just as a code this processor cannot run does.
    return code_asked(asked, &set, &runs_here) && runs_here ? 1 : 0;
}

extern "C" const char *s512_version(void) {
    return SPECTRUM512_VERSION;
}
