// Writing a picture's words as one of the three kinds (their layouts:
// picture.h, packed.h).  What every reader must be able to take:
//
//   uncompressed  exactly 51,104 bytes: the screen's words, then the
//                 palettes'.
//   compressed    L1 even (the palettes are read as words, which the 68000
//                 reads only at even addresses): a bitmap that packs to an
//                 odd length gets one byte more, which readers drop.  Each
//                 palette's mask names the entries that are not black, and
//                 sets bit 15 (it names nothing) as files made on the Atari
//                 do; entry 15 cannot be stored.
//   smooshed      entries 0 and 15 black and 3 bits a component; the
//                 palettes' bit stream leaves bit 0 of its last byte free
//                 for the type bit, with a byte more where it fills it.
//
// The bitmap is packed to its fewest bytes (a shortest parse), and a
// smooshed one in whichever of its two byte orders packs shorter (column
// order where they tie).  The lengths fit the data exactly, so that the
// readers tell the kinds apart as they tell the Atari's files.
#include "encoder.h"
#include "kinds.h"

#include "byte_order.h"
#include "spectrum512.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t stored_lines = picture_height - 1;
constexpr std::size_t plane_line_bytes = 2 * words_per_line / planes; // 40
constexpr std::size_t column_bytes = 2 * stored_lines;                // a word column: 398
constexpr std::size_t longest_literal = 128;
constexpr std::size_t shortest_repeat = 3;

// The unpacked bitmap, lines 1 to 199, in plane or column order.
void unpacked_bitmap_of(const stored_picture &picture, bool column_order, std::uint8_t *bitmap) {
    for (std::size_t at = 0; at < unpacked_bitmap_size; ++at) {
        const std::size_t plane = at / unpacked_plane_size, r = at % unpacked_plane_size;
        std::size_t line, word, byte;
        if (column_order) {
            word = r / column_bytes;
            byte = (r % column_bytes) / stored_lines;
            line = 1 + r % stored_lines;
        } else {
            line = 1 + r / plane_line_bytes;
            word = (r % plane_line_bytes) / 2;
            byte = r % 2;
        }
        const std::uint16_t value = picture.screen[line * words_per_line + word * planes + plane];
        bitmap[at] = std::uint8_t(byte == 0 ? value >> 8 : value);
    }
}

// A record of the run-length codes: copy length bytes, or repeat one.
struct record {
    bool repeat;
    std::uint8_t length;
};

// The shortest parse of the bitmap into records.  Both kinds' codes cost
// the same: a copy of 1 to 128 bytes takes 1 + that many, a repeat of 3 to
// 130 takes 2, and the last record may run past the end (its surplus is
// dropped), so a repeat of what is left takes 2 whatever its length.
struct window_entry {
    std::uint32_t at, key;
};

// The memory a bitmap is packed in.
struct parse_memory {
    window_entry window[unpacked_bitmap_size + 1];
    std::uint8_t bitmap[unpacked_bitmap_size];
    std::uint32_t cost[unpacked_bitmap_size + 1]; // the fewest bytes from each byte on
    record choice[unpacked_bitmap_size];          // the first record of that parse
    record records[unpacked_bitmap_size];
};

// Returns the packed length; records[0, count) is the parse.
std::size_t shortest_parse(parse_memory &memory, std::size_t &count) {
    constexpr std::size_t n = unpacked_bitmap_size;
    const std::uint8_t *bitmap = memory.bitmap;
    std::uint32_t *cost = memory.cost;
    record *choice = memory.choice;
    std::size_t run = 0; // equal bytes from i on, at most longest_record
    cost[n] = 0;
    // The copies' window, a queue of positions j whose keys j + cost[j]
    // rise from its front: each position enters once and leaves once.
    window_entry *window = memory.window;
    std::size_t window_start = 0, window_end = 0;
    for (std::size_t i = n; i-- > 0;) {
        run = i + 1 < n && bitmap[i + 1] == bitmap[i] ? (run < longest_record ? run + 1 : run) : 1;
        std::uint32_t best = UINT32_MAX;
        record chosen{};
        if (i + run == n) {
            best = 2;
            chosen = {true, std::uint8_t(run < shortest_repeat ? shortest_repeat : run)};
        }
        for (std::size_t length = shortest_repeat; length <= run && i + length < n; ++length)
            if (2 + cost[i + length] < best) {
                best = 2 + cost[i + length];
                chosen = {true, std::uint8_t(length)};
            }
        // The best copy: 1 + (j - i) + cost[j] for j in (i, i + 128], the
        // least j + cost[j] kept at the window's front (the least j where
        // several tie, as a search of lengths upwards would take).
        const std::uint32_t j = std::uint32_t(i + 1);
        while (window_end > window_start && window[window_end - 1].key >= j + cost[j])
            --window_end;
        window[window_end++] = {j, j + cost[j]};
        if (window[window_start].at > i + longest_literal) ++window_start;
        const window_entry &least = window[window_start];
        if (1 + least.key - i < best) {
            best = std::uint32_t(1 + least.key - i);
            chosen = {false, std::uint8_t(least.at - i)};
        }
        cost[i] = best;
        choice[i] = chosen;
    }
    count = 0;
    for (std::size_t i = 0; i < n; i += choice[i].length)
        memory.records[count++] = choice[i];
    return cost[0];
}

// The records in one kind's code.
std::size_t write_records(const std::uint8_t *bitmap, const record *records, std::size_t count,
                          const packed_codes &codes, std::uint8_t *out) {
    std::size_t in = 0, written = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const record r = records[k];
        out[written++] = codes.record_header(r.repeat, r.length);
        if (r.repeat) {
            out[written++] = bitmap[in];
        } else {
            std::memcpy(out + written, bitmap + in, r.length);
            written += r.length;
        }
        in += r.length;
    }
    return written;
}

struct packed_bitmap {
    std::uint8_t bytes[largest_packed_bitmap];
    std::size_t length;
};

void pack_bitmap(const stored_picture &picture, bool column_order, const packed_codes &codes,
                 parse_memory &memory, packed_bitmap &packed) {
    std::size_t count = 0;
    unpacked_bitmap_of(picture, column_order, memory.bitmap);
    shortest_parse(memory, count);
    packed.length = write_records(memory.bitmap, memory.records, count, codes, packed.bytes);
}

// Everything a packed file is made in: more than a thread's stack may hold.
struct writer_memory {
    parse_memory parse;
    packed_bitmap bitmap, other;
    std::uint8_t palettes[largest_compressed_palettes];
};

void write_header(std::uint8_t *out, std::size_t bitmap_length, std::size_t palettes_length) {
    std::memcpy(out, packed_signature, sizeof packed_signature);
    store_be32(out + 4, std::uint32_t(bitmap_length));
    store_be32(out + 8, std::uint32_t(palettes_length));
}

int write_uncompressed(const stored_picture &picture, std::uint8_t *out, std::size_t capacity,
                       std::size_t *size) {
    if (capacity < std::size_t(picture_bytes)) return S512_E_ARGUMENT;
    for (int k = 0; k < screen_words; ++k)
        store_be16(out + 2 * k, picture.screen[k]);
    for (int k = 0; k < palette_word_count; ++k)
        store_be16(out + 2 * (screen_words + k), picture.palettes[k]);
    *size = std::size_t(picture_bytes);
    return 0;
}

} // namespace

int write_picture(const stored_picture &picture, const kind_row &kind, std::uint8_t *out,
                  std::size_t capacity, std::size_t *size) {
    *size = 0;
    for (int p = 0; p < packed_palettes; ++p)
        if (!kind_holds(kind, picture.palettes + p * palette_entries)) return S512_E_UNFIT;
    if (kind.packed == nullptr) return write_uncompressed(picture, out, capacity, size);
    const packed_codes &codes = *kind.packed;

    auto *memory = static_cast<writer_memory *>(std::malloc(sizeof(writer_memory)));
    if (memory == nullptr) return S512_E_NO_MEMORY;
    const packed_bitmap *chosen = &memory->bitmap;
    bool column_order = false;
    pack_bitmap(picture, false, codes, memory->parse, memory->bitmap);
    if (codes.mark_column_order != nullptr) {
        pack_bitmap(picture, true, codes, memory->parse, memory->other);
        column_order = memory->other.length <= memory->bitmap.length;
        if (column_order) chosen = &memory->other;
    }
    const packed_bitmap &bitmap = *chosen;
    const std::size_t bitmap_length =
        bitmap.length + (codes.bitmap_padded_to_even ? bitmap.length % 2 : 0);
    std::uint8_t *palettes = memory->palettes;
    const std::size_t palettes_length = codes.pack_palettes(picture.palettes, palettes);
    if (codes.mark_column_order != nullptr)
        codes.mark_column_order(palettes, palettes_length, column_order);
    const std::size_t total = packed_header_size + bitmap_length + palettes_length;
    int result = S512_E_ARGUMENT;
    if (capacity >= total) {
        write_header(out, bitmap_length, palettes_length);
        std::memcpy(out + packed_header_size, bitmap.bytes, bitmap.length);
        if (bitmap_length > bitmap.length) out[packed_header_size + bitmap.length] = 0;
        std::memcpy(out + packed_header_size + bitmap_length, palettes, palettes_length);
        *size = total;
        result = 0;
    }
    std::free(memory);
    return result;
}
