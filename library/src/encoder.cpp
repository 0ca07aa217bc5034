// The encoder: an image into the picture nearest to it.
//
// Each line 1 to 199 on its own (line 0 is black), in three steps:
//
//   1. The colours the line wants: each pixel's nearest colour of the
//      depth (8 levels a component for the ST, 16 for the STE); when
//      dithering, those that Floyd-Steinberg diffusion along the line,
//      every colour free, would choose, the error of the line above added
//      (but a line of the depth's own colours that fits is shown in them,
//      whatever error a line above that did not fit passes it).
//   2. The 48 slot colours.  Index c shows slot c left of column L(c), slot
//      c + 16 for the 160 columns from L(c), slot c + 32 after them, so a
//      slot is a colour over a run of columns, and each column sees one slot
//      of each index.  First an exact cover: a search that gives each
//      wanted colour a slot showing where it is wanted, pruned wherever a
//      stretch of columns wants more colours than it has free slots, for a
//      line of the depth's own colours tried again with ties broken at
//      random within the effort's budget; a picture that already fits the
//      slot rule comes back exactly.  Where
//      none is found and the image is not dithered, or its line is of the
//      depth's own colours (a drawing's, dithered or not): the colour that costs
//      least to give up (its pixels times its distance to the nearest
//      colour kept) given up, among those of the columns that refused the
//      cover, until a cover of the colours kept is found; its slots are the
//      start.  Otherwise the start is each slot in the order its columns
//      start given the colour that brings its columns nearest to what they
//      want.  From the start, the slots are chosen again in turns while
//      that brings the line nearer, each among the colours wanted most
//      where it shows and the mean of the pixels it then serves; where
//      not dithered, every pair of slots then exchanges its colours where
//      that brings the line nearer (a colour moves where no one slot's
//      choice takes it), and the turns again; from the default effort up,
//      an annealing from there, its nearest slots kept, of as many moves
//      as the line's error above its floor (each pixel's own colour) asks.
//   3. The pixels: each the nearest of the 16 colours its column shows, or
//      with dithering, the nearest to its value with the error so far, the
//      error diffused to the right (7/16) and to the line below (3, 5 and
//      1 sixteenths), in integers, so every processor makes the same bytes.
//
// Without entries 0 and 15 (all_entries false), slots 0, 15, 16, 31, 32 and
// 47 stay black.  Effort sets the budget of the cover, the covers of fewer
// colours tried, the colours tried for a slot, the turns, the exchanges'
// rounds and the annealing's moves.
#include "encoder.h"
#include "kernels/kernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
// The annealing's temperature at the start, in squared error of 8-bit
// samples, its halvings over the moves, and the columns drawn for a
// colour to give a slot.
constexpr std::uint32_t anneal_heat = 256;
constexpr int anneal_halvings = 10;
constexpr int anneal_draws = 4;
// A line's annealing moves are its excess (its squared error above each
// pixel's own colour's) times the effort's rate over anneal_rate_unit, and
// none where that is fewer than anneal_moves_least.
constexpr int anneal_rate_unit = 32;
constexpr int anneal_moves_least = 1000;
// Lines wanting more colours than this are not covered with fewer.
constexpr int fewer_colours_max = 128;

// Where each slot shows, and which slot each index shows at each column.
struct slot_geometry {
    int start[slots], end[slots];
    std::uint8_t active[columns][indices];
    int order[slots]; // the slots in the order their columns start
    int run_start[runs + 1];
    std::uint8_t run_active[runs][indices];
    std::uint64_t run_slots[runs];         // the slots each run shows, a bit each
    int first_run[slots], last_run[slots]; // the runs each slot shows in
    std::uint64_t meets[slots];            // the slots sharing a column with each, itself too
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
        for (int c = 0; c < indices; ++c) {
            g.run_active[r][c] = g.active[g.run_start[r]][c];
            g.run_slots[r] |= std::uint64_t(1) << g.run_active[r][c];
        }
    for (int s = 0; s < slots; ++s) {
        g.first_run[s] = runs;
        g.last_run[s] = -1;
        for (int r = 0; r < runs; ++r)
            if (g.start[s] <= g.run_start[r] && g.run_start[r + 1] <= g.end[s]) {
                g.first_run[s] = std::min(g.first_run[s], r);
                g.last_run[s] = std::max(g.last_run[s], r);
            }
    }
    for (int s = 0; s < slots; ++s)
        for (int t = 0; t < slots; ++t)
            if (g.start[s] < g.end[t] && g.start[t] < g.end[s]) g.meets[s] |= std::uint64_t(1) << t;
    return g;
}
constexpr slot_geometry geometry = make_geometry();
constexpr bool runs_fit(const slot_geometry &g) {
    for (int r = 0; r < runs; ++r)
        if (g.run_start[r + 1] - g.run_start[r] > run_width_max ||
            std::popcount(g.run_slots[r]) != indices)
            return false;
    for (int s = 0; s < slots; ++s)
        if (g.first_run[s] > g.last_run[s]) return false;
    return g.run_start[runs] == columns;
}
static_assert(runs_fit(geometry));
static_assert(geometry.end[15] == 145 && geometry.start[47] == 305 && geometry.order[0] == 0);

// The depth's levels, their 8-bit values, and the level nearest each 8-bit value.
struct depth {
    int levels;
    int value[most_levels];
    std::uint8_t nearest[256];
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
    }
}

// The bits set in a mask that has few of them.
int count_few(std::uint64_t mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

int colour_id(int red, int green, int blue) {
    return red << 8 | green << 4 | blue;
}

// A sample with error added, in sixteenths of a level of 8 bits, kept to
// what a sample can be.
int clamp_sample(int value16) {
    return std::clamp(value16, 0, 255 * 16);
}

// An xorshift generator's next number, from its state (never 0).
std::uint32_t next_random(std::uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// One line's problem: the values to come near, and the colour each wants.
struct line_problem {
    std::int32_t value[3][columns]; // red, green and blue, each a row of its own
    // Each component's squared difference from each level of the depth.
    std::uint32_t square[3][most_levels][columns];
    std::uint16_t wanted[columns];
    std::uint32_t wanted_cost[columns]; // each column's own colour's
};

// What the search over one line works in.
struct line_search {
    int colour[slots]; // a colour id, or -1 while free
    bool fixed[slots];
    std::uint32_t best[columns], second[columns];
    std::int32_t best_slot[columns], second_slot[columns]; // (of the costs' width, for vector code)
    std::uint32_t shown_cost[columns][indices]; // each column's cost of each index's slot
    std::uint32_t gain[colour_ids];
    int touched[columns];
    std::uint32_t other[columns];
    // The exchanges': each column's cost of each slot's colour.
    std::uint32_t slot_cost[slots][columns];
    // The slots whose choice may have changed since they last kept their
    // colour (a bit a slot).
    std::uint64_t to_choose;
};

struct effort_plan {
    long cover_budget; // states of each try of the exact cover
    // The tries of the cover of a line of the depth's own colours, the
    // later ones breaking ties at random: such a line may be a picture's
    // that fits, whose cover a line of 20 to 40 colours scattered over its
    // columns can hide from the search.  Any other line is tried once: its
    // cover seldom exists, and where it does the first try finds it.
    int cover_tries;
    int tried;         // colours tried for a slot
    int turns;         // rounds of choosing every slot again
    int fewer_tries;   // covers of fewer colours that may run out of budget (0: none)
    long fewer_budget; // states of each
    int exchanges;     // rounds of exchanging slots' colours, each followed by turns
    // The annealing after them: its rate for the ST's depth with all 48
    // entries, with entries 0 and 15 black, and the STE's (0: none), and
    // the most moves of a line.  A line of the STE wanting more colours
    // than it has, or of the ST with six slots fewer, keeps much of its
    // excess whatever the search, so it is given fewer moves for it below
    // the highest efforts.
    int anneal_rate[3];
    int anneal_moves_most;
};

effort_plan plan_of(int effort, bool dither) {
    static const effort_plan plans[9] = {
        {60, 32, 2, 1, 0, 0, 0, {0, 0, 0}, 0},
        {100, 64, 2, 1, 4, 60, 1, {0, 0, 0}, 0},
        {120, 96, 3, 1, 6, 60, 1, {0, 0, 0}, 0},
        {150, 128, 4, 2, 8, 80, 2, {0, 0, 0}, 0},
        {150, 192, 4, 2, 12, 80, 2, {64, 16, 2}, 16000},
        {200, 192, 6, 3, 16, 100, 3, {64, 24, 4}, 16000},
        {200, 192, 8, 4, 20, 120, 4, {64, 32, 8}, 16000},
        {250, 192, 12, 6, 24, 150, 6, {64, 64, 32}, 32000},
        {300, 192, 16, 10, 32, 200, 8, {128, 128, 128}, 32000},
    };
    effort_plan plan = plans[(effort >= 1 && effort <= 9 ? effort : encode_settings{}.effort) - 1];
    // A dithered line of a photo wants many scattered colours, and its
    // pixels hide the slots' error in noise: covering fewer of them and
    // more turns bring it a little nearer at two or three times the time,
    // so only a drawing's line is covered with fewer (see choose_slots).  (The
    // exchanges are left to lines not dithered, whose error they are
    // measured on, so that the default stays within its time.)
    if (dither) {
        plan.exchanges = 0;
        plan.anneal_rate[0] = plan.anneal_rate[1] = plan.anneal_rate[2] = 0;
        plan.turns = (plan.turns + 1) / 2;
    }
    return plan;
}

// The lanes of a stretch's slacks from lane k on (1 each) and before it (0):
// lanes_from[k] less lanes_from[j] marks lanes k to j.
struct lane_masks {
    std::int8_t lanes[stretch_runs + 1][stretch_runs];
};
constexpr lane_masks make_lane_masks() {
    lane_masks m{};
    for (int k = 0; k <= stretch_runs; ++k)
        for (int o = 0; o < stretch_runs; ++o)
            m.lanes[k][o] = std::int8_t(o >= k);
    return m;
}
constexpr lane_masks lane_masks_table = make_lane_masks();
constexpr const std::int8_t (&lanes_from)[stretch_runs + 1][stretch_runs] = lane_masks_table.lanes;

// A state of the exact cover's search: each run's colours still to show,
// and its free slots.
struct cover_state {
    std::uint64_t uncovered[runs];
    std::uint64_t free_slots[runs];
    int uncovered_count[runs], free_count[runs];
    // The free slots less the colours still to place of each stretch of
    // runs that look() prunes on, by its first run and its last, and
    // whether none is below zero.
    std::int8_t stretch_slack[runs][stretch_runs]; // by the last's distance from the first
    std::int8_t line_slack[runs - stretch_runs];   // from run 0 to run 16 and on
    bool stretches_fit;
};

struct encoder {
    const depth &d;
    const kernel_table &kernels;
    effort_plan plan{};
    line_problem problem{};
    line_search search{};
    // The exact cover's: the line's colours (number[colour], valid where
    // seen[colour] == stamp, and line_colour back), the colours each run
    // wants and the colour each slot shows, as masks of those numbers.
    std::uint32_t seen[colour_ids]{};
    std::uint32_t stamp{};
    std::uint16_t number[colour_ids]{};
    int line_colour[slots + 1]{};
    std::uint64_t run_needs[runs]{};
    std::uint64_t needing_runs[slots + 1]{}; // the runs wanting each colour, as the line has them
    std::uint8_t run_order[runs][run_width_max]{}; // each run's, in the order of its columns
    std::uint64_t slot_shows[slots]{};
    cover_state states[slots + 1]{}; // the search's, by depth
    // The runs still wanting each colour, as the search stands (a state's
    // uncovered colours read the other way, kept beside the states rather
    // than copied with each); as many colours as line_colour.
    std::uint64_t runs_wanting[slots + 1]{};
    // The runs whose colours did not fit when the cover was refused at
    // once, else refused_first is -1.
    int refused_first{}, refused_last{};
    // cover_fewer's: the line's colours, the pixels wanting each, the
    // colour each was given up for (itself while kept), the nearest colour
    // kept and the loss of giving it up for that one; the columns' targets.
    struct {
        int colour[fewer_colours_max];
        std::uint32_t pixels[fewer_colours_max];
        int into[fewer_colours_max], nearest[fewer_colours_max];
        std::int64_t sum[fewer_colours_max][3], loss[fewer_colours_max];
        // Each colour's values at the depth, and the sum of their squares.
        std::int64_t value[fewer_colours_max][3], square[fewer_colours_max];
        std::uint16_t target[columns];
    } reduced{};
    std::uint32_t random{};                   // 0: ties broken in order, else an xorshift state
    std::uint32_t anneal_state = 0x2545F491u; // the annealing's xorshift state

    std::uint32_t tie_breaker() { return random == 0 ? 0 : next_random(random); }

    std::uint32_t cost(int x, int colour) const {
        if (colour < 0) return no_colour_cost;
        return distance_at(squares_of(colour, 0), x);
    }

    // Step 2, the exact cover, over the 33 runs of columns between the
    // columns where an index moves on to its next slot (the runs see the
    // same 16 slots).  A search over the colours a run wants that no slot
    // shows there yet, the run with the fewest free slots to spare first,
    // each given in turn to one of its free slots, the one that spans the
    // most runs wanting it first; a state is given up where some stretch of
    // runs wants more such colours than it has free slots.  True where
    // every run has its colours, within the budget of states.
    //
    // A line that can be covered wants at most 48 colours, so the colours
    // are numbered in the order the line first wants them and every set of
    // them is a mask of 64 bits.

    // The state with the slots' colours as they are.
    void start_state(cover_state &state) {
        std::fill(std::begin(runs_wanting), std::end(runs_wanting), 0);
        std::uint64_t given = 0;
        for (int s = 0; s < slots; ++s)
            if (search.colour[s] >= 0) given |= std::uint64_t(1) << s;
        for (int r = 0; r < runs; ++r) {
            // A run shows one slot of each index: its free ones are the 16
            // less those given, which are few.
            std::uint64_t shown = 0;
            int given_count = 0;
            for (std::uint64_t left = geometry.run_slots[r] & given; left != 0; left &= left - 1) {
                shown |= slot_shows[std::countr_zero(left)];
                ++given_count;
            }
            state.uncovered[r] = run_needs[r] & ~shown;
            state.uncovered_count[r] = count_few(state.uncovered[r]);
            for (std::uint64_t left = state.uncovered[r]; left != 0; left &= left - 1)
                runs_wanting[std::countr_zero(left)] |= std::uint64_t(1) << r;
            state.free_slots[r] = geometry.run_slots[r] & ~given;
            state.free_count[r] = indices - given_count;
        }
    }

    // The runs slot s shows in, a bit each.
    static std::uint64_t runs_of(int s) {
        return ((std::uint64_t(2) << geometry.last_run[s]) - 1) &
               ~((std::uint64_t(1) << geometry.first_run[s]) - 1);
    }

    // The state after free slot s took the colour numbered need, which the
    // runs wanted_before wanted.  Only the stretches that take in a run of
    // s change: each has one free slot fewer, and one colour fewer to place
    // where s's runs were the only ones of it still wanting that colour.
    static void give(cover_state &state, int s, int need, std::uint64_t wanted_before) {
        const int given_first = geometry.first_run[s], given_last = geometry.last_run[s];
        const std::uint64_t wanted_after = wanted_before & ~runs_of(s);
        // (Each lane's signs gathered apart, and gathered into one after the
        // stretches: a vector's lanes gathered into one byte take a dozen
        // instructions.)
        std::int8_t negative_lanes[stretch_runs] = {};
        for (int first = std::max(0, given_first - stretch_runs + 1); first <= given_last;
             ++first) {
            // The stretches from first that wanted the colour and no longer
            // do end from the first run wanting it before to the first
            // wanting it after.
            const int last = std::min(runs, first + stretch_runs);
            const std::uint64_t from_first = ~((std::uint64_t(1) << first) - 1);
            const int before = std::countr_zero(wanted_before & from_first),
                      after = std::countr_zero(wanted_after & from_first);
            const int from = std::max(first + 1, given_first) - first, to = last - first,
                      gained_from = std::min(std::max(before, first + 1) - first, stretch_runs),
                      gained_to = std::max(std::min(after, last) - first, gained_from);
            // Each stretch's lane gains a slot to spare where it no longer
            // wants the colour, and loses the slot given: lanes gained_from
            // to gained_to, and from to to.  (Over every lane, as vector
            // code: the lanes of no stretch stay 0.)
            const std::int8_t *gained_lanes = lanes_from[gained_from],
                              *gained_end = lanes_from[gained_to], *lost_lanes = lanes_from[from],
                              *lost_end = lanes_from[to];
            std::int8_t *slack = state.stretch_slack[first];
            for (int o = 0; o < stretch_runs; ++o) {
                const std::int8_t v = std::int8_t(slack[o] + gained_lanes[o] - gained_end[o] -
                                                  lost_lanes[o] + lost_end[o]);
                slack[o] = v;
                negative_lanes[o] = std::int8_t(negative_lanes[o] | v);
            }
        }
        std::uint8_t negative = 0;
        for (int o = 0; o < stretch_runs; ++o)
            negative |= std::uint8_t(negative_lanes[o]);
        // The longer stretches from the first run.
        const int before = std::countr_zero(wanted_before), after = std::countr_zero(wanted_after);
        for (int r = std::max(stretch_runs, given_first); r < runs; ++r) {
            std::int8_t &slack = state.line_slack[r - stretch_runs];
            slack = std::int8_t(slack - 1 + (r >= before && r < after));
            negative |= std::uint8_t(slack);
        }
        state.stretches_fit = (negative & 0x80) == 0;
        for (int r = geometry.first_run[s]; r <= geometry.last_run[s]; ++r) {
            if ((state.uncovered[r] >> need & 1) != 0) {
                state.uncovered[r] &= ~(std::uint64_t(1) << need);
                --state.uncovered_count[r];
            }
            state.free_slots[r] &= ~(std::uint64_t(1) << s);
            --state.free_count[r];
        }
    }

    // False where a stretch of runs cannot be covered.  chosen_run: the run
    // with the fewest free slots to spare, or -1 where every colour is shown.
    bool look(cover_state &state, bool root, int &chosen_run) {
        chosen_run = -1;
        int best_slack = slots + 1;
        std::uint32_t best_tie = 0;
        for (int r = 0; r < runs; ++r) {
            const int count = state.uncovered_count[r];
            const int slack = state.free_count[r] - count;
            if (slack < 0) {
                refused_first = refused_last = r;
                return false;
            }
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
        // (The next run adds few colours and slots: only those are counted.)
        // That is counted in full at the search's first state only: a
        // later one differs from its parent, which passed, in the stretches
        // give() counted again.
        if (!root) return state.stretches_fit;
        std::memset(state.stretch_slack, 0, sizeof state.stretch_slack);
        for (int first = 0; first < runs; ++first) {
            std::uint64_t wanted = state.uncovered[first], free_slots = state.free_slots[first];
            int wanted_count = state.uncovered_count[first], free_count = state.free_count[first];
            // (From the first run, the whole line.)
            const int last = first == 0 ? runs : std::min(runs, first + stretch_runs);
            for (int r = first + 1; r < last; ++r) {
                wanted_count += count_few(state.uncovered[r] & ~wanted);
                free_count += count_few(state.free_slots[r] & ~free_slots);
                wanted |= state.uncovered[r];
                free_slots |= state.free_slots[r];
                (first == 0 && r >= stretch_runs ? state.line_slack[r - stretch_runs]
                                                 : state.stretch_slack[first][r - first]) =
                    std::int8_t(free_count - wanted_count);
                if (wanted_count > free_count) {
                    refused_first = first;
                    refused_last = r;
                    return false;
                }
            }
        }
        return true;
    }

    bool cover(long &budget, int depth) {
        if (--budget < 0) return false;
        cover_state &state = states[depth];
        int r = -1;
        if (!look(state, depth == 0, r)) return false;
        if (r < 0) return true;
        // The colour to place: the first the run wants still uncovered, in
        // the order of its columns, or one of them at random.
        std::uint32_t skip =
            random == 0 ? 0 : tie_breaker() % std::uint32_t(state.uncovered_count[r]);
        int need = -1;
        for (int k = 0; need < 0; ++k) {
            const int n = run_order[r][k];
            if ((state.uncovered[r] >> n & 1) != 0 && skip-- == 0) need = n;
        }
        const std::uint64_t need_bit = std::uint64_t(1) << need;
        int candidates[indices], spans[indices], count = 0;
        std::uint32_t ties[indices];
        for (std::uint64_t free_slots = state.free_slots[r]; free_slots != 0;
             free_slots &= free_slots - 1) {
            const int s = std::countr_zero(free_slots);
            const int span = count_few(needing_runs[need] & runs_of(s));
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
        const std::uint64_t wanted_before = runs_wanting[need];
        for (int k = 0; k < count; ++k) {
            const int s = candidates[order[k]];
            search.colour[s] = line_colour[need];
            slot_shows[s] = need_bit;
            states[depth + 1] = state;
            give(states[depth + 1], s, need, wanted_before);
            runs_wanting[need] = wanted_before & ~runs_of(s);
            if (cover(budget, depth + 1)) return true;
            search.colour[s] = -1;
            slot_shows[s] = 0;
            runs_wanting[need] = wanted_before;
            if (budget < 0) return false;
        }
        return false;
    }

    int free_slot_count() const {
        int count = 0;
        for (int s = 0; s < slots; ++s)
            count += !search.fixed[s];
        return count;
    }

    // True where the slots can show each column the colour targets[x],
    // within tries of the budget each; then the slots left free are -1.
    bool cover_exactly(const std::uint16_t *targets, int tries, long budget_each) {
        // The line's colours, numbered; more than its free slots cannot fit.
        const int free_count = free_slot_count();
        ++stamp;
        int count = 0;
        for (int x = 0; x < columns; ++x) {
            const int w = targets[x];
            if (seen[w] == stamp) continue;
            if (count == free_count + 1) return false;
            seen[w] = stamp;
            number[w] = std::uint16_t(count);
            line_colour[count++] = w;
        }
        std::fill(needing_runs, needing_runs + count, 0);
        for (int r = 0; r < runs; ++r) {
            run_needs[r] = 0;
            int wanted = 0;
            for (int x = geometry.run_start[r]; x < geometry.run_start[r + 1]; ++x) {
                const int n = number[targets[x]];
                const std::uint64_t bit = std::uint64_t(1) << n;
                if ((run_needs[r] & bit) == 0) {
                    run_order[r][wanted++] = std::uint8_t(n);
                    needing_runs[n] |= std::uint64_t(1) << r;
                }
                run_needs[r] |= bit;
            }
        }
        const auto shows = [&](int colour) {
            return colour >= 0 && seen[colour] == stamp ? std::uint64_t(1) << number[colour] : 0;
        };
        for (int attempt = 0; attempt < tries; ++attempt) {
            random = attempt == 0 ? 0 : 0x9E3779B9u * std::uint32_t(attempt);
            for (int s = 0; s < slots; ++s) {
                if (!search.fixed[s]) search.colour[s] = -1;
                slot_shows[s] = shows(search.colour[s]);
            }
            start_state(states[0]);
            long budget = budget_each;
            if (cover(budget, 0)) return true;
            if (budget == budget_each - 1) return false; // refused at once
            if (budget >= 0) break;                      // every way tried: there is none
        }
        refused_first = -1;
        return false;
    }

    // Where the line wants more colours than fit: the colour that costs
    // least to give up (its pixels times the distance to the nearest colour
    // left) given up, again and again, until an exact cover of what is left
    // is found.  True with the slots of that cover (some may be free).
    bool cover_fewer() {
        ++stamp;
        int count = 0;
        for (int x = 0; x < columns; ++x) {
            const int w = problem.wanted[x];
            if (seen[w] != stamp) {
                if (count == fewer_colours_max) return false;
                seen[w] = stamp;
                number[w] = std::uint16_t(count);
                reduced.colour[count] = w;
                const colour_value v = value_of(w);
                reduced.value[count][0] = v.red;
                reduced.value[count][1] = v.green;
                reduced.value[count][2] = v.blue;
                reduced.square[count] = std::int64_t(v.red) * v.red +
                                        std::int64_t(v.green) * v.green +
                                        std::int64_t(v.blue) * v.blue;
                reduced.pixels[count] = 0;
                reduced.sum[count][0] = reduced.sum[count][1] = reduced.sum[count][2] = 0;
                reduced.into[count] = count;
                ++count;
            }
            const int k = number[w];
            ++reduced.pixels[k];
            for (int c = 0; c < 3; ++c)
                reduced.sum[k][c] += problem.value[c][x];
        }
        // Giving up colour a for b costs its pixels n (|b|^2 - |a|^2)
        // - 2 (b - a) . (the sum of their values): the difference of what
        // each colour costs them, less their own squares.
        const auto shown_as = [&](int k, int a) {
            const std::int64_t *v = reduced.value[k];
            return std::int64_t(reduced.pixels[a]) * reduced.square[k] -
                   2 * (v[0] * reduced.sum[a][0] + v[1] * reduced.sum[a][1] +
                        v[2] * reduced.sum[a][2]);
        };
        const auto find_nearest = [&](int a) {
            std::int64_t best = INT64_MAX;
            int at = a;
            for (int k = 0; k < count; ++k) {
                if (k == a || reduced.into[k] != k) continue;
                const std::int64_t e = shown_as(k, a);
                if (e < best) {
                    best = e;
                    at = k;
                }
            }
            reduced.nearest[a] = at;
            reduced.loss[a] = best - shown_as(a, a);
        };
        for (int k = 0; k < count; ++k)
            find_nearest(k);
        const int free_count = free_slot_count();
        int left = count, tries_left = plan.fewer_tries;
        for (;;) {
            if (left <= free_count + 1) {
                for (int x = 0; x < columns; ++x) {
                    int k = number[problem.wanted[x]];
                    while (reduced.into[k] != k)
                        k = reduced.into[k];
                    reduced.target[x] = std::uint16_t(reduced.colour[k]);
                }
                if (cover_exactly(reduced.target, 1, plan.fewer_budget)) return true;
                if (refused_first < 0 && --tries_left == 0) return false;
                // (cover_exactly numbered the colours of the targets anew.)
                ++stamp;
                for (int k = 0; k < count; ++k) {
                    seen[reduced.colour[k]] = stamp;
                    number[reduced.colour[k]] = std::uint16_t(k);
                }
            }
            // Among the colours of the runs that refused the cover, if any.
            constexpr int words = (fewer_colours_max + 63) / 64;
            std::uint64_t in_refused[words];
            std::fill(in_refused, in_refused + words, ~std::uint64_t(0));
            if (left <= free_count + 1 && refused_first >= 0) {
                std::fill(in_refused, in_refused + words, 0);
                for (int x = geometry.run_start[refused_first];
                     x < geometry.run_start[refused_last + 1]; ++x) {
                    int k = number[problem.wanted[x]];
                    while (reduced.into[k] != k)
                        k = reduced.into[k];
                    in_refused[k / 64] |= std::uint64_t(1) << k % 64;
                }
            }
            int cheapest = -1;
            for (int k = 0; k < count; ++k)
                if (reduced.into[k] == k && (in_refused[k / 64] >> k % 64 & 1) != 0 &&
                    (cheapest < 0 || reduced.loss[k] < reduced.loss[cheapest]))
                    cheapest = k;
            const int into = reduced.nearest[cheapest];
            reduced.into[cheapest] = into;
            reduced.pixels[into] += reduced.pixels[cheapest];
            for (int c = 0; c < 3; ++c)
                reduced.sum[into][c] += reduced.sum[cheapest][c];
            --left;
            if (left < 2) return false;
            for (int k = 0; k < count; ++k)
                if (reduced.into[k] == k && (k == into || reduced.nearest[k] == cheapest))
                    find_nearest(k);
        }
    }

    // Column x's best and second slots, from its 16 slots' costs, that of
    // index changed now cost.
    static_assert(column_costs == indices);
    void update_column(int x, int changed, std::uint32_t cost) {
        const int two = kernels.best_two(search.shown_cost[x], changed, cost);
        search.shown_cost[x][changed] = cost;
        const int best = two & 15, second = two >> 4;
        search.best[x] = search.shown_cost[x][best];
        search.second[x] = search.shown_cost[x][second];
        search.best_slot[x] = geometry.active[x][best];
        search.second_slot[x] = geometry.active[x][second];
    }

    // Column x after slot s took a new colour, of cost e there: only where s
    // was the best or the second are the 16 slots' costs looked at again.
    void update_column_for(int x, int s, std::uint32_t e) {
        if (search.best_slot[x] == s || search.second_slot[x] == s)
            return update_column(x, s % indices, e);
        search.shown_cost[x][s % indices] = e;
        if (e < search.best[x]) {
            search.second[x] = search.best[x];
            search.second_slot[x] = search.best_slot[x];
            search.best[x] = e;
            search.best_slot[x] = s;
        } else if (e < search.second[x]) {
            search.second[x] = e;
            search.second_slot[x] = s;
        }
    }

    // The columns' costs with slot s showing colour, over its columns (those
    // another slot shows exactly, of cost 0 in other, stay 0): the work of
    // the search.
    std::uint32_t total_with(int s, int colour) const {
        const int first = geometry.start[s];
        return kernels.nearer_total(squares_of(colour, first), search.other + first,
                                    geometry.end[s] - first);
    }

    colour_value value_of(int colour) const {
        return {d.value[colour >> 8], d.value[colour >> 4 & 15], d.value[colour & 15]};
    }

    // The squares of the colour's components less the line's samples, from
    // column first.
    colour_squares squares_of(int colour, int first) const {
        return {problem.square[0][colour >> 8] + first, problem.square[1][colour >> 4 & 15] + first,
                problem.square[2][colour & 15] + first};
    }

    // The line's samples from column first.
    column_samples samples_from(int first) const {
        return {problem.value[0] + first, problem.value[1] + first, problem.value[2] + first};
    }

    // The colour for slot s, its columns' costs without it in other.
    int choose_colour(int s) {
        // The colours wanted most, by what they would bring their own columns.
        int distinct = 0;
        for (int x = geometry.start[s]; x < geometry.end[s]; ++x) {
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
        std::uint32_t sum[3];
        const int first = geometry.start[s];
        const std::uint32_t served =
            kernels.served_sums(samples_from(first), squares_of(chosen, first),
                                search.other + first, geometry.end[s] - first, sum);
        if (served > 0) {
            int level[3];
            for (int k = 0; k < 3; ++k)
                level[k] = d.nearest[(sum[k] + served / 2) / served];
            consider(colour_id(level[0], level[1], level[2]));
        }
        return chosen;
    }

    void set_others(int s) {
        const column_best columns = columns_from(0);
        for (int x = geometry.start[s]; x < geometry.end[s]; ++x)
            search.other[x] = cost_without_at(columns, x, s);
    }

    // Slot s given colour, whose cost at each column is costs[x] where
    // costs is not null (a slot's, counted already).
    void set_colour(int s, int colour, const std::uint32_t *costs = nullptr) {
        if (search.colour[s] == colour) return;
        search.colour[s] = colour;
        search.to_choose |= geometry.meets[s];
        for (int x = geometry.start[s]; x < geometry.end[s]; ++x)
            update_column_for(x, s, costs != nullptr ? costs[x] : cost(x, colour));
    }

    // Step 2 where no exact cover is found: from the slots as they are
    // (free ones -1), each chosen in turn, then again while that helps.
    void choose_nearest() {
        search.to_choose = ~std::uint64_t(0);
        for (int x = 0; x < columns; ++x) {
            for (int c = 1; c < indices; ++c)
                search.shown_cost[x][c] = cost(x, search.colour[geometry.active[x][c]]);
            update_column(x, 0, cost(x, search.colour[geometry.active[x][0]]));
        }
        for (int k = 0; k < slots; ++k) {
            const int s = geometry.order[k];
            if (search.fixed[s]) continue;
            set_others(s);
            set_colour(s, choose_colour(s));
        }
        turn_slots();
        for (int round = 0; round < plan.exchanges; ++round) {
            if (!exchange_pass()) break;
            turn_slots();
        }
        const int moves = anneal_moves();
        if (moves > 0) {
            anneal(moves);
            turn_slots();
            if (exchange_pass()) turn_slots();
        }
    }

    // Each slot chosen again, in turns, while that changes any.  A slot
    // whose last choice kept its colour would keep it again while no slot
    // showing in its columns changes: it is passed over until one does.
    void turn_slots() {
        for (int turn = 0; turn < plan.turns && search.to_choose != 0; ++turn) {
            for (int k = 0; k < slots; ++k) {
                const int s = geometry.order[k];
                const std::uint64_t bit = std::uint64_t(1) << s;
                if ((search.to_choose & bit) == 0) continue;
                if (search.fixed[s]) {
                    search.to_choose &= ~bit;
                    continue;
                }
                set_others(s);
                const int colour = choose_colour(s);
                if (colour == search.colour[s]) search.to_choose &= ~bit;
                set_colour(s, colour);
            }
        }
    }

    // Over columns first to last, where slot from shows and slot to does
    // not: the change in the line's cost were from to show to's colour.
    std::int32_t moved_change(int from, int to, int first, int last) const {
        if (first >= last) return 0;
        return std::int32_t(kernels.lesser_change(columns_from(first), from,
                                                  search.slot_cost[to] + first, last - first));
    }

    // The columns' best two from column first.
    column_best columns_from(int first) const {
        return {search.best + first, search.second + first, search.best_slot + first};
    }

    // The change in the line's cost were slots s and t to exchange their
    // colours: only the columns where one of them shows change.
    std::int32_t exchange_change(int s, int t) const {
        const slot_geometry &g = geometry;
        return moved_change(s, t, g.start[s], std::min(g.end[s], g.start[t])) +
               moved_change(s, t, std::max(g.start[s], g.end[t]), g.end[s]) +
               moved_change(t, s, g.start[t], std::min(g.end[t], g.start[s])) +
               moved_change(t, s, std::max(g.start[t], g.end[s]), g.end[t]);
    }

    // Every pair of slots, their colours exchanged where that brings the
    // line nearer: a colour moves to columns where no one slot's choice
    // could take it, the other's taking its place.  True where any was.
    bool exchange_pass() {
        set_all_costs();
        bool exchanged = false;
        for (int s = 0; s < slots; ++s) {
            if (search.fixed[s]) continue;
            for (int t = s + 1; t < slots; ++t) {
                if (search.fixed[t] || search.colour[s] == search.colour[t] ||
                    exchange_change(s, t) >= 0)
                    continue;
                exchange(s, t);
                exchanged = true;
            }
        }
        return exchanged;
    }

    // What the exchanges and the annealing count from: every free slot's
    // cost at every column.
    void set_all_costs() {
        for (int s = 0; s < slots; ++s)
            if (!search.fixed[s]) set_slot_cost(s, search.colour[s]);
    }

    // Slots s and t's colours exchanged, and the costs counted from them.
    void exchange(int s, int t) {
        const int colour = search.colour[s];
        set_colour(s, search.colour[t], search.slot_cost[t]);
        set_colour(t, colour, search.slot_cost[s]);
        std::swap_ranges(search.slot_cost[s], search.slot_cost[s] + columns, search.slot_cost[t]);
    }

    // Slot s given colour, its costs counted first.
    void move_colour(int s, int colour) {
        set_slot_cost(s, colour);
        set_colour(s, colour, search.slot_cost[s]);
    }

    // Every column's cost of slot s's colour.
    void set_slot_cost(int s, int colour) {
        kernels.distances(squares_of(colour, 0), columns, search.slot_cost[s]);
    }

    // The change in the cost of slot s's columns were it to show colour.
    std::int32_t change_over(int s, int colour) const {
        const int first = geometry.start[s], last = geometry.end[s];
        return std::int32_t(
            kernels.nearer_change(squares_of(colour, first), columns_from(first), s, last - first));
    }

    // The annealing: from the slots as they are, moves at random (a slot
    // given the colour a column of it wants, the worst served of a few
    // columns drawn; a slot's component moved one level; two slots'
    // colours exchanged), each taken where it brings the line nearer, and
    // where it takes it farther by less than the temperature with the odds
    // of that margin; the temperature halves over each tenth of the moves.
    // The nearest slots met are kept.  Integers throughout, so every
    // processor makes the same moves.
    void anneal(int moves) {
        int free_list[slots], free_count = 0;
        for (int s = 0; s < slots; ++s)
            if (!search.fixed[s]) free_list[free_count++] = s;
        if (free_count < 2) return;
        set_all_costs();
        std::int64_t current = 0;
        for (int x = 0; x < columns; ++x)
            current += search.best[x];
        std::int64_t lowest = current;
        int lowest_colour[slots];
        std::copy(search.colour, search.colour + slots, lowest_colour);
        const slot_geometry &g = geometry;
        for (int k = 0; k < moves; ++k) {
            const std::uint32_t temperature =
                (anneal_heat >> (std::int64_t(k) * anneal_halvings / moves)) + 1;
            const std::uint32_t r = anneal_random();
            const int s = free_list[(r >> 8) % std::uint32_t(free_count)];
            const int kind = int(r & 7);
            std::int32_t change;
            int colour = -1, t = -1;
            if (kind >= 6) {
                t = free_list[anneal_random() % std::uint32_t(free_count)];
                if (t == s || search.colour[s] == search.colour[t]) continue;
                change = exchange_change(s, t);
            } else {
                colour = search.colour[s];
                if (kind < 3) {
                    const std::uint32_t width = std::uint32_t(g.end[s] - g.start[s]);
                    int x = g.start[s] + int(anneal_random() % width);
                    for (int draw = 1; draw < anneal_draws; ++draw) {
                        const int y = g.start[s] + int(anneal_random() % width);
                        if (excess_at(y) > excess_at(x)) x = y;
                    }
                    colour = problem.wanted[x];
                } else {
                    const std::uint32_t q = anneal_random();
                    const int shift = 4 * int(q % 3);
                    const int level = (colour >> shift & 15) + ((q >> 8 & 1) != 0 ? 1 : -1);
                    if (level < 0 || level >= d.levels) continue;
                    colour = (colour & ~(15 << shift)) | level << shift;
                }
                if (colour == search.colour[s]) continue;
                change = change_over(s, colour);
            }
            if (change > 0 && anneal_random() % temperature <= std::uint32_t(change)) continue;
            if (t >= 0) {
                exchange(s, t);
            } else {
                move_colour(s, colour);
            }
            current += change;
            if (current < lowest) {
                lowest = current;
                std::copy(search.colour, search.colour + slots, lowest_colour);
            }
        }
        for (int k = 0; k < free_count; ++k)
            set_colour(free_list[k], lowest_colour[free_list[k]]);
    }

    std::uint32_t anneal_random() { return next_random(anneal_state); }

    // Column x's error above its own colour's, as the slots show it now.
    std::uint32_t excess_at(int x) const { return search.best[x] - problem.wanted_cost[x]; }

    // The moves the line's annealing is given (0: none).
    int anneal_moves() const {
        const int rate = plan.anneal_rate[d.levels == 16 ? 2 : search.fixed[0] ? 1 : 0];
        if (rate == 0) return 0;
        std::int64_t excess = 0;
        for (int x = 0; x < columns; ++x)
            excess += excess_at(x);
        const std::int64_t moves =
            std::min<std::int64_t>(excess * rate / anneal_rate_unit, plan.anneal_moves_most);
        return moves < anneal_moves_least ? 0 : int(moves);
    }

    // Step 1: the colours the line wants, each pixel's nearest or, with the
    // error diffused into the line (incoming, null where not dithered),
    // those that diffusion along it would choose.
    void want(const std::uint8_t *row, const int (*incoming)[3]) {
        int carry[3] = {};
        for (int x = 0; x < columns; ++x) {
            int level[3];
            for (int k = 0; k < 3; ++k) {
                if (incoming == nullptr) {
                    problem.value[k][x] = row[3 * x + k];
                    level[k] = d.nearest[row[3 * x + k]];
                    continue;
                }
                const int v = clamp_sample(row[3 * x + k] * 16 + incoming[x][k] + carry[k]);
                level[k] = d.nearest[(v + 8) / 16];
                carry[k] = (v - d.value[level[k]] * 16) * 7 / 16;
                problem.value[k][x] = d.value[level[k]];
            }
            problem.wanted[x] = std::uint16_t(colour_id(level[0], level[1], level[2]));
        }
        for (int k = 0; k < 3; ++k)
            for (int level = 0; level < d.levels; ++level)
                for (int x = 0; x < columns; ++x) {
                    const std::int32_t difference = problem.value[k][x] - d.value[level];
                    problem.square[k][level][x] = std::uint32_t(difference * difference);
                }
        for (int x = 0; x < columns; ++x)
            problem.wanted_cost[x] = cost(x, problem.wanted[x]);
    }

    // True where the slots show every column its wanted colour (the free
    // slots left over black).  own_colours: the colours wanted are the
    // image's line's own, of the depth, as a picture's that fits are.
    bool cover_wanted(bool own_colours) {
        for (int s = 0; s < slots; ++s)
            search.colour[s] = search.fixed[s] ? 0 : -1;
        const int tries = own_colours ? plan.cover_tries : 1;
        if (!cover_exactly(problem.wanted, tries, plan.cover_budget)) return false;
        for (int s = 0; s < slots; ++s)
            if (search.colour[s] < 0) search.colour[s] = 0;
        return true;
    }

    // Step 2.  fewer: a start from a cover of fewer colours is tried, as
    // for every line not dithered and a dithered one of the depth's own
    // colours: a drawing's line of a few colours more than fit, whose
    // slots chosen one by one from nothing miss colours over whole
    // stretches, the error of which no dithering hides.
    void choose_slots(bool own_colours, bool fewer) {
        if (cover_wanted(own_colours)) return;
        // A start nearer than the colours chosen one by one from nothing,
        // where it is found: the slots of a cover of fewer colours.
        if (fewer && plan.fewer_tries > 0 && cover_fewer()) {
            choose_nearest();
            return;
        }
        for (int s = 0; s < slots; ++s)
            if (!search.fixed[s]) search.colour[s] = -1;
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

// The error diffused into a line and the next, in sixteenths of a level of
// 8 bits, with a column of room at each end.
struct diffusion {
    int error[2][columns + 2][3];
};

// Whether any error was diffused into the line.
bool has_error(const int (*incoming)[3]) {
    for (int x = 0; x < columns; ++x)
        if ((incoming[x][0] | incoming[x][1] | incoming[x][2]) != 0) return true;
    return false;
}

// Whether every sample of the image's line is a level of the depth.
bool of_depth(const depth &d, const std::uint8_t *row) {
    for (int k = 0; k < columns * 3; ++k)
        if (d.value[d.nearest[row[k]]] != row[k]) return false;
    return true;
}

} // namespace

bool encode_picture(const std::uint8_t *pixels, const encode_settings &settings,
                    const kernel_table &kernels, stored_picture &picture) {
    auto *memory = static_cast<encoder *>(std::malloc(sizeof(encoder)));
    auto *diffused = static_cast<diffusion *>(std::calloc(1, sizeof(diffusion)));
    std::memset(&picture, 0, sizeof picture);
    if (memory == nullptr || diffused == nullptr) {
        std::free(memory), std::free(diffused);
        return false;
    }
    depth d;
    make_depth(settings.ste, d);
    encoder &e = *new (memory) encoder{d, kernels, plan_of(settings.effort, settings.dither)};
    for (int s = 0; s < slots; ++s) {
        const int c = s % indices;
        e.search.fixed[s] = !settings.all_entries && (c == 0 || c == indices - 1);
    }

    for (int line = 1; line < picture_height; ++line) {
        const std::uint8_t *row = pixels + std::size_t(line) * columns * 3;
        int(*incoming)[3] = diffused->error[line % 2] + 1;
        int(*below)[3] = diffused->error[(line + 1) % 2] + 1;
        std::memset(diffused->error[(line + 1) % 2], 0, sizeof diffused->error[0]);
        // Steps 1 and 2.  A line of the depth's own colours that error from
        // a line above keeps from fitting (a line above, in a picture that
        // fits, missed) is covered first in its own colours: shown exactly,
        // it passes no error on.
        const bool row_of_depth = of_depth(d, row);
        const bool error_above = settings.dither && has_error(incoming);
        bool own_colours = false;
        if (error_above && row_of_depth) {
            e.want(row, nullptr);
            own_colours = e.cover_wanted(true);
        }
        if (!own_colours) {
            e.want(row, settings.dither ? incoming : nullptr);
            e.choose_slots(row_of_depth && !error_above, !settings.dither || row_of_depth);
        }
        const bool diffuse = settings.dither && !own_colours;
        for (int s = 0; s < slots; ++s)
            picture.palettes[(line - 1) * slots + s] =
                palette_word(e.search.colour[s], settings.ste);

        // Step 3, with the values of the 16 colours each run of columns shows.
        int carry[3] = {};
        std::uint16_t *words = picture.screen + line * words_per_line;
        std::int32_t run_values[3][indices];
        int run = 0;
        for (int x = 0; x < columns; ++x) {
            if (x == geometry.run_start[run]) {
                for (int c = 0; c < indices; ++c) {
                    const int colour = e.search.colour[geometry.run_active[run][c]];
                    run_values[0][c] = d.value[colour >> 8];
                    run_values[1][c] = d.value[colour >> 4 & 15];
                    run_values[2][c] = d.value[colour & 15];
                }
                ++run;
            }
            int v16[3], sample[3];
            for (int k = 0; k < 3; ++k) {
                v16[k] = diffuse ? clamp_sample(row[3 * x + k] * 16 + incoming[x][k] + carry[k])
                                 : row[3 * x + k] * 16;
                sample[k] = (v16[k] + 8) / 16;
            }
            const int chosen = kernels.nearest_of(run_values, {sample[0], sample[1], sample[2]});
            const int colour = e.search.colour[geometry.active[x][chosen]];
            if (diffuse) {
                const int shown[3] = {d.value[colour >> 8], d.value[colour >> 4 & 15],
                                      d.value[colour & 15]};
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
    std::free(memory), std::free(diffused);
    return true;
}
