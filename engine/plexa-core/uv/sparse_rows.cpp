/*
 * Assembles a sparse matrix row by row, compresses it, and solves M x = b on it by conjugate
 * gradient with a diagonal preconditioner. A builder merges entries by column, compress() turns
 * them into sorted rows, and the solver reads the matrix only through the two product wrappers.
 * The grouping of every sum is part of the result: a different unroll width or lane order changes
 * the low bits. No sizes are checked here, so vectors must already have the lengths the matrix
 * implies.
 */
#include "plexa-core/uv/sparse_rows.hpp"

#include <algorithm>
#include <cmath>

namespace plexa {

namespace {

// Sums below run in fixed orders, only not as one running sum: a row's entries alternate between
// two partial sums, and long dot products spread over four lanes by index (i mod 4). The lanes
// are added in one fixed order, so every run and machine gives the same bits, without the
// latency chain of a single accumulator.
inline double row_product(const std::uint32_t* cols, const double* vals, const double* xs, std::size_t k,
                          std::size_t end) {
    double even = 0.0, odd = 0.0;
    for (; k + 1 < end; k += 2) {
        even += vals[k] * xs[cols[k]];
        odd += vals[k + 1] * xs[cols[k + 1]];
    }
    // An odd count leaves one entry for the even sum: of 5 entries, 0, 2 and 4 go to even, 1 and 3
    // to odd.
    if (k < end) even += vals[k] * xs[cols[k]];
    return even + odd;
}

// One body serves both products; without the dot the lanes stay 0 and the return value is ignored.
// y must not be the same vector as x, because later rows still read x after earlier results are
// stored.
template <bool WithDot>
double multiply(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y) {
    const std::size_t n = m.rows();
    const std::size_t* starts = m.row_starts.data();
    const std::uint32_t* cols = m.columns.data();
    const double* vals = m.values.data();
    const double* xs = x.data();
    double* ys = y.data();
    double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double s0 = row_product(cols, vals, xs, starts[i], starts[i + 1]);
        const double s1 = row_product(cols, vals, xs, starts[i + 1], starts[i + 2]);
        const double s2 = row_product(cols, vals, xs, starts[i + 2], starts[i + 3]);
        const double s3 = row_product(cols, vals, xs, starts[i + 3], starts[i + 4]);
        ys[i] = s0;
        ys[i + 1] = s1;
        ys[i + 2] = s2;
        ys[i + 3] = s3;
        if constexpr (WithDot) {
            d0 += xs[i] * s0;
            d1 += xs[i + 1] * s1;
            d2 += xs[i + 2] * s2;
            d3 += xs[i + 3] * s3;
        }
    }
    for (; i < n; ++i) {
        const double s = row_product(cols, vals, xs, starts[i], starts[i + 1]);
        ys[i] = s;
        // The leftover rows start at a multiple of 4 and number at most three, so lane d3 is never
        // due: with 7 rows, rows 4, 5 and 6 go to d0, d1 and d2.
        if constexpr (WithDot) (i % 4 == 0 ? d0 : i % 4 == 1 ? d1 : d2) += xs[i] * s;
    }
    return (d0 + d1) + (d2 + d3);
}

// a · b over four lanes by index.
double dot_product(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = a.size();
    double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        d0 += a[i] * b[i];
        d1 += a[i + 1] * b[i + 1];
        d2 += a[i + 2] * b[i + 2];
        d3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) (i % 4 == 0 ? d0 : i % 4 == 1 ? d1 : d2) += a[i] * b[i];
    return (d0 + d1) + (d2 + d3);
}

} // namespace

void sparse_mul_vec(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y) {
    multiply<false>(m, x, y);
}

double sparse_mul_vec_dot(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y) {
    return multiply<true>(m, x, y);
}

// A zero value still creates an entry, so the stored pattern follows the calls and not the values.
void SparseRowBuilder::add(std::size_t row, std::size_t column, double value) {
    auto& r = rows_[row];
    for (auto& e : r)
        if (e.first == column) {
            e.second += value;
            return;
        }
    r.push_back({column, value});
}

double SparseRowBuilder::at(std::size_t row, std::size_t column) const {
    for (const auto& e : rows_[row])
        if (e.first == column) return e.second;
    return 0.0;
}

// Each row start is the number of entries before that row: rows with 2, 0 and 3 entries give 0, 2,
// 2, 5. The builder is left unchanged. Column numbers must fit 32 bits, as the cast drops higher
// ones.
CsrMatrix SparseRowBuilder::compress() const {
    CsrMatrix m;
    m.row_starts.reserve(rows_.size() + 1);
    std::size_t nnz = 0;
    for (const auto& r : rows_) nnz += r.size();
    m.columns.reserve(nnz);
    m.values.reserve(nnz);
    m.row_starts.push_back(0);
    std::vector<std::pair<std::size_t, double>> sorted;
    for (const auto& r : rows_) {
        sorted.assign(r.begin(), r.end());
        // Columns are unique within a row, so the order of equal keys never arises.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [c, v] : sorted) {
            m.columns.push_back(static_cast<std::uint32_t>(c));
            m.values.push_back(v);
        }
        m.row_starts.push_back(m.columns.size());
    }
    return m;
}

// r is the residual, z the residual times the diagonal, p the search direction and q = M p. x is
// updated in place. There is no success flag: a final |rho| above the tolerance means the
// iteration limit or the small-pq stop ended the loop.
PcgResult solve_jacobi_pcg(const CsrMatrix& m, const std::vector<double>& jacobi, const std::vector<double>& b,
                           std::vector<double>& x, std::size_t iteration_limit) {
    const std::size_t n = b.size();
    std::vector<double> r(n), z(n), p(n), q(n);
    // x may start from non-zero values, so the first residual needs a full product.
    sparse_mul_vec(m, x, q);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        z[i] = jacobi[i] * r[i];
        p[i] = z[i];
    }
    PcgResult out;
    double rho = dot_product(r, z);
    // rho is quadratic in the residual, so a factor of 1e-14 asks for about 1e-7 in its size. A
    // first rho of 1e-6 would give 1e-20, which the floor lifts to 1e-18.
    out.tolerance = std::fmax(std::fabs(rho) * 1e-14, 1e-18);
    while (out.iterations < iteration_limit && std::fabs(rho) > out.tolerance) {
        const double pq = sparse_mul_vec_dot(m, p, q);
        // Stops before dividing by a vanishing pq and before counting, so iterations counts only
        // real updates of x.
        if (std::fabs(pq) < 1e-22) break;
        ++out.iterations;
        const double alpha = rho / pq;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            z[i] = jacobi[i] * r[i];
        }
        const double rho_next = dot_product(r, z);
        const double beta = rho_next / std::fmax(rho, 1e-24);
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        // Replaced last, because alpha and beta both need the old rho.
        rho = rho_next;
    }
    out.rho = rho;
    return out;
}

} // namespace plexa
