#include "plexa-core/uv/sparse_rows.hpp"

#include <algorithm>
#include <cmath>

namespace plexa {

namespace {

template <bool WithDot>
double multiply(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y) {
    const std::size_t n = m.rows();
    const std::size_t* starts = m.row_starts.data();
    const std::uint32_t* cols = m.columns.data();
    const double* vals = m.values.data();
    const double* xs = x.data();
    double d = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t k = starts[i]; k < starts[i + 1]; ++k) s += vals[k] * xs[cols[k]];
        y[i] = s;
        if constexpr (WithDot) d += xs[i] * s;
    }
    return d;
}

} // namespace

void sparse_mul_vec(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y) {
    multiply<false>(m, x, y);
}

double sparse_mul_vec_dot(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y) {
    return multiply<true>(m, x, y);
}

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

namespace {

double dot_product(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

} // namespace

PcgResult solve_jacobi_pcg(const CsrMatrix& m, const std::vector<double>& jacobi, const std::vector<double>& b,
                           std::vector<double>& x, std::size_t iteration_limit) {
    const std::size_t n = b.size();
    std::vector<double> r(n), z(n), p(n), q(n);
    sparse_mul_vec(m, x, q);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        z[i] = jacobi[i] * r[i];
        p[i] = z[i];
    }
    PcgResult out;
    double rho = dot_product(r, z);
    out.tolerance = std::fmax(std::fabs(rho) * 1e-14, 1e-18);
    while (out.iterations < iteration_limit && std::fabs(rho) > out.tolerance) {
        const double pq = sparse_mul_vec_dot(m, p, q);
        if (std::fabs(pq) < 1e-22) break;
        ++out.iterations;
        const double alpha = rho / pq;
        double rho_next = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            z[i] = jacobi[i] * r[i];
            rho_next += r[i] * z[i];
        }
        const double beta = rho_next / std::fmax(rho, 1e-24);
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        rho = rho_next;
    }
    out.rho = rho;
    return out;
}

} // namespace plexa
