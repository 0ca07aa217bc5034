// The compressed (.SPC) and smooshed (.SPS) Spectrum pictures, and telling
// every kind of Spectrum picture apart.
//
// Both packed kinds share one container; every integer is big-endian:
//
//   offset    size  content
//   0         4     53 50 00 00 ("SP" and a zero word)
//   4         4     L1: the length of the packed bitmap, unsigned
//   8         4     L2: the length of the packed palettes, unsigned
//   12        L1    packed bitmap
//   12 + L1   L2    packed palettes
//   12+L1+L2  any   ignored
//
// Unpacked, the bitmap is 31,840 bytes: the four planes of lines 1 to 199
// (line 0 is not stored), 199 x 40 bytes a plane.  Byte a of it lies in
// plane a / 7,960; with r = a mod 7,960, it is in
//
//   plane order    line 1 + r / 40, word (r mod 40) / 2, byte r mod 2
//                  (each plane its lines one after another, each line its
//                  20 words, high byte first)
//   column order   word r / 398, byte (r mod 398) / 199, line 1 + r mod 199
//                  (each plane its 20 word columns, each column the high
//                  bytes of lines 1 to 199, then their low bytes)
//
// and in the uncompressed layout that byte is at 160 line + 8 word +
// 2 plane + byte.  Unpacking stops once 31,840 bytes have come out: the
// surplus of a last record that reaches past them is dropped, and so is
// anything left in L1.
//
// The palettes are 597 palettes of 16 entries: line 1's three (slots 0-15,
// 16-31, 32-47), then line 2's, and so on to line 199.  An entry that is
// not stored is black.
//
// The kinds differ in their run-length codes and palette codings, told in
// compressed.cpp and smooshed.cpp, and nothing in the
// header tells them apart; an uncompressed picture has no signature at all.
#pragma once

#include "picture.h"
#include "spectrum512.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr unsigned char packed_signature[] = {0x53, 0x50, 0x00, 0x00};
constexpr std::size_t packed_header_size = 12;
// Files made on the Atari pack to about 51 KB; lengths past this belong to
// no picture of these kinds.
constexpr std::size_t packed_length_cap = 65536;
constexpr std::size_t unpacked_bitmap_size = 31840;
constexpr std::size_t unpacked_plane_size = unpacked_bitmap_size / planes;
constexpr int stored_lines = picture_height - 1;              // lines 1 to 199
constexpr int words_per_plane_line = words_per_line / planes; // 20
constexpr std::size_t column_bytes = 2 * stored_lines; // a word column: high bytes, low bytes
constexpr int packed_palettes = palette_lines * 3;
constexpr int palette_entries = 16;
constexpr int palette_word_count = packed_palettes * palette_entries; // = lines 1-199 x 48 slots
// Both run-length codes repeat a byte at most 130 times, in a record of two
// bytes.
constexpr std::size_t longest_record = 130;

// The smallest picture of any kind: a smooshed one whose bitmap is repeats
// of 130 bytes and whose palettes name no entry, 14 bits each.  Anything
// shorter without the signature is no picture at all, not a cut one.
constexpr std::size_t smallest_packed_bitmap =
    2 * ((unpacked_bitmap_size + longest_record - 1) / longest_record);
constexpr std::size_t smallest_smooshed_palettes = (packed_palettes * 14 + 7) / 8;
constexpr std::size_t smallest_picture_bytes =
    packed_header_size + smallest_packed_bitmap + smallest_smooshed_palettes;
static_assert(smallest_picture_bytes == 1547);

// How many bits of a 16-bit mask are set: how many entries it names.
constexpr int bits_set(unsigned mask) {
    mask = mask - (mask >> 1 & 0x5555u);             // in each 2 bits
    mask = (mask & 0x3333u) + (mask >> 2 & 0x3333u); // in each 4
    mask = (mask + (mask >> 4)) & 0x0F0Fu;           // in each 8
    return int((mask + (mask >> 8)) & 0x1Fu);
}
static_assert(bits_set(0xFFFF) == 16 && bits_set(0x8001) == 2 && bits_set(0x3FFF) == 14);

// The same by std::popcount, for the AVX2 kernels: one instruction once
// inlined into them (elsewhere a call into the compiler's runtime).
[[gnu::always_inline]] inline int bits_set_by_instruction(unsigned mask) {
    return std::popcount(mask);
}

// How the unpacking of a bitmap or of the palettes ended, and how many
// bytes of packed data it used.
enum class packed_end { complete, ends_early, runs_past };
struct unpacked_extent {
    packed_end end;
    std::size_t used;
};

// A bitmap record as its header byte tells it: count bytes copied as they
// are, or the next byte repeated count times.
struct record_header {
    bool literal;
    std::size_t count;
};

// Unpacks the records of a run-length code, whose header bytes read_header
// tells, into unpacked_bitmap_size bytes of bitmap (or, when it is null,
// only measures).  A last record may reach past the bitmap: its surplus is
// dropped.
//
// Records are copied 16 bytes at a time, up to 15 past their end: the
// bitmap must have room for unpacked_bitmap_room bytes, and a copy that
// would read past the packed data copies exactly.
constexpr std::size_t record_chunk = 16;
constexpr std::size_t unpacked_bitmap_room = unpacked_bitmap_size + record_chunk - 1;

template <record_header (*read_header)(std::uint8_t)>
unpacked_extent unpack_records(const std::uint8_t *packed, std::size_t length,
                               std::uint8_t *bitmap) {
    std::size_t in = 0, out = 0;
    // While the longest record, and the chunks its copy is made of, lie
    // within the input and the bitmap's room, no record needs the checks of
    // the loop below: those go to the last hundred-odd bytes.
    constexpr std::size_t longest_copy =
        (longest_record + record_chunk - 1) / record_chunk * record_chunk;
    static_assert(unpacked_bitmap_size - longest_record + longest_copy <= unpacked_bitmap_room);
    const std::size_t fast_input = length > 1 + longest_copy ? length - 1 - longest_copy : 0;
    const auto fast = [&] {
        return out <= unpacked_bitmap_size - longest_record && in < fast_input;
    };
    if (bitmap != nullptr) {
        while (fast()) {
            const record_header record = read_header(packed[in]);
            std::uint8_t *to = bitmap + out;
            if (record.literal) {
                const std::uint8_t *from = packed + in + 1;
                std::size_t at = 0;
                do
                    std::memcpy(to + at, from + at, record_chunk);
                while ((at += record_chunk) < record.count);
                in += 1 + record.count;
            } else {
                // The byte in each of eight, stored twice a chunk.
                const std::uint64_t eight = 0x0101010101010101u * packed[in + 1];
                std::size_t at = 0;
                do {
                    std::memcpy(to + at, &eight, sizeof eight);
                    std::memcpy(to + at + sizeof eight, &eight, sizeof eight);
                } while ((at += record_chunk) < record.count);
                in += 2;
            }
            out += record.count;
        }
    } else {
        while (fast()) {
            const record_header record = read_header(packed[in]);
            in += record.literal ? 1 + record.count : 2;
            out += record.count;
        }
    }
    static_assert(record_chunk == 2 * sizeof(std::uint64_t));
    while (out < unpacked_bitmap_size) {
        if (in == length) return {packed_end::ends_early, in};
        const record_header record = read_header(packed[in++]);
        const std::size_t data = record.literal ? record.count : 1;
        if (data > length - in) return {packed_end::runs_past, length};
        if (bitmap != nullptr) {
            const std::size_t room = unpacked_bitmap_size - out;
            const std::size_t kept = record.count < room ? record.count : room;
            if (!record.literal) {
                std::uint8_t chunk[record_chunk];
                std::memset(chunk, packed[in], record_chunk);
                for (std::size_t at = 0; at < kept; at += record_chunk)
                    std::memcpy(bitmap + out + at, chunk, record_chunk);
            } else if (length - in >= (kept + record_chunk - 1) / record_chunk * record_chunk) {
                for (std::size_t at = 0; at < kept; at += record_chunk)
                    std::memcpy(bitmap + out + at, packed + in + at, record_chunk);
            } else {
                std::memcpy(bitmap + out, packed + in, kept);
            }
        }
        in += data;
        out += record.count;
    }
    return {packed_end::complete, in};
}

// Each unpacks from length bytes of packed data: a bitmap into
// unpacked_bitmap_size bytes, palettes into palette_word_count palette
// words (every entry written, those not stored black).  With a null
// output, they only measure.
unpacked_extent unpack_compressed_bitmap(const std::uint8_t *packed, std::size_t length,
                                         std::uint8_t *bitmap);
unpacked_extent unpack_compressed_palettes(const std::uint8_t *packed, std::size_t length,
                                           std::uint16_t *words, instruction_set set);
unpacked_extent unpack_smooshed_bitmap(const std::uint8_t *packed, std::size_t length,
                                       std::uint8_t *bitmap);
unpacked_extent unpack_smooshed_palettes(const std::uint8_t *packed, std::size_t length,
                                         std::uint16_t *words, instruction_set set);

// How the data before a decoder reads as a picture: the kind it is, or
// why it is none (an S512_E_ code), and the bytes that belong to it; on a
// failure, wanted is the bytes in all that the reading would look at.
struct picture_reading {
    int error;
    s512_kind kind;
    std::size_t used;
    std::size_t wanted;
};

// The memory a packed picture is unpacked in: the picture, and its palette
// words before they are decoded.  unpacked: the kind whose reading
// tell_picture, given the workspace, left unpacked in it (automatic: none),
// which unpack_picture then places and decodes without walking its records
// again.
struct packed_workspace {
    spectrum_picture picture;
    std::uint16_t palette_words[palette_word_count];
    s512_kind unpacked = S512_AUTO;
};

// Tells the picture in data[0, size): of the given kind, or of the kind
// that its bytes show.  name, the input's file name or null, breaks the
// rare tie between the packed kinds by its extension.  With a workspace
// (or null), a packed reading is unpacked into it as it is measured.
picture_reading tell_picture(const std::uint8_t *data, std::size_t size, s512_kind kind,
                             const char *name, instruction_set set,
                             packed_workspace *workspace = nullptr);

// Unpacks a packed picture that tell_picture found to be of that kind.
void unpack_picture(const std::uint8_t *data, s512_kind kind, palette_reading reading,
                    packed_workspace &workspace, instruction_set set);
