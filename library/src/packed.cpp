// Unpacking a packed picture into the in-memory one, and telling the three
// kinds apart (the container and the layouts: packed.h).
//
// Without a named kind: an input that starts with the signature and
// decodes cleanly by the rules of a packed kind (lengths within the cap,
// all 12 + L1 + L2 bytes there, the bitmap complete with no record past
// L1, all 597 palettes complete within L2) is that kind; any other is an
// uncompressed picture.  Where both packed kinds decode cleanly, the one
// whose data fits its lengths as files made on the Atari do wins: its last
// bitmap record ends at L1 (or one byte short, for a length padded to
// even) and its palettes end at L2 (the smooshed bit stream in the last
// byte or the one before it, since the last byte carries the type bit).
// Then the file name's extension decides, and the compressed kind where it
// does not.
#include "packed.h"

#include "byte_order.h"
#include "kernels/kernels.h"
#include "kinds.h"
#include "spectrum512.h"

#include <cstring>

namespace {

// The bitmap is unpacked into the memory of the picture's palettes, which
// are decoded only once it is placed in the screen: no pages of its own.
static_assert(sizeof(spectrum_picture::palettes) >= unpacked_bitmap_room);
std::uint8_t *unpacked_bitmap(spectrum_picture &picture) {
    return reinterpret_cast<std::uint8_t *>(picture.palettes);
}

// How one packed kind's rules read the input's data.
struct packed_reading {
    const kind_row *row;
    unpacked_extent bitmap;
    unpacked_extent palettes;

    bool clean() const {
        return bitmap.end == packed_end::complete && palettes.end == packed_end::complete;
    }
    int damage() const {
        if (bitmap.end == packed_end::ends_early) return S512_E_BITMAP_SHORT;
        if (bitmap.end == packed_end::runs_past) return S512_E_BITMAP_OVERRUN;
        return S512_E_PALETTES_SHORT;
    }
    // Whether the data ends where files made on the Atari end it: the last
    // bitmap record at L1 (or one byte short, for a length padded to
    // even), the palettes at L2 or the kind's slack before it.
    bool fits(std::size_t bitmap_length, std::size_t palettes_length) const {
        return (bitmap.used == bitmap_length || bitmap.used + 1 == bitmap_length) &&
               palettes.used <= palettes_length &&
               palettes_length - palettes.used <= row->packed->palettes_slack;
    }
};

// Reads one packed kind's data into bitmap and words, or with them null
// only measures it.  Where the bitmap does not read cleanly the palettes
// are not read: the reading is damaged by its bitmap whatever they hold.
packed_reading unpack_kind(const kind_row &row, const std::uint8_t *bitmap,
                           std::size_t bitmap_length, const std::uint8_t *palettes,
                           std::size_t palettes_length, std::uint8_t *bitmap_out,
                           std::uint16_t *words, instruction_set set) {
    const packed_codes &codes = *row.packed;
    const unpacked_extent bitmap_read = codes.unpack_bitmap(bitmap, bitmap_length, bitmap_out);
    if (bitmap_read.end != packed_end::complete)
        return {&row, bitmap_read, {packed_end::ends_early, 0}};
    return {&row, bitmap_read, codes.unpack_palettes(palettes, palettes_length, words, set)};
}

// Lines first_line to 199 of the unpacked bitmap into the screen, a word
// at a time.
void place_lines(spectrum_picture &picture, const std::uint8_t *bitmap, bool column_order,
                 int first_line) {
    for (int plane = 0; plane < planes; ++plane) {
        const std::uint8_t *bytes = bitmap + std::size_t(plane) * unpacked_plane_size;
        for (int line = first_line; line <= stored_lines; ++line)
            for (int word = 0; word < words_per_plane_line; ++word) {
                const std::size_t high =
                    column_order ? std::size_t(word) * column_bytes + std::size_t(line - 1)
                                 : std::size_t((line - 1) * words_per_plane_line * 2 + word * 2);
                const std::size_t low = column_order ? high + stored_lines : high + 1;
                picture.screen[line * words_per_line + word * planes + plane] =
                    static_cast<std::int16_t>(bytes[high] << 8 | bytes[low]);
            }
    }
}

// The unpacked bitmap into the picture's screen, line 0 left blank: what
// the kernels leave, a word at a time.
void place_bitmap(spectrum_picture &picture, const std::uint8_t *bitmap, bool column_order,
                  const kernel_table &kernels) {
    for (int word = 0; word < words_per_line; ++word)
        picture.screen[word] = 0;
    const int first_line = column_order ? kernels.place_column_order(picture, bitmap)
                                        : kernels.place_plane_order(picture, bitmap);
    place_lines(picture, bitmap, column_order, first_line);
}

} // namespace

void unpack_picture(const std::uint8_t *data, s512_kind kind, palette_reading reading,
                    packed_workspace &workspace, instruction_set set) {
    const std::size_t bitmap_length = load_be32(data + 4), palettes_length = load_be32(data + 8);
    const std::uint8_t *bitmap = data + packed_header_size;
    const std::uint8_t *palettes = bitmap + bitmap_length;
    const kind_row &row = *kind_row_of(kind);
    spectrum_picture &picture = workspace.picture;
    std::uint8_t *unpacked = unpacked_bitmap(picture);
    if (workspace.unpacked != kind)
        unpack_kind(row, bitmap, bitmap_length, palettes, palettes_length, unpacked,
                    workspace.palette_words, set);
    workspace.unpacked = S512_AUTO;
    const bool column_order = row.packed->in_column_order != nullptr &&
                              row.packed->in_column_order(palettes, palettes_length);
    const kernel_table &kernels = kernels_for(set);
    place_bitmap(picture, unpacked, column_order, kernels);
    // Lines 1 to 199 hold their slots one after another.
    const std::uint16_t all_bits =
        decode_palette_words(workspace.palette_words, palette_word_count, picture.palettes[1],
                             reading != palette_reading::st, kernels);
    settle_palettes(picture, reading, all_bits);
}

namespace {

// Not a packed picture: an uncompressed one if there are enough bytes for
// that.  failure is the error where there are not.
picture_reading uncompressed(std::size_t size, int failure = S512_E_TRUNCATED) {
    if (size < std::size_t(picture_bytes))
        return {failure, S512_SPU, 0, std::size_t(picture_bytes)};
    return {0, S512_SPU, std::size_t(picture_bytes), std::size_t(picture_bytes)};
}

picture_reading failure(int error, std::size_t wanted) {
    return {error, S512_AUTO, 0, wanted};
}

// The packed kinds in the order they are tried: the one asked for alone,
// else the one the name names first, then the table's order.  Returns how
// many.
int packed_kinds_to_try(s512_kind kind, const kind_row *named, const kind_row **order) {
    if (kind != S512_AUTO) {
        order[0] = kind_row_of(kind);
        return 1;
    }
    int count = 0;
    if (named != nullptr && named->packed != nullptr) order[count++] = named;
    for (const kind_row &row : picture_kinds)
        if (row.packed != nullptr && &row != named) order[count++] = &row;
    return count;
}

} // namespace

picture_reading tell_picture(const std::uint8_t *data, std::size_t size, s512_kind kind,
                             const char *name, instruction_set set, packed_workspace *workspace) {
    if (workspace != nullptr) workspace->unpacked = S512_AUTO;
    if (kind == S512_SPU) return uncompressed(size);

    // The header first, and only then what it says: a reader of a stream
    // takes no byte more than the picture needs.
    // A name that says packed makes a signed input packed, damaged if
    // no packed kind reads it, rather than an uncompressed picture.
    const kind_row *named = kind_row_named_by(name);
    const bool automatic = kind == S512_AUTO && (named == nullptr || named->packed == nullptr);
    const bool unsigned_ = size >= sizeof packed_signature &&
                           std::memcmp(data, packed_signature, sizeof packed_signature) != 0;
    // Without the signature and shorter than any picture: none at all
    // (more bytes may still come, so the uncompressed size is wanted).
    const int short_input = kind == S512_AUTO && size < smallest_picture_bytes &&
                                    (unsigned_ || size < sizeof packed_signature)
                                ? S512_E_NOT_PICTURE
                                : S512_E_TRUNCATED;
    if (size < packed_header_size) {
        if (kind == S512_AUTO && unsigned_) return uncompressed(size, short_input);
        return failure(short_input, packed_header_size);
    }
    if (kind == S512_AUTO && unsigned_) return uncompressed(size, short_input);
    if (unsigned_) return failure(S512_E_NOT_PACKED, packed_header_size);

    const std::uint32_t bitmap_length = load_be32(data + 4), palettes_length = load_be32(data + 8);
    if (bitmap_length > packed_length_cap || palettes_length > packed_length_cap) {
        if (automatic) return uncompressed(size);
        return failure(S512_E_LENGTHS, packed_header_size);
    }
    const std::size_t total = packed_header_size + bitmap_length + palettes_length;
    if (size < total) {
        if (automatic && size >= std::size_t(picture_bytes)) return uncompressed(size);
        return failure(S512_E_TRUNCATED, total);
    }

    const std::uint8_t *bitmap = data + packed_header_size;
    const std::uint8_t *palettes = bitmap + bitmap_length;
    // Each packed kind in turn, until one reads cleanly and fits its
    // lengths as files made on the Atari do: that one is the picture's
    // kind, and the others are not read at all.  A reading is unpacked
    // into the workspace, where there is one, only while no earlier one was
    // clean (that one may yet be chosen), else only measured: so the kind
    // chosen is walked once, as the first kind tried mostly is.  Where none
    // fits, the first clean one is chosen (the name's kind, or the table's
    // first, the commoner), and where none is clean, the first one's damage
    // is the picture's.
    std::uint8_t *bitmap_out = workspace != nullptr ? unpacked_bitmap(workspace->picture) : nullptr;
    std::uint16_t *words_out = workspace != nullptr ? workspace->palette_words : nullptr;
    const kind_row *order[S512_KINDS];
    const int count = packed_kinds_to_try(kind, named, order);
    packed_reading first{};
    const packed_reading *chosen = nullptr;
    packed_reading clean{};
    s512_kind unpacked = S512_AUTO;
    for (int k = 0; k < count; ++k) {
        const bool keep = chosen == nullptr && bitmap_out != nullptr;
        const packed_reading reading =
            unpack_kind(*order[k], bitmap, bitmap_length, palettes, palettes_length,
                        keep ? bitmap_out : nullptr, keep ? words_out : nullptr, set);
        if (keep) unpacked = order[k]->kind;
        if (k == 0) first = reading;
        if (!reading.clean()) continue;
        if (chosen == nullptr) {
            clean = reading;
            chosen = &clean;
        }
        if (kind == S512_AUTO && reading.fits(bitmap_length, palettes_length)) {
            clean = reading;
            break;
        }
    }
    if (chosen == nullptr) {
        if (!automatic) return failure(first.damage(), total);
        return uncompressed(size, first.damage());
    }
    if (workspace != nullptr && chosen->row->kind == unpacked) workspace->unpacked = unpacked;
    return {0, chosen->row->kind, total, total};
}
