// The tables the vector kernels resolve lines by (x86_avx2.cpp,
// wasm_simd128.cpp), worked out from the slot rule (colour_resolution.h).
#pragma once

#include "colour_resolution.h"

#include <array>
#include <cstdint>

constexpr int groups_per_line = picture_width / columns_per_group;

// Rows of bytes with vectors: 16 or 32 columns at a time, each column's
// colour looked up by its index in 16-entry tables of bytes.
//
// Within group g (columns 16g to 16g + 15), index c shows its first
// palette before column first[g][c] of the group, its second from there,
// and its third from second[g][c] on (16: not within the group).
struct group_thresholds {
    std::array<std::array<std::int8_t, columns_per_group>, groups_per_line> first, second;
};
static_assert(sizeof(group_thresholds::first) == groups_per_line * columns_per_group,
              "each group's thresholds follow the one before's: two groups load as one");
constexpr auto thresholds = [] {
    group_thresholds t{};
    const auto clamp = [](int column) {
        return std::int8_t(column < 0 ? 0 : column > 16 ? 16 : column);
    };
    for (int g = 0; g < groups_per_line; ++g)
        for (int c = 0; c < colours_per_palette; ++c) {
            int middle = 0;
            while (spectrum_slot(middle, c) == c)
                ++middle;
            t.first[std::size_t(g)][std::size_t(c)] = clamp(middle - g * columns_per_group);
            t.second[std::size_t(g)][std::size_t(c)] =
                clamp(middle + palette_span - g * columns_per_group);
        }
    return t;
}();
static_assert(groups_per_line % 2 == 0, "lines are resolved two groups at a time");

// Where each byte of 16 pixels' red, green and blue goes among the 48
// bytes they make: shuffles[k][component] picks bytes 16k to 16k + 15 from
// that component's 16 samples (-128: none).
constexpr auto interleaving = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> shuffles{};
    for (int k = 0; k < 3; ++k)
        for (int component = 0; component < 3; ++component)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * k + i;
                shuffles[std::size_t(k)][std::size_t(component)][std::size_t(i)] =
                    at % 3 == component ? std::int8_t(at / 3) : std::int8_t(-128);
            }
    return shuffles;
}();
