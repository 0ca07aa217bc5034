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
#include "spectrum512.h"

#include <cstring>

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#endif

namespace {

// The bitmap is unpacked into the memory of the picture's palettes, which
// are decoded only once it is placed in the screen: no pages of its own.
static_assert(sizeof(spectrum_picture::palettes) >= unpacked_bitmap_room);
std::uint8_t *unpacked_bitmap(spectrum_picture &picture) {
    return reinterpret_cast<std::uint8_t *>(picture.palettes);
}

// How one packed kind's rules read the input's data.
struct packed_reading {
    picture_kind kind;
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
};

// Reads one packed kind's data into bitmap and words, or with them null
// only measures it.  Where the bitmap does not read cleanly the palettes
// are not read: the reading is damaged by its bitmap whatever they hold.
packed_reading unpack_kind(picture_kind kind, const std::uint8_t *bitmap, std::size_t bitmap_length,
                           const std::uint8_t *palettes, std::size_t palettes_length,
                           std::uint8_t *bitmap_out, std::uint16_t *words, instruction_set set) {
    const bool compressed = kind == picture_kind::compressed;
    const unpacked_extent bitmap_read =
        compressed ? unpack_compressed_bitmap(bitmap, bitmap_length, bitmap_out)
                   : unpack_smooshed_bitmap(bitmap, bitmap_length, bitmap_out);
    if (bitmap_read.end != packed_end::complete)
        return {kind, bitmap_read, {packed_end::ends_early, 0}};
    if (compressed)
        return {kind, bitmap_read,
                unpack_compressed_palettes(palettes, palettes_length, words, set)};
    return {kind, bitmap_read, unpack_smooshed_palettes(palettes, palettes_length, words, set)};
}

bool fits(const packed_reading &reading, std::size_t bitmap_length, std::size_t palettes_length) {
    const bool bitmap_fits =
        reading.bitmap.used == bitmap_length || reading.bitmap.used + 1 == bitmap_length;
    if (reading.kind == picture_kind::compressed)
        return bitmap_fits && reading.palettes.used == palettes_length;
    return bitmap_fits && (reading.palettes.used == palettes_length ||
                           reading.palettes.used + 1 == palettes_length);
}

constexpr int stored_lines = picture_height - 1;
constexpr int words_per_plane_line = words_per_line / planes;
constexpr std::size_t column_bytes = 2 * stored_lines; // a word column: high bytes, low bytes

// Lines first_line to 199 of the unpacked bitmap into the screen, a word
// at a time: the plain variant, and the SSE2 one's last lines.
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

#if defined(HAVE_X86_VARIANTS)
// Eight places' words of planes 0 to 3 (a place is where a line has a word
// column's four words), interleaved as the screen holds them: each of the
// four results is two places' four words, plane 0 first.
void interleave_planes(__m128i plane0, __m128i plane1, __m128i plane2, __m128i plane3,
                       __m128i places[4]) {
    const __m128i low01 = _mm_unpacklo_epi16(plane0, plane1);
    const __m128i low23 = _mm_unpacklo_epi16(plane2, plane3);
    const __m128i high01 = _mm_unpackhi_epi16(plane0, plane1);
    const __m128i high23 = _mm_unpackhi_epi16(plane2, plane3);
    places[0] = _mm_unpacklo_epi32(low01, low23);
    places[1] = _mm_unpackhi_epi32(low01, low23);
    places[2] = _mm_unpacklo_epi32(high01, high23);
    places[3] = _mm_unpackhi_epi32(high01, high23);
}

// Sixteen lines of every word column at a time: a plane's 16 high bytes
// and 16 low bytes there are its 16 words, one a line.  Returns the first
// line left to place.
int place_column_blocks(spectrum_picture &picture, const std::uint8_t *bitmap) {
    constexpr int block = 16;
    constexpr int whole_blocks = stored_lines / block;
    for (int word = 0; word < words_per_plane_line; ++word)
        for (int b = 0; b < whole_blocks; ++b) {
            __m128i lines[2][planes];
            for (int plane = 0; plane < planes; ++plane) {
                const std::uint8_t *high = bitmap + std::size_t(plane) * unpacked_plane_size +
                                           std::size_t(word) * column_bytes +
                                           std::size_t(b * block);
                const __m128i highs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(high));
                const __m128i lows =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(high + stored_lines));
                lines[0][plane] = _mm_unpacklo_epi8(lows, highs);
                lines[1][plane] = _mm_unpackhi_epi8(lows, highs);
            }
            std::int16_t *place = &picture.screen[(1 + b * block) * words_per_line + word * planes];
            for (const __m128i *eight : lines) {
                __m128i places[4];
                interleave_planes(eight[0], eight[1], eight[2], eight[3], places);
                for (const __m128i two : places) {
                    _mm_storel_pd(reinterpret_cast<double *>(place), _mm_castsi128_pd(two));
                    _mm_storeh_pd(reinterpret_cast<double *>(place + words_per_line),
                                  _mm_castsi128_pd(two));
                    place += 2 * words_per_line;
                }
            }
        }
    return 1 + whole_blocks * block;
}

// Every line's words, eight word columns at a time (the last four alone);
// each plane holds them one after another, high bytes first.
void place_plane_lines(spectrum_picture &picture, const std::uint8_t *bitmap) {
    constexpr int line_bytes = 2 * words_per_plane_line;
    for (int line = 1; line <= stored_lines; ++line)
        for (int word = 0; word < words_per_plane_line; word += 8) {
            const bool four = words_per_plane_line - word < 8;
            __m128i words[planes];
            for (int plane = 0; plane < planes; ++plane) {
                const auto *at = reinterpret_cast<const __m128i *>(
                    bitmap + std::size_t(plane) * unpacked_plane_size +
                    std::size_t((line - 1) * line_bytes + 2 * word));
                const __m128i big_endian = four ? _mm_loadl_epi64(at) : _mm_loadu_si128(at);
                words[plane] =
                    _mm_or_si128(_mm_slli_epi16(big_endian, 8), _mm_srli_epi16(big_endian, 8));
            }
            __m128i places[4];
            interleave_planes(words[0], words[1], words[2], words[3], places);
            auto *place =
                reinterpret_cast<__m128i *>(&picture.screen[line * words_per_line + word * planes]);
            for (int k = 0; k < (four ? 2 : 4); ++k)
                _mm_storeu_si128(place + k, places[k]);
        }
}
#endif

// The unpacked bitmap into the picture's screen, line 0 left blank: the
// plain variant a word at a time, the SSE2 one (which AVX2 does not
// better) blocks of lines or word columns at a time.
void place_bitmap(spectrum_picture &picture, const std::uint8_t *bitmap, bool column_order,
                  instruction_set set) {
    for (int word = 0; word < words_per_line; ++word)
        picture.screen[word] = 0;
#if defined(HAVE_X86_VARIANTS)
    if (set != instruction_set::plain) {
        if (column_order)
            place_lines(picture, bitmap, true, place_column_blocks(picture, bitmap));
        else
            place_plane_lines(picture, bitmap);
        return;
    }
#else
    (void)set;
#endif
    place_lines(picture, bitmap, column_order, 1);
}

} // namespace

void unpack_picture(const std::uint8_t *data, picture_kind kind, palette_reading reading,
                    packed_workspace &workspace, instruction_set set) {
    const std::size_t bitmap_length = load_be32(data + 4), palettes_length = load_be32(data + 8);
    const std::uint8_t *bitmap = data + packed_header_size;
    const std::uint8_t *palettes = bitmap + bitmap_length;
    spectrum_picture &picture = workspace.picture;
    std::uint8_t *unpacked = unpacked_bitmap(picture);
    if (workspace.unpacked != kind)
        unpack_kind(kind, bitmap, bitmap_length, palettes, palettes_length, unpacked,
                    workspace.palette_words, set);
    workspace.unpacked = picture_kind::automatic;
    const bool column_order =
        kind == picture_kind::smooshed && (palettes[palettes_length - 1] & 1) == 0;
    place_bitmap(picture, unpacked, column_order, set);
    // Lines 1 to 199 hold their slots one after another.
    const std::uint16_t all_bits =
        decode_palette_words(workspace.palette_words, palette_word_count, picture.palettes[1],
                             reading != palette_reading::st, set);
    settle_palettes(picture, reading, all_bits);
}

namespace {

// Not a packed picture: an uncompressed one if there are enough bytes for
// that.  failure is the error where there are not.
picture_reading uncompressed(std::size_t size, int failure = S512_E_TRUNCATED) {
    if (size < std::size_t(picture_bytes))
        return {failure, picture_kind::uncompressed, 0, std::size_t(picture_bytes)};
    return {0, picture_kind::uncompressed, std::size_t(picture_bytes), std::size_t(picture_bytes)};
}

picture_reading failure(int error, std::size_t wanted) {
    return {error, picture_kind::automatic, 0, wanted};
}

// Whether the name ends in ".sp" and then the letter given, in any case.
bool named(const char *name, char last) {
    if (name == nullptr) return false;
    const std::size_t length = std::strlen(name);
    if (length <= 4) return false;
    const char *end = name + length - 4;
    return end[0] == '.' && (end[1] | 0x20) == 's' && (end[2] | 0x20) == 'p' &&
           (end[3] | 0x20) == last;
}

bool named_smooshed(const char *name) {
    return named(name, 's');
}

bool named_packed(const char *name) {
    return named(name, 's') || named(name, 'c');
}

} // namespace

picture_reading tell_picture(const std::uint8_t *data, std::size_t size, picture_kind kind,
                             const char *name, instruction_set set, packed_workspace *workspace) {
    if (workspace != nullptr) workspace->unpacked = picture_kind::automatic;
    if (kind == picture_kind::uncompressed) return uncompressed(size);

    // The header first, and only then what it says: a reader of a stream
    // takes no byte more than the picture needs.
    // A name that says packed makes a signed input packed, damaged if
    // neither packed kind reads it, rather than an uncompressed picture.
    const bool automatic = kind == picture_kind::automatic && !named_packed(name);
    const bool unsigned_ = size >= sizeof packed_signature &&
                           std::memcmp(data, packed_signature, sizeof packed_signature) != 0;
    // Without the signature and shorter than any picture: none at all
    // (more bytes may still come, so the uncompressed size is wanted).
    const int short_input = kind == picture_kind::automatic && size < smallest_picture_bytes &&
                                    (unsigned_ || size < sizeof packed_signature)
                                ? S512_E_NOT_PICTURE
                                : S512_E_TRUNCATED;
    if (size < packed_header_size) {
        if (kind == picture_kind::automatic && unsigned_) return uncompressed(size, short_input);
        return failure(short_input, packed_header_size);
    }
    if (kind == picture_kind::automatic && unsigned_) return uncompressed(size, short_input);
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
    // The reading the name points to first (the compressed one, the
    // commoner, where it points to neither), unpacked where there is a
    // workspace to keep it in; the other unpacked there only where the first
    // failed (as a picture read as the other packed kind soon does), else
    // only measured, and not read at all where the first wins whatever it
    // would be: clean, fitting its lengths as files made on the Atari do,
    // and the name's kind or, for the compressed kind, not named smooshed.
    // So the kind chosen is walked once, but for a tie the second one wins.
    std::uint8_t *bitmap_out = workspace != nullptr ? unpacked_bitmap(workspace->picture) : nullptr;
    std::uint16_t *words_out = workspace != nullptr ? workspace->palette_words : nullptr;
    const bool smooshed_named = named_smooshed(name);
    const picture_kind first_kind =
        kind == picture_kind::smooshed || (kind == picture_kind::automatic && smooshed_named)
            ? picture_kind::smooshed
            : picture_kind::compressed;
    const picture_kind second_kind =
        first_kind == picture_kind::compressed ? picture_kind::smooshed : picture_kind::compressed;
    const packed_reading not_read = {
        picture_kind::automatic, {packed_end::ends_early, 0}, {packed_end::ends_early, 0}};
    packed_reading first = not_read, second = not_read;
    picture_kind unpacked = picture_kind::automatic;
    if (kind != second_kind) {
        first = unpack_kind(first_kind, bitmap, bitmap_length, palettes, palettes_length,
                            bitmap_out, words_out, set);
        if (bitmap_out != nullptr) unpacked = first_kind;
    }
    const bool first_wins = kind == picture_kind::automatic && first.clean() &&
                            fits(first, bitmap_length, palettes_length);
    if (kind != first_kind && !first_wins) {
        const bool keep = !first.clean();
        second = unpack_kind(second_kind, bitmap, bitmap_length, palettes, palettes_length,
                             keep ? bitmap_out : nullptr, keep ? words_out : nullptr, set);
        if (keep && bitmap_out != nullptr) unpacked = second_kind;
    }
    const packed_reading &compressed = first_kind == picture_kind::compressed ? first : second;
    const packed_reading &smooshed = first_kind == picture_kind::smooshed ? first : second;
    const packed_reading *chosen = nullptr;
    if (kind == picture_kind::compressed) {
        if (!compressed.clean()) return failure(compressed.damage(), total);
        chosen = &compressed;
    } else if (kind == picture_kind::smooshed) {
        if (!smooshed.clean()) return failure(smooshed.damage(), total);
        chosen = &smooshed;
    } else if (compressed.clean() != smooshed.clean()) {
        chosen = compressed.clean() ? &compressed : &smooshed;
    } else if (compressed.clean()) {
        const bool compressed_fits = fits(compressed, bitmap_length, palettes_length);
        const bool smooshed_fits = fits(smooshed, bitmap_length, palettes_length);
        if (compressed_fits != smooshed_fits)
            chosen = compressed_fits ? &compressed : &smooshed;
        else
            chosen = named_smooshed(name) ? &smooshed : &compressed;
    } else {
        const packed_reading &named = named_smooshed(name) ? smooshed : compressed;
        if (!automatic) return failure(named.damage(), total);
        return uncompressed(size, named.damage());
    }
    if (workspace != nullptr && chosen->kind == unpacked) workspace->unpacked = unpacked;
    return {0, chosen->kind, total, total};
}
