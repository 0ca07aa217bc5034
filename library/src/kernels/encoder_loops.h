// The encoder's loops (encoder.cpp), written once as plain loops that
// compilers make vector code of, for each set's kernels to compile with its
// own instructions: the AVX2 variants take eight 32-bit lanes at once (and
// nearest_of multiplies them, which SSE2 cannot).  Integers throughout, so
// every set gives the same sums.
#pragma once

#include <algorithm>
#include <cstdint>

// A colour's three 8-bit components, and the samples of count columns.
struct colour_value {
    std::int32_t red, green, blue;
};
struct column_samples {
    const std::int32_t *red, *green, *blue;
};

// A colour's squared distance to the columns' samples, a component at a
// time: the square of each column's red less the colour's, and so on.  The
// encoder keeps each component's squares for every level of the depth, made
// once a line, so a distance is two additions and no multiplication (each
// square at most 255 * 255, their sum within 18 bits).
struct colour_squares {
    const std::uint32_t *red, *green, *blue;
};

[[gnu::always_inline]] inline std::uint32_t distance_at(const colour_squares &squares, int x) {
    return squares.red[x] + squares.green[x] + squares.blue[x];
}

// The squared distance of each column's samples to the colour.
[[gnu::always_inline]] inline void distances_loop(const colour_squares &squares, int count,
                                                  std::uint32_t *out) {
    for (int x = 0; x < count; ++x)
        out[x] = distance_at(squares, x);
}

// The lesser of two costs, each at most 0xFFFFFF: compared as signed, which
// SSE2 can (it has no unsigned comparison).
[[gnu::always_inline]] inline std::uint32_t lesser_cost(std::uint32_t a, std::uint32_t b) {
    return std::uint32_t(std::min(std::int32_t(a), std::int32_t(b)));
}

// The sum over the columns of the lesser of kept[x] and the column's
// squared distance to the colour: the columns' cost were the colour shown
// beside what they keep.
[[gnu::always_inline]] inline std::uint32_t
nearer_total_loop(const colour_squares &squares, const std::uint32_t *kept, int count) {
    std::uint32_t total = 0;
    for (int x = 0; x < count; ++x)
        total += lesser_cost(kept[x], distance_at(squares, x));
    return total;
}

// Each column's two least costs of the slots it shows, and the slot of the
// least: a column's cost without a slot is its least, or its second where
// that slot is the least's.
struct column_best {
    const std::uint32_t *best, *second;
    const std::int32_t *best_slot;
};

[[gnu::always_inline]] inline std::uint32_t cost_without_at(const column_best &columns, int x,
                                                            int slot) {
    // (Without a branch, as vector code.)
    const std::uint32_t is_best = 0u - std::uint32_t(columns.best_slot[x] == slot);
    return columns.best[x] + (is_best & (columns.second[x] - columns.best[x]));
}

// The change of the columns' cost from their least, were slot to show the
// colour instead of what it shows (nearer_change), or to cost shown[x]
// (lesser_change).  Sums in 32 bits, read as signed.
[[gnu::always_inline]] inline std::uint32_t
nearer_change_loop(const colour_squares &squares, const column_best &columns, int slot, int count) {
    std::uint32_t total = 0;
    for (int x = 0; x < count; ++x)
        total += lesser_cost(cost_without_at(columns, x, slot), distance_at(squares, x)) -
                 columns.best[x];
    return total;
}
[[gnu::always_inline]] inline std::uint32_t
lesser_change_loop(const column_best &columns, int slot, const std::uint32_t *shown, int count) {
    std::uint32_t total = 0;
    for (int x = 0; x < count; ++x)
        total += lesser_cost(cost_without_at(columns, x, slot), shown[x]) - columns.best[x];
    return total;
}

// Of the columns the colour is nearer than what they keep: the sums of
// their samples (red, green and blue in sums), and how many they are.
[[gnu::always_inline]] inline std::uint32_t served_sums_loop(const column_samples &samples,
                                                             const colour_squares &squares,
                                                             const std::uint32_t *kept, int count,
                                                             std::uint32_t *sums) {
    std::uint32_t red = 0, green = 0, blue = 0, served = 0;
    for (int x = 0; x < count; ++x) {
        // (Without a branch, as vector code.)
        const std::uint32_t serves =
            0u - std::uint32_t(std::int32_t(distance_at(squares, x)) < std::int32_t(kept[x]));
        red += serves & std::uint32_t(samples.red[x]);
        green += serves & std::uint32_t(samples.green[x]);
        blue += serves & std::uint32_t(samples.blue[x]);
        served -= serves;
    }
    sums[0] = red;
    sums[1] = green;
    sums[2] = blue;
    return served;
}

// The costs a column has, one for each of the slots it shows (one of each
// palette index).
constexpr int column_costs = 16;

// Of a column's costs (each at most 0xFFFFFF), costs[changed] taken as
// cost, the index of the least, the first of equal ones, and of the least
// of the others: the first in bits 0 to 3, the second in bits 4 to 7.
// (The caller stores the changed cost after: a vector read of a lane
// just written waits for the write to land.)
[[gnu::always_inline]] inline int best_two_loop(const std::uint32_t *costs, int changed,
                                                std::uint32_t cost) {
    std::uint32_t best = changed == 0 ? cost : costs[0], second = ~std::uint32_t(0);
    int best_index = 0, second_index = 0;
    for (int c = 1; c < column_costs; ++c) {
        const std::uint32_t e = c == changed ? cost : costs[c];
        if (e < best) {
            second = best;
            second_index = best_index;
            best = e;
            best_index = c;
        } else if (e < second) {
            second = e;
            second_index = c;
        }
    }
    return best_index | second_index << 4;
}

// Of a column's 16 colours (the values of their red, green and blue, a row
// of 16 each), the index of the first nearest to the samples.
[[gnu::always_inline]] inline int nearest_of_loop(const std::int32_t (*values)[column_costs],
                                                  colour_value samples) {
    int chosen = 0;
    std::uint32_t chosen_cost = 0;
    for (int c = 0; c < column_costs; ++c) {
        const std::int32_t r = values[0][c] - samples.red, g = values[1][c] - samples.green,
                           b = values[2][c] - samples.blue;
        const std::uint32_t cost = std::uint32_t(r * r + g * g + b * b);
        if (c == 0 || cost < chosen_cost) {
            chosen = c;
            chosen_cost = cost;
        }
    }
    return chosen;
}
