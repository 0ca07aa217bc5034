// The encoder: an image into the picture nearest to it.
//
// Each line 1 to 199 on its own (line 0 is black), in three steps:
//
//   1. The colours the line wants: each pixel's nearest colour of the
//      depth (8 levels a component for the ST, 16 for the STE); when
//      dithering, those that Floyd-Steinberg diffusion along the line,
//      every colour free, would choose, the error of the line above added.
//   2. The 48 slot colours.  Index c shows slot c left of column L(c), slot
//      c + 16 for the 160 columns from L(c), slot c + 32 after them, so a
//      slot is a colour over a run of columns, and each column sees one slot
//      of each index.  First an exact cover: a search that gives each
//      wanted colour a slot showing where it is wanted, pruned wherever a
//      stretch of columns wants more colours than it has free slots, tried
//      again with ties broken at random within the effort's budget; a
//      picture that already fits the slot rule comes back exactly.  Where
//      none is found: each
//      slot in the order its columns start given the colour that brings its
//      columns nearest to what they want (among the colours wanted there
//      most, and the mean of the pixels it then serves), then the slots
//      chosen again in turns while that brings the line nearer.
//   3. The pixels: each the nearest of the 16 colours its column shows, or
//      with dithering, the nearest to its value with the error so far, the
//      error diffused to the right (7/16) and to the line below (3, 5 and
//      1 sixteenths), in integers, so every processor makes the same bytes.
//
// Without entries 0 and 15 (all_entries false), slots 0, 15, 16, 31, 32 and
// 47 stay black.  Effort sets the budget of the cover, the colours tried for
// a slot and the turns.
#include "encoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int columns = picture_width;
constexpr int indices = palette_entries;
constexpr int slots = slots_per_line;
constexpr int middle_columns = 160;
constexpr int most_levels = 16;
constexpr int colour_ids = 1 << 12; // red, green and blue 4 bits each
constexpr std::uint32_t no_colour_cost = 0xFFFFFF;

constexpr int left_boundary(int index) {
    return index % 2 == 0 ? 10 * index + 1 : 10 * index - 5;
}

// The runs of columns between the columns where an index moves on to its
// next slot: column 0, then each left boundary and each 160 columns on.
constexpr int runs = 2 * indices + 1;
constexpr int run_width_max = 20;
constexpr int stretch_runs = 16;

// Where each slot shows, and which slot each index shows at each column.
struct slot_geometry {
    int start[slots], end[slots];
    std::uint8_t active[columns][indices];
    int order[slots]; // the slots in the order their columns start
    int run_start[runs + 1];
    std::uint8_t run_active[runs][indices];
    int first_run[slots], last_run[slots]; // the runs each slot shows in
};

constexpr slot_geometry make_geometry() {
    slot_geometry g{};
    for (int c = 0; c < indices; ++c) {
        const int left = left_boundary(c);
        g.start[c] = 0;
        g.end[c] = left;
        g.start[c + 16] = left;
        g.end[c + 16] = left + middle_columns;
        g.start[c + 32] = left + middle_columns;
        g.end[c + 32] = columns;
        for (int x = 0; x < columns; ++x)
            g.active[x][c] = std::uint8_t(x < left                    ? c
                                          : x < left + middle_columns ? c + 16
                                                                      : c + 32);
    }
    // By start, then by slot: an insertion sort, which keeps the order of ties.
    for (int s = 0; s < slots; ++s) {
        int at = s;
        while (at > 0 && g.start[g.order[at - 1]] > g.start[s]) {
            g.order[at] = g.order[at - 1];
            --at;
        }
        g.order[at] = s;
    }
    // The runs: every column where some slot starts, in order.
    int count = 0;
    for (int x = 0; x < columns; ++x) {
        bool starts = false;
        for (int s = 0; s < slots; ++s)
            starts = starts || g.start[s] == x;
        if (starts) g.run_start[count++] = x;
    }
    g.run_start[count] = columns;
    for (int r = 0; r < runs; ++r)
        for (int c = 0; c < indices; ++c)
            g.run_active[r][c] = g.active[g.run_start[r]][c];
    for (int s = 0; s < slots; ++s) {
        g.first_run[s] = runs;
        g.last_run[s] = -1;
        for (int r = 0; r < runs; ++r)
            if (g.start[s] <= g.run_start[r] && g.run_start[r + 1] <= g.end[s]) {
                g.first_run[s] = std::min(g.first_run[s], r);
                g.last_run[s] = std::max(g.last_run[s], r);
            }
    }
    return g;
}
constexpr slot_geometry geometry = make_geometry();
constexpr bool runs_fit(const slot_geometry &g) {
    for (int r = 0; r < runs; ++r)
        if (g.run_start[r + 1] - g.run_start[r] > run_width_max) return false;
    for (int s = 0; s < slots; ++s)
        if (g.first_run[s] > g.last_run[s]) return false;
    return g.run_start[runs] == columns;
}
static_assert(runs_fit(geometry));
static_assert(geometry.end[15] == 145 && geometry.start[47] == 305 && geometry.order[0] == 0);

// The depth's levels and the squared error of each against each 8-bit value.
struct depth {
    int levels;
    int value[most_levels];
    std::uint8_t nearest[256];
    std::uint32_t error[most_levels][256];
};

void make_depth(bool ste, depth &d) {
    d.levels = ste ? 16 : 8;
    const int maxval = d.levels - 1;
    for (int v = 0; v < d.levels; ++v)
        d.value[v] = (255 * v + maxval / 2) / maxval;
    for (int sample = 0; sample < 256; ++sample) {
        int best = 0;
        for (int v = 1; v < d.levels; ++v)
            if (std::abs(d.value[v] - sample) < std::abs(d.value[best] - sample)) best = v;
        d.nearest[sample] = std::uint8_t(best);
        for (int v = 0; v < d.levels; ++v)
            d.error[v][sample] = std::uint32_t((d.value[v] - sample) * (d.value[v] - sample));
    }
}

// The bits set in a mask of slots, inline on every processor (std::popcount
// calls a library routine where the instruction is not assumed).
int count_slots(std::uint64_t mask) {
    mask = mask - (mask >> 1 & 0x5555555555555555u);
    mask = (mask & 0x3333333333333333u) + (mask >> 2 & 0x3333333333333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return int(mask * 0x0101010101010101u >> 56);
}

int colour_id(int red, int green, int blue) {
    return red << 8 | green << 4 | blue;
}

// One line's problem: the values to come near, and the colour each wants.
struct line_problem {
    std::int32_t value[3][columns]; // red, green and blue, each a row of its own
    std::uint16_t wanted[columns];
    std::uint32_t wanted_cost[columns]; // each column's own colour's
};

// What the search over one line works in.
struct line_search {
    int colour[slots]; // a colour id, or -1 while free
    bool fixed[slots];
    std::uint32_t best[columns], second[columns];
    std::uint8_t best_slot[columns], second_slot[columns];
    std::uint32_t gain[colour_ids];
    int touched[columns];
    std::uint32_t other[columns];
};

struct effort_plan {
    long cover_budget; // states of each try of the exact cover
    int cover_tries;   // the tries, the later ones breaking ties at random
    int tried;         // colours tried for a slot
    int turns;         // rounds of choosing every slot again
};

effort_plan plan_of(int effort) {
    static const effort_plan plans[10] = {
        {150, 6, 4, 2}, {60, 1, 2, 0},  {100, 2, 2, 1},  {120, 3, 3, 1},   {150, 4, 4, 2},
        {150, 6, 4, 2}, {200, 8, 6, 3}, {200, 10, 8, 4}, {250, 12, 12, 6}, {300, 16, 16, 10},
    };
    return plans[effort >= 1 && effort <= 9 ? effort : 0];
}

struct encoder {
    const depth &d;
    effort_plan plan;
    line_problem problem;
    line_search search;
    // The exact cover's: the colours each run wants, and marks of colours
    // seen (seen[colour] == stamp).
    int run_needs[runs][run_width_max];
    int run_needs_count[runs];
    std::uint32_t seen[colour_ids];
    std::uint32_t stamp;
    std::uint32_t random; // 0: ties broken in order, else an xorshift state

    std::uint32_t tie_breaker() {
        if (random == 0) return 0;
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    }

    std::uint32_t cost(int x, int colour) const {
        if (colour < 0) return no_colour_cost;
        const std::int32_t r = problem.value[0][x] - d.value[colour >> 8],
                           g = problem.value[1][x] - d.value[colour >> 4 & 15],
                           b = problem.value[2][x] - d.value[colour & 15];
        return std::uint32_t(r * r + g * g + b * b);
    }

    // Step 2, the exact cover, over the 33 runs of columns between the
    // columns where an index moves on to its next slot (the runs see the
    // same 16 slots).  A search over the colours a run wants that no slot
    // shows there yet, the run with the fewest free slots to spare first,
    // each given in turn to one of its free slots, the one that spans the
    // most runs wanting it first; a state is given up where some stretch of
    // runs wants more such colours than it has free slots.  True where
    // every run has its colours, within the budget of states.
    struct cover_state {
        int uncovered[runs][run_width_max];
        int uncovered_count[runs];
        std::uint64_t free_slots[runs];
    };

    // Fills the state; false where a stretch of runs cannot be covered.
    // chosen_run: the run with the fewest free slots to spare, or -1 where
    // every colour is shown.
    bool look(cover_state &state, int &chosen_run) {
        chosen_run = -1;
        int best_slack = slots + 1;
        std::uint32_t best_tie = 0;
        for (int r = 0; r < runs; ++r) {
            ++stamp;
            std::uint64_t free_slots = 0;
            for (int c = 0; c < indices; ++c) {
                const int s = geometry.run_active[r][c];
                if (search.colour[s] >= 0)
                    seen[search.colour[s]] = stamp;
                else
                    free_slots |= std::uint64_t(1) << s;
            }
            int count = 0;
            for (int k = 0; k < run_needs_count[r]; ++k)
                if (seen[run_needs[r][k]] != stamp) state.uncovered[r][count++] = run_needs[r][k];
            const int slack = count_slots(free_slots) - count;
            if (slack < 0) return false;
            state.uncovered_count[r] = count;
            state.free_slots[r] = free_slots;
            const std::uint32_t tie = tie_breaker();
            if (count > 0 && (slack < best_slack || (slack == best_slack && tie > best_tie))) {
                best_slack = slack;
                best_tie = tie;
                chosen_run = r;
            }
        }
        // Every stretch of runs (of up to stretch_runs, about the 160 columns
        // of a middle slot: longer ones rarely prune more): its colours
        // still to place need a free slot each among those that show there.
        for (int first = 0; first < runs; ++first) {
            ++stamp;
            int wanted_colours = 0;
            std::uint64_t free_slots = 0;
            // (From the first run, the whole line.)
            const int last = first == 0 ? runs : std::min(runs, first + stretch_runs);
            for (int r = first; r < last; ++r) {
                free_slots |= state.free_slots[r];
                for (int k = 0; k < state.uncovered_count[r]; ++k)
                    if (seen[state.uncovered[r][k]] != stamp) {
                        seen[state.uncovered[r][k]] = stamp;
                        ++wanted_colours;
                    }
                if (wanted_colours > count_slots(free_slots)) return false;
            }
        }
        return true;
    }

    bool cover(long &budget) {
        if (--budget < 0) return false;
        cover_state state;
        int r = -1;
        if (!look(state, r)) return false;
        if (r < 0) return true;
        const int need =
            state.uncovered[r][random == 0
                                   ? 0
                                   : tie_breaker() % std::uint32_t(state.uncovered_count[r])];
        int candidates[indices], spans[indices], count = 0;
        std::uint32_t ties[indices];
        for (std::uint64_t free_slots = state.free_slots[r]; free_slots != 0;
             free_slots &= free_slots - 1) {
            const int s = std::countr_zero(free_slots);
            int span = 0;
            for (int q = geometry.first_run[s]; q <= geometry.last_run[s]; ++q)
                for (int k = 0; k < run_needs_count[q]; ++k)
                    span += run_needs[q][k] == need;
            candidates[count] = s;
            ties[count] = tie_breaker();
            spans[count++] = span;
        }
        int order[indices];
        for (int k = 0; k < count; ++k)
            order[k] = k;
        std::sort(order, order + count, [&](int a, int b) {
            if (spans[a] != spans[b]) return spans[a] > spans[b];
            if (ties[a] != ties[b]) return ties[a] < ties[b];
            const int sa = candidates[a], sb = candidates[b];
            const int la = geometry.last_run[sa] - geometry.first_run[sa];
            const int lb = geometry.last_run[sb] - geometry.first_run[sb];
            return la != lb ? la < lb : sa < sb;
        });
        for (int k = 0; k < count; ++k) {
            const int s = candidates[order[k]];
            search.colour[s] = need;
            if (cover(budget)) return true;
            search.colour[s] = -1;
            if (budget < 0) return false;
        }
        return false;
    }

    bool cover_exactly() {
        for (int r = 0; r < runs; ++r) {
            ++stamp;
            run_needs_count[r] = 0;
            for (int x = geometry.run_start[r]; x < geometry.run_start[r + 1]; ++x)
                if (seen[problem.wanted[x]] != stamp) {
                    seen[problem.wanted[x]] = stamp;
                    run_needs[r][run_needs_count[r]++] = problem.wanted[x];
                }
        }
        for (int attempt = 0; attempt < plan.cover_tries; ++attempt) {
            random = attempt == 0 ? 0 : 0x9E3779B9u * std::uint32_t(attempt);
            for (int s = 0; s < slots; ++s)
                if (!search.fixed[s]) search.colour[s] = -1;
            long budget = plan.cover_budget;
            if (cover(budget)) return true;
            if (budget >= 0) break; // every way tried: there is none
        }
        return false;
    }

    void update_column(int x) {
        std::uint32_t best = no_colour_cost + 1, second = no_colour_cost + 1;
        int best_slot = geometry.active[x][0], second_slot = best_slot;
        for (int c = 0; c < indices; ++c) {
            const int s = geometry.active[x][c];
            const std::uint32_t e = cost(x, search.colour[s]);
            if (e < best) {
                second = best;
                second_slot = best_slot;
                best = e;
                best_slot = s;
            } else if (e < second) {
                second = e;
                second_slot = s;
            }
        }
        search.best[x] = best;
        search.second[x] = second;
        search.best_slot[x] = std::uint8_t(best_slot);
        search.second_slot[x] = std::uint8_t(second_slot);
    }

    // Column x after slot s took a new colour: only where s was the best or
    // the second are the 16 slots looked at again.
    void update_column_for(int x, int s) {
        if (search.best_slot[x] == s || search.second_slot[x] == s) return update_column(x);
        const std::uint32_t e = cost(x, search.colour[s]);
        if (e < search.best[x]) {
            search.second[x] = search.best[x];
            search.second_slot[x] = search.best_slot[x];
            search.best[x] = e;
            search.best_slot[x] = std::uint8_t(s);
        } else if (e < search.second[x]) {
            search.second[x] = e;
            search.second_slot[x] = std::uint8_t(s);
        }
    }

    // The columns' costs with slot s showing colour: the work of the
    // search, written so that compilers make it vector code.
    std::uint32_t total_with(int s, int colour) const {
        const std::int32_t red = d.value[colour >> 8], green = d.value[colour >> 4 & 15],
                           blue = d.value[colour & 15];
        std::uint32_t total = 0;
        for (int x = geometry.start[s]; x < geometry.end[s]; ++x) {
            const std::int32_t r = problem.value[0][x] - red, g = problem.value[1][x] - green,
                               b = problem.value[2][x] - blue;
            total += std::min(search.other[x], std::uint32_t(r * r + g * g + b * b));
        }
        return total;
    }

    // The colour for slot s, its columns' costs without it in other.
    int choose_colour(int s) {
        const int start = geometry.start[s], end = geometry.end[s];
        // The colours wanted most, by what they would bring their own columns.
        int distinct = 0;
        for (int x = start; x < end; ++x) {
            const int w = problem.wanted[x];
            const std::uint32_t e = problem.wanted_cost[x];
            if (e >= search.other[x]) continue;
            if (search.gain[w] == 0) search.touched[distinct++] = w;
            search.gain[w] += search.other[x] - e;
        }
        int candidates[most_levels + 3], count = 0;
        std::partial_sort(search.touched, search.touched + std::min(distinct, plan.tried),
                          search.touched + distinct, [&](int a, int b) {
                              return search.gain[a] != search.gain[b]
                                         ? search.gain[a] > search.gain[b]
                                         : a < b;
                          });
        for (int k = 0; k < std::min(distinct, plan.tried); ++k)
            candidates[count++] = search.touched[k];
        for (int k = 0; k < distinct; ++k)
            search.gain[search.touched[k]] = 0;
        if (search.colour[s] >= 0) candidates[count++] = search.colour[s];
        if (count == 0) return search.colour[s] >= 0 ? search.colour[s] : 0;

        int chosen = -1;
        std::uint32_t chosen_total = 0;
        int considered[most_levels + 3], considered_count = 0;
        const auto consider = [&](int colour) {
            for (int k = 0; k < considered_count; ++k)
                if (considered[k] == colour) return;
            considered[considered_count++] = colour;
            const std::uint32_t total = total_with(s, colour);
            if (chosen < 0 || total < chosen_total || (total == chosen_total && colour < chosen)) {
                chosen = colour;
                chosen_total = total;
            }
        };
        for (int k = 0; k < count; ++k)
            consider(candidates[k]);
        // The mean of the pixels the chosen colour serves, at the depth.
        std::uint32_t sum[3] = {}, served = 0;
        for (int x = start; x < end; ++x) {
            const bool serves = cost(x, chosen) < search.other[x];
            sum[0] += serves ? std::uint32_t(problem.value[0][x]) : 0;
            sum[1] += serves ? std::uint32_t(problem.value[1][x]) : 0;
            sum[2] += serves ? std::uint32_t(problem.value[2][x]) : 0;
            served += serves;
        }
        if (served > 0) {
            int level[3];
            for (int k = 0; k < 3; ++k)
                level[k] = d.nearest[(sum[k] + served / 2) / served];
            consider(colour_id(level[0], level[1], level[2]));
        }
        return chosen;
    }

    void set_others(int s) {
        for (int x = geometry.start[s]; x < geometry.end[s]; ++x)
            search.other[x] = search.best_slot[x] == s ? search.second[x] : search.best[x];
    }

    void set_colour(int s, int colour) {
        if (search.colour[s] == colour) return;
        search.colour[s] = colour;
        for (int x = geometry.start[s]; x < geometry.end[s]; ++x)
            update_column_for(x, s);
    }

    // Step 2 where no exact cover is found.
    void choose_nearest() {
        for (int s = 0; s < slots; ++s)
            if (!search.fixed[s]) search.colour[s] = -1;
        for (int x = 0; x < columns; ++x)
            update_column(x);
        for (int k = 0; k < slots; ++k) {
            const int s = geometry.order[k];
            if (search.fixed[s]) continue;
            set_others(s);
            set_colour(s, choose_colour(s));
        }
        for (int turn = 0; turn < plan.turns; ++turn) {
            bool changed = false;
            for (int k = 0; k < slots; ++k) {
                const int s = geometry.order[k];
                if (search.fixed[s]) continue;
                set_others(s);
                const int colour = choose_colour(s);
                changed = changed || colour != search.colour[s];
                set_colour(s, colour);
            }
            if (!changed) break;
        }
    }

    void choose_slots() {
        if (cover_exactly()) {
            for (int s = 0; s < slots; ++s)
                if (search.colour[s] < 0) search.colour[s] = 0;
            return;
        }
        choose_nearest();
    }
};

std::uint16_t palette_word(int colour, bool ste) {
    unsigned component[3] = {unsigned(colour >> 8), unsigned(colour >> 4 & 15),
                             unsigned(colour & 15)};
    if (ste)
        for (unsigned &v : component)
            v = v >> 1 | (v & 1) << 3;
    return std::uint16_t(component[0] << 8 | component[1] << 4 | component[2]);
}

int clamp_sample(int value16) {
    return std::clamp(value16, 0, 255 * 16);
}

// The error diffused into a line and the next, in sixteenths of a level of
// 8 bits, with a column of room at each end.
struct diffusion {
    int error[2][columns + 2][3];
};

} // namespace

bool encode_picture(const std::uint8_t *pixels, const encode_settings &settings,
                    stored_picture &picture) {
    auto *memory = static_cast<encoder *>(std::malloc(sizeof(encoder)));
    auto *d = static_cast<depth *>(std::malloc(sizeof(depth)));
    auto *diffused = static_cast<diffusion *>(std::calloc(1, sizeof(diffusion)));
    std::memset(&picture, 0, sizeof picture);
    if (memory == nullptr || d == nullptr || diffused == nullptr) {
        std::free(memory), std::free(d), std::free(diffused);
        return false;
    }
    make_depth(settings.ste, *d);
    encoder &e = *new (memory) encoder{*d, plan_of(settings.effort), {}, {}, {}, {}, {}, 0, 0};
    for (int s = 0; s < slots; ++s) {
        const int c = s % indices;
        e.search.fixed[s] = !settings.all_entries && (c == 0 || c == indices - 1);
    }

    for (int line = 1; line < picture_height; ++line) {
        const std::uint8_t *row = pixels + std::size_t(line) * columns * 3;
        int(*incoming)[3] = diffused->error[line % 2] + 1;
        int(*below)[3] = diffused->error[(line + 1) % 2] + 1;
        std::memset(diffused->error[(line + 1) % 2], 0, sizeof diffused->error[0]);
        // Step 1.
        if (settings.dither) {
            int carry[3] = {};
            for (int x = 0; x < columns; ++x) {
                int level[3];
                for (int k = 0; k < 3; ++k) {
                    const int v = clamp_sample(row[3 * x + k] * 16 + incoming[x][k] + carry[k]);
                    level[k] = d->nearest[(v + 8) / 16];
                    carry[k] = (v - d->value[level[k]] * 16) * 7 / 16;
                    e.problem.value[k][x] = d->value[level[k]];
                }
                e.problem.wanted[x] = std::uint16_t(colour_id(level[0], level[1], level[2]));
            }
        } else {
            for (int x = 0; x < columns; ++x) {
                int level[3];
                for (int k = 0; k < 3; ++k) {
                    e.problem.value[k][x] = row[3 * x + k];
                    level[k] = d->nearest[row[3 * x + k]];
                }
                e.problem.wanted[x] = std::uint16_t(colour_id(level[0], level[1], level[2]));
            }
        }
        for (int x = 0; x < columns; ++x)
            e.problem.wanted_cost[x] = e.cost(x, e.problem.wanted[x]);
        // Step 2.
        for (int s = 0; s < slots; ++s)
            e.search.colour[s] = e.search.fixed[s] ? 0 : -1;
        e.choose_slots();
        for (int s = 0; s < slots; ++s)
            picture.palettes[(line - 1) * slots + s] =
                palette_word(e.search.colour[s], settings.ste);

        // Step 3.
        int carry[3] = {};
        std::uint16_t *words = picture.screen + line * words_per_line;
        for (int x = 0; x < columns; ++x) {
            int v16[3], sample[3];
            for (int k = 0; k < 3; ++k) {
                v16[k] = settings.dither
                             ? clamp_sample(row[3 * x + k] * 16 + incoming[x][k] + carry[k])
                             : row[3 * x + k] * 16;
                sample[k] = (v16[k] + 8) / 16;
            }
            int chosen = 0;
            std::uint32_t chosen_cost = 0;
            for (int c = 0; c < indices; ++c) {
                const int colour = e.search.colour[geometry.active[x][c]];
                const std::uint32_t cost = d->error[colour >> 8][sample[0]] +
                                           d->error[colour >> 4 & 15][sample[1]] +
                                           d->error[colour & 15][sample[2]];
                if (c == 0 || cost < chosen_cost) {
                    chosen = c;
                    chosen_cost = cost;
                }
            }
            const int colour = e.search.colour[geometry.active[x][chosen]];
            if (settings.dither) {
                const int shown[3] = {d->value[colour >> 8], d->value[colour >> 4 & 15],
                                      d->value[colour & 15]};
                for (int k = 0; k < 3; ++k) {
                    const int error = v16[k] - shown[k] * 16;
                    carry[k] = error * 7 / 16;
                    below[x - 1][k] += error * 3 / 16;
                    below[x][k] += error * 5 / 16;
                    below[x + 1][k] += error / 16;
                }
            }
            const int group = x / columns_per_group;
            const std::uint16_t bit = std::uint16_t(0x8000u >> (x % columns_per_group));
            for (int p = 0; p < planes; ++p)
                if (chosen >> p & 1) words[group * planes + p] |= bit;
        }
    }
    e.~encoder();
    std::free(memory), std::free(d), std::free(diffused);
    return true;
}
