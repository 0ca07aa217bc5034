// The plain kernels.
#include "kernels.h"

#include "compressed.h"
#include "smooshed.h"

#include <array>
#include <bit>
#include <cstring>

namespace {
// Serves as the fallback set of kernels, and lends single entries to other sets' tables. The
// encoder's entries only wrap the shared inline loops, so the table has functions to point at. The
// copying, decoding and placing entries do no work and return the count or line that leaves the
// whole job to their caller.
constexpr int groups_per_line = picture_width / columns_per_group;

// Each byte's 8 bits spread to 8 bytes of 0 or 1, its top bit's (the
// leftmost column's) first in memory.
constexpr auto bits_to_bytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (int k = 0; k < 8; ++k) {
            // The shift follows the byte order so that memcpy puts the leftmost column first: 0x80
            // becomes 1 on a little-endian machine and 1 << 56 on a big-endian one.
            const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (7 - k);
            table[byte] |= std::uint64_t(byte >> (7 - k) & 1) << shift;
        }
    return table;
}();

} // namespace

// Eight columns at once, each plane's byte of them spread to a byte a
// column and weighted by its plane.  (No byte carries into the next: an
// index is at most 15.)
void store_positions_plain(const std::int16_t *words, unsigned char *positions) {
    static_assert(position_weight * (1 << planes) <= 256, "a position fits its byte");
    for (int group = 0; group < groups_per_line; ++group) {
        const std::int16_t *plane_words = words + group * planes;
        for (int half = 0; half < 2; ++half) { // the high bytes' columns, then the low bytes'
            const int shift = half == 0 ? 8 : 0;
            std::uint64_t position = 0;
            // Each spread byte is 0 or 1, so plane p fills bit p alone: a column set in planes 0
            // and 2 gets 5, stored as 80.
            for (int p = 0; p < planes; ++p)
                position |= bits_to_bytes[std::uint16_t(plane_words[p]) >> shift & 0xFFu] << p;
            position *= position_weight;
            std::memcpy(positions + group * columns_per_group + half * 8, &position,
                        sizeof position);
        }
    }
}

std::size_t copy_no_words(const std::uint8_t *, std::size_t, std::uint16_t *) {
    return 0;
}

// The bits are still set, to 0, so the caller never reads an unwritten value.
std::size_t decode_no_words(const std::uint16_t *, std::size_t, palette_rgb *, bool,
                            std::uint16_t *all_bits) {
    *all_bits = 0;
    return 0;
}

int place_no_lines(spectrum_picture &, const std::uint8_t *) {
    return 1;
}

void distances_plain(const colour_squares &squares, int count, std::uint32_t *out) {
    distances_loop(squares, count, out);
}

std::uint32_t nearer_total_plain(const colour_squares &squares, const std::uint32_t *kept,
                                 int count) {
    return nearer_total_loop(squares, kept, count);
}

// Costs 9, 4, 4 and then 20s, with index 1 taken as 12, give best 2 and second 0, packed as 2.
int best_two_plain(const std::uint32_t *costs, int changed, std::uint32_t cost) {
    return best_two_loop(costs, changed, cost);
}

int nearest_of_plain(const std::int32_t (*values)[column_costs], colour_value samples) {
    return nearest_of_loop(values, samples);
}

// A gain wraps below zero: a least of 10 and a distance of 4 add -6.
std::uint32_t nearer_change_plain(const colour_squares &squares, const column_best &columns,
                                  int slot, int count) {
    return nearer_change_loop(squares, columns, slot, count);
}

std::uint32_t lesser_change_plain(const column_best &columns, int slot, const std::uint32_t *shown,
                                  int count) {
    return lesser_change_loop(columns, slot, shown, count);
}

// Equal distances are not served; with none served, the sums and the count are 0.
std::uint32_t served_sums_plain(const column_samples &samples, const colour_squares &squares,
                                const std::uint32_t *kept, int count, std::uint32_t *sums) {
    return served_sums_loop(samples, squares, kept, count, sums);
}

// The order must match kernel_table's fields: the two unpackers share a type, so swapping them
// would still compile.
extern const kernel_table plain_kernels = {
    copy_no_words,
    decode_no_words,
    store_positions_plain,
    nullptr,
    nullptr,
    place_no_lines,
    place_no_lines,
    unpack_compressed_palettes_plain,
    unpack_smooshed_palettes_plain,
    distances_plain,
    nearer_total_plain,
    nearer_change_plain,
    lesser_change_plain,
    served_sums_plain,
    best_two_plain,
    nearest_of_plain,
};
