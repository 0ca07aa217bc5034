// The kinds of Spectrum picture, a row each (kinds.cpp): what the library
// knows of a kind beyond its own file (uncompressed.cpp, compressed.cpp,
// smooshed.cpp), and what its interface tells the program, the loaders and
// the page: its name, which is also its files' extension, its MIME type,
// what its palettes can hold, and for a packed kind its codes.  Detection
// tries the packed kinds in the table's order, the one a file's name
// names first; a picture of none of them is an uncompressed one.
#pragma once

#include "packed.h"
#include "spectrum512.h"

#include <cstddef>
#include <cstdint>

// How a packed kind's bitmap and palettes are coded, both ways.
struct packed_codes {
    // Unpacking, as packed.h tells: a null output only measures.
    unpacked_extent (*unpack_bitmap)(const std::uint8_t *packed, std::size_t length,
                                     std::uint8_t *bitmap);
    unpacked_extent (*unpack_palettes)(const std::uint8_t *packed, std::size_t length,
                                       std::uint16_t *words, instruction_set set);
    // The header byte of a record: count bytes repeated, or copied.
    std::uint8_t (*record_header)(bool repeat, std::size_t count);
    // Writes the 597 palettes of words into out; returns their bytes.
    std::size_t (*pack_palettes)(const std::uint16_t *words, std::uint8_t *out);
    // For a kind whose bitmap may lie in column order as well as in plane
    // order (else both null): whether the packed data's palettes, length
    // bytes from palettes on, say it does, and recording that in them.  Of
    // a picture, the order that packs shorter is written.
    bool (*in_column_order)(const std::uint8_t *palettes, std::size_t length);
    void (*mark_column_order)(std::uint8_t *palettes, std::size_t length, bool column_order);
    // Whether the bitmap's length is padded to even.
    bool bitmap_padded_to_even;
    // The bytes that files made on the Atari leave after the palettes' last
    // one: where a kind's data ends there, it fits its lengths.
    std::size_t palettes_slack;
};

// Of a palette's 16 entries, what a kind can store: entries that it cannot
// are black.
struct kind_row {
    s512_kind kind;
    const char *name; // "spu": also the extension after the dot
    const char *mime_type;
    bool stores_entry_0;
    bool stores_entry_15;
    bool stores_ste_bits;       // the STE's fourth bit of each component
    const packed_codes *packed; // null: the uncompressed kind
};

extern const kind_row picture_kinds[S512_KINDS];

// The row of S512_SPU, S512_SPC or S512_SPS, as the integer a C caller may
// have put in an enum's place; null for anything else.
const kind_row *kind_row_of(int kind);

// The kind a file's name names by its extension, in any case; null for none.
const kind_row *kind_row_named_by(const char *file_name);

// Whether the 16 entries of a palette can all be stored by that kind.
bool kind_holds(const kind_row &row, const std::uint16_t entries[16]);

// Each packed kind's codes, in its own file.
extern const packed_codes compressed_codes;
extern const packed_codes smooshed_codes;
