#include "plexa-core/boolean/near_filter.hpp"

#include <algorithm>
#include <cmath>

namespace plexa {

namespace {

// The splitting pass's candidate slack, which also widens the far test's box.
constexpr double range_eps = 1e-5;
constexpr std::uint32_t max_cells_per_axis = 1024;
constexpr std::uint64_t max_cells = std::uint64_t{1} << 24;

struct Grid {
    Vec3 origin{};
    double inv_cell = 0.0;
    std::array<std::uint32_t, 3> dims{1, 1, 1};

    // Monotone in x, so a point inside two ranges lies in a cell of both; NaN goes to cell 0.
    std::uint32_t cell(double x, int k) const {
        double c = (x - origin[k]) * inv_cell;
        c = c > 0.0 ? c : 0.0;
        const double last = static_cast<double>(dims[k] - 1);
        c = c < last ? c : last;
        return static_cast<std::uint32_t>(c);
    }
    std::uint64_t total() const { return std::uint64_t{dims[0]} * dims[1] * dims[2]; }
};

// The cells a triangle's box covers once widened by the candidate slack.
struct Range {
    std::uint16_t lo[3], hi[3];
};

struct Marked {
    std::vector<std::uint32_t> index;  // triangles that passed the far test
    std::vector<Range> range;
    std::vector<std::uint64_t> bits;   // cells they cover
    std::uint64_t work = 0;            // cells marked
};

// Cells of about twice the triangles' size (the geometric mean of both operands'), within the
// overlap of the two boxes.
bool choose_grid(const OperandTriangles& a, const OperandTriangles& b, double scale, Grid& g) {
    Vec3 lo, hi;
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmax(a.box_min[k], b.box_min[k]) - 2 * range_eps;
        hi[k] = std::fmin(a.box_max[k], b.box_max[k]) + 2 * range_eps;
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]) || !(hi[k] >= lo[k])) return false;
    }
    const Vec3 ext = hi - lo;
    double h = 2.0 * std::sqrt(a.mean_extent * b.mean_extent);
    if (!(h > 0.0) || !std::isfinite(h)) h = std::max({ext[0], ext[1], ext[2]}) / 64.0;
    if (!(h > 0.0)) return false;
    h *= scale;
    for (;; h *= 2.0) {
        for (int k = 0; k < 3; ++k) {
            const double cells = std::ceil(ext[k] / h);
            g.dims[k] = cells >= max_cells_per_axis ? max_cells_per_axis
                                                    : std::max<std::uint32_t>(1, static_cast<std::uint32_t>(cells));
        }
        if (g.total() <= max_cells) break;
    }
    g.origin = lo;
    g.inv_cell = 1.0 / h;
    return true;
}

// Per vertex: which sides of the other operand's widened box it lies beyond (bit k: below on
// axis k, bit 3 + k: above; a NaN coordinate counts as both, since the triangle's box skips it),
// and the cells of its coordinates less and plus the slack.
struct VertexCells {
    std::uint16_t lo[3], hi[3];
    std::uint8_t beyond;
};

void vertex_cells(std::span<const Vec3> P, const OperandTriangles& other, const Grid& g, std::vector<VertexCells>& out) {
    Vec3 rmin = other.box_min, rmax = other.box_max;
    for (int k = 0; k < 3; ++k) {
        rmin[k] -= range_eps;
        rmax[k] += range_eps;
    }
    out.resize(P.size());
    for (std::size_t v = 0; v < P.size(); ++v) {
        VertexCells& c = out[v];
        std::uint8_t beyond = 0;
        for (int k = 0; k < 3; ++k) {
            const double x = P[v][k];
            if (!(x >= rmin[k])) beyond |= std::uint8_t(1u << k);
            if (!(x <= rmax[k])) beyond |= std::uint8_t(8u << k);
            c.lo[k] = static_cast<std::uint16_t>(g.cell(x - range_eps, k));
            c.hi[k] = static_cast<std::uint16_t>(g.cell(x + range_eps, k));
        }
        c.beyond = beyond;
    }
}

// The far test of every triangle (its box misses the other operand's widened box exactly when
// all three corners lie beyond one of its sides); the others' cells are marked. False when the
// marks cost more than `budget` cells (the grid is too fine for some triangles).
bool sort_and_mark(const OperandTriangles& own, const std::vector<VertexCells>& cells, const Grid& g,
                   std::uint64_t budget, NearSplit& split, Marked& m) {
    const auto n = static_cast<std::uint32_t>(own.tri.size());
    split.state.assign(n, NearState::Far);
    split.near.clear();
    m.index.clear();
    m.range.clear();
    m.bits.assign((g.total() + 63) / 64, 0);
    m.work = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const VertexCells& a = cells[own.tri[i][0]];
        const VertexCells& b = cells[own.tri[i][1]];
        const VertexCells& c = cells[own.tri[i][2]];
        if (a.beyond & b.beyond & c.beyond) continue;
        split.state[i] = NearState::Apart;
        Range r;
        for (int k = 0; k < 3; ++k) {
            r.lo[k] = std::min(a.lo[k], std::min(b.lo[k], c.lo[k]));
            r.hi[k] = std::max(a.hi[k], std::max(b.hi[k], c.hi[k]));
        }
        m.index.push_back(i);
        m.range.push_back(r);
        m.work += std::uint64_t{r.hi[0] - r.lo[0] + 1u} * (r.hi[1] - r.lo[1] + 1u) * (r.hi[2] - r.lo[2] + 1u);
        if (m.work > budget) return false;
        for (std::uint32_t z = r.lo[2]; z <= r.hi[2]; ++z)
            for (std::uint32_t y = r.lo[1]; y <= r.hi[1]; ++y) {
                const std::uint64_t row = (std::uint64_t{z} * g.dims[1] + y) * g.dims[0];
                for (std::uint32_t x = r.lo[0]; x <= r.hi[0]; ++x) {
                    const std::uint64_t cell = row + x;
                    m.bits[cell >> 6] |= std::uint64_t{1} << (cell & 63);
                }
            }
    }
    return true;
}

bool meets_marks(const Grid& g, const Range& r, const std::vector<std::uint64_t>& bits) {
    for (std::uint32_t z = r.lo[2]; z <= r.hi[2]; ++z)
        for (std::uint32_t y = r.lo[1]; y <= r.hi[1]; ++y) {
            const std::uint64_t row = (std::uint64_t{z} * g.dims[1] + y) * g.dims[0];
            for (std::uint32_t x = r.lo[0]; x <= r.hi[0]; ++x) {
                const std::uint64_t cell = row + x;
                if (bits[cell >> 6] >> (cell & 63) & 1) return true;
            }
        }
    return false;
}

} // namespace

void split_near_triangles(const OperandTriangles& a, std::span<const Vec3> pa, const OperandTriangles& b,
                          std::span<const Vec3> pb, NearSplit& near_a, NearSplit& near_b) {
    Marked ma, mb;
    std::vector<VertexCells> ca, cb;
    Grid g;
    bool grid = choose_grid(a, b, 1.0, g);
    // A few marks per triangle: a grid much finer than some operand's triangles is coarsened.
    for (double scale = 2.0; grid; scale *= 4.0) {
        vertex_cells(pa, b, g, ca);
        vertex_cells(pb, a, g, cb);
        const std::uint64_t budget_a = 16 * std::uint64_t{a.tri.size()} + g.total();
        const std::uint64_t budget_b = 16 * std::uint64_t{b.tri.size()} + g.total();
        if (sort_and_mark(a, ca, g, budget_a, near_a, ma) && sort_and_mark(b, cb, g, budget_b, near_b, mb)) break;
        grid = scale < 1e6 && choose_grid(a, b, scale, g);
    }
    if (!grid) {
        // Without a grid every triangle that passes the far test may have candidates.
        const Grid one;
        vertex_cells(pa, b, one, ca);
        vertex_cells(pb, a, one, cb);
        sort_and_mark(a, ca, one, ~std::uint64_t{0}, near_a, ma);
        sort_and_mark(b, cb, one, ~std::uint64_t{0}, near_b, mb);
    }
    // A candidate of one operand's triangle meets that triangle's box, so it passed the far test
    // too: when one side has none, no triangle has a candidate.
    if (ma.index.empty() || mb.index.empty()) return;
    for (auto [split, m, other] : {std::tuple{&near_a, &ma, &mb}, std::tuple{&near_b, &mb, &ma}})
        for (std::size_t i = 0; i < m->index.size(); ++i)
            if (!grid || meets_marks(g, m->range[i], other->bits)) {
                split->state[m->index[i]] = NearState::Near;
                split->near.push_back(m->index[i]);
            }
}

} // namespace plexa
