/*
 * Places chart rectangles in a square by keeping a list of free rectangles, which may overlap, and
 * giving each chart the best-scoring one. pack_charts_maxrects runs a fixed series of attempts and
 * returns the first that succeeds. An attempt, pack_charts_with_rule, takes the charts in the
 * given order, scores each fitting free rectangle in both orientations, and then lets
 * split_free_list cut the chosen area out of the list. Nothing is carried from one attempt to the
 * next, and a chart once placed is not moved.
 */
#include "plexa-core/uv/chart_packing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "plexa-core/determinism.hpp"

namespace plexa {

namespace {

struct Rect {
    double x, y, w, h;
};

// True when the two share no area. Rectangles that merely touch, or overlap by up to 1e-9, count
// as missing each other, so rounding does not split a neighbour.
bool misses(const Rect& r, const Rect& g) {
    return r.x >= g.x + g.w - 1e-9 || r.x + r.w <= g.x + 1e-9 || r.y >= g.y + g.h - 1e-9 || r.y + r.h <= g.y + 1e-9;
}

bool within(const Rect& a, const Rect& o) {
    return o.x - 1e-9 <= a.x && o.y - 1e-9 <= a.y && a.x + a.w <= o.x + o.w + 1e-9 && a.y + a.h <= o.y + o.h + 1e-9;
}

// Length shared by two intervals, negative when there is a gap between them.
double overlap(double a0, double a1, double b0, double b1) { return std::fmin(a1, b1) - std::fmax(a0, b0); }

double contact_length(const Rect& c, const std::vector<Rect>& placed, double side) {
    double len = 0.0;
    // The two opposite walls are joined by "or", so a chart that spans the whole square counts its
    // height once, not twice.
    if (c.x < 1e-6 || std::fabs(c.x + c.w - side) < 1e-6) len += c.h;
    if (c.y < 1e-6 || std::fabs(c.y + c.h - side) < 1e-6) len += c.w;
    for (const Rect& p : placed) {
        if (std::fabs(p.x - (c.x + c.w)) < 1e-5 || std::fabs(p.x + p.w - c.x) < 1e-5) {
            const double o = overlap(p.y, p.y + p.h, c.y, c.y + c.h);
            if (o > 0) len += o;
        }
        if (std::fabs(p.y - (c.y + c.h)) < 1e-5 || std::fabs(p.y + p.h - c.y) < 1e-5) {
            const double o = overlap(p.x, p.x + p.w, c.x, c.x + c.w);
            if (o > 0) len += o;
        }
    }
    return len;
}

// Free list after placing `r`: rectangles it misses stay, the others give way to their pieces
// beside, above and below it; then the thin ones and every one inside another are dropped.
// The rectangles kept from the last prune were already tested against each other, so only the
// pairs that involve a new piece are tested again (same result as testing every pair).
void split_free_list(std::vector<Rect>& free, std::vector<char>& fresh, const Rect& r) {
    std::vector<Rect> next;
    std::vector<char> next_fresh;
    next.reserve(free.size() + 4);
    for (std::size_t i = 0; i < free.size(); ++i) {
        const Rect& g = free[i];
        if (misses(r, g)) {
            next.push_back(g);
            next_fresh.push_back(0);
            continue;
        }
        const auto piece = [&](Rect p) {
            next.push_back(p);
            next_fresh.push_back(1);
        };
        // Pieces keep the full height or width of g and so overlap each other. Placing 4 by 3 in
        // the corner of a 10 by 10 square leaves 6 by 10 beside it and 10 by 7 above it. This lets
        // a later chart use the longest free stretch in either direction.
        if (r.x > g.x + 1e-9) piece({g.x, g.y, r.x - g.x, g.h});
        if (g.x + g.w - 1e-9 > r.x + r.w) piece({r.x + r.w, g.y, g.x + g.w - r.x - r.w, g.h});
        if (g.y + 1e-9 < r.y) piece({g.x, g.y, g.w, r.y - g.y});
        if (g.y + g.h - 1e-9 > r.y + r.h) piece({g.x, r.y + r.h, g.w, g.y + g.h - r.y - r.h});
    }
    std::vector<std::size_t> fresh_at;
    for (std::size_t i = 0; i < next.size(); ++i)
        if (next_fresh[i]) fresh_at.push_back(i);
    free.clear();
    fresh.clear();
    for (std::size_t i = 0; i < next.size(); ++i) {
        const Rect& a = next[i];
        if (a.w < 1e-6 || a.h < 1e-6) continue;
        bool inside = false;
        if (next_fresh[i]) {
            for (std::size_t j = 0; j < next.size() && !inside; ++j) inside = j != i && within(a, next[j]);
        } else {
            for (std::size_t j : fresh_at)
                if (within(a, next[j])) {
                    inside = true;
                    break;
                }
        }
        if (inside) continue;
        free.push_back(a);
        fresh.push_back(next_fresh[i]);
    }
}

// Lower is better, and secondary decides when the primaries are equal within 1e-9.
struct Score {
    double primary, secondary;
};

Score score(PackRule rule, const Rect& f, double pw, double ph, double grown_area, const std::vector<Rect>& placed,
            double side) {
    // Leftover width and height. A 4 by 5 chart in a 10 by 6 free rectangle leaves 6 and 1, so the
    // short-side rule scores {1, 6}, the long-side rule {6, 1} and the area rule {60 - 20, 1}.
    const double lx = f.w - pw, ly = f.h - ph;
    switch (rule) {
    case PackRule::BestShortSideFit: return {std::min(lx, ly), std::max(lx, ly)};
    case PackRule::BestLongSideFit: return {std::max(lx, ly), std::min(lx, ly)};
    case PackRule::BestAreaFit: return {f.w * f.h - grown_area, std::min(lx, ly)};
    case PackRule::BottomLeft: return {f.y + ph, f.x};
    // Negated because the lowest score wins and more contact is wanted.
    case PackRule::ContactPoint: return {-contact_length({f.x, f.y, pw, ph}, placed, side), std::min(lx, ly)};
    }
    return {0.0, 0.0};
}

// Knuth's MMIX linear congruential generator.
struct Mmix {
    std::uint64_t state;
    std::size_t draw(std::size_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // n must not be 0. The upper 31 bits are used because the low bits of a generator modulo
        // 2^64 repeat after short periods.
        return static_cast<std::size_t>((state >> 33) % n);
    }
};

} // namespace

// Gives chart indices sorted by falling key, then falling tie. The stable sort leaves full ties in
// input order, which keeps the packing repeatable. A value of which outside 0 to 4 selects the
// aspect ratio.
std::vector<std::size_t> chart_order(std::span<const ChartSize> sizes, int which) {
    struct Keys {
        double key, tie;
    };
    std::vector<Keys> keys(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double w = sizes[i].first, h = sizes[i].second;
        const double area = w * h, longer = std::max(w, h), shorter = std::min(w, h);
        switch (which) {
        case 0: keys[i] = {longer, area}; break;
        case 1: keys[i] = {area, 0.0}; break;
        case 2: keys[i] = {w + h, 0.0}; break;
        case 3: keys[i] = {std::fabs(w - h), area}; break;
        case 4: keys[i] = {shorter, longer}; break;
        default: keys[i] = {longer / std::max(shorter, 1e-6), area}; break;
        }
    }
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // b stands before a to sort from large to small, so the hard-to-place charts come first.
        const int c = total_order_compare(keys[b].key, keys[a].key);
        return c != 0 ? c < 0 : total_order_less(keys[b].tie, keys[a].tie);
    });
    return order;
}

std::optional<std::vector<ChartPlacement>> pack_charts_with_rule(std::span<const ChartSize> sizes,
                                                                 std::span<const std::size_t> order, PackRule rule,
                                                                 double side, double margin) {
    std::vector<Rect> free = {{0.0, 0.0, side, side}};
    std::vector<char> fresh = {1};
    std::vector<Rect> placed;
    std::vector<ChartPlacement> out(sizes.size());
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (std::size_t c : order) {
        // Each chart is grown by the margin and later set half a margin in. With margin 2, a 4 by
        // 3 chart takes 6 by 5 and, placed at the origin, starts at (1, 1). Neighbours end up at
        // least 2 apart and 1 away from the square's edge.
        const double w = sizes[c].first + margin, h = sizes[c].second + margin;
        const double grown_area = w * h;
        Score best{inf, inf};
        const Rect* at = nullptr;
        bool turned = false;
        const auto consider = [&](const Rect& f, double pw, double ph, bool turn) {
            const Score s = score(rule, f, pw, ph, grown_area, placed, side);
            // A full tie keeps the earlier candidate, so the order of the free list and trying the
            // unturned chart first both affect the result.
            if (s.primary < best.primary - 1e-9 ||
                (std::fabs(s.primary - best.primary) <= 1e-9 && s.secondary < best.secondary)) {
                best = s;
                at = &f;
                turned = turn;
            }
        };
        for (const Rect& f : free) {
            if (w <= f.w + 1e-9 && h <= f.h + 1e-9) consider(f, w, h, false);
            if (h <= f.w + 1e-9 && w <= f.h + 1e-9) consider(f, h, w, true);
        }
        // One chart without a place ends the attempt, as there is no backtracking.
        if (!at) return std::nullopt;
        out[c] = {at->x + margin / 2, at->y + margin / 2, static_cast<std::uint8_t>(turned ? 1 : 0)};
        // Copied out of the free list because at points into it, and split_free_list rebuilds that
        // list.
        const Rect r = {at->x, at->y, turned ? h : w, turned ? w : h};
        // Recorded for the contact rule alone, the one rule whose score reads placed.
        if (rule == PackRule::ContactPoint) placed.push_back(r);
        split_free_list(free, fresh, r);
    }
    return out;
}

std::optional<std::vector<ChartPlacement>> pack_charts_maxrects(std::span<const ChartSize> sizes, double side,
                                                                double margin) {
    const std::size_t n = sizes.size();
    std::vector<std::size_t> orders[6];
    for (int o = 0; o < 6; ++o) orders[o] = chart_order(sizes, o);
    // Up to 24 attempts with the four rules whose score needs no look at the charts already
    // placed. An empty input succeeds at once with an empty result.
    for (int o = 0; o < 6; ++o)
        for (int rule = 0; rule < 4; ++rule)
            if (auto p = pack_charts_with_rule(sizes, orders[o], static_cast<PackRule>(rule), side, margin)) return p;
    // The contact rule compares each candidate with each placed chart, so its cost climbs quickly
    // with n; larger inputs stop here.
    if (n > 36) return std::nullopt;
    for (int o : {1, 0, 2})
        if (auto p = pack_charts_with_rule(sizes, orders[o], PackRule::ContactPoint, side, margin)) return p;
    if (n < 4 || n > 28) return std::nullopt;
    std::vector<std::size_t> order = orders[1];
    Mmix rng{static_cast<std::uint64_t>(n) ^ 11400714819323198485ull};
    for (int draws = 0; draws < 21; ++draws) {
        const std::size_t i = rng.draw(n), j = rng.draw(n);
        // An equal pair would change nothing, yet it uses up one of the 21 draws.
        if (i == j) continue;
        std::swap(order[i], order[j]);
        if (auto p = pack_charts_with_rule(sizes, order, PackRule::BestShortSideFit, side, margin)) return p;
        if (auto p = pack_charts_with_rule(sizes, order, PackRule::BestAreaFit, side, margin)) return p;
        // Undoes the swap, so each draw tries an order one exchange away from the by-area order
        // instead of drifting from it.
        std::swap(order[i], order[j]);
    }
    return std::nullopt;
}

} // namespace plexa
