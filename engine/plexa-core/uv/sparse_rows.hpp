#pragma once
// Compressed sparse rows and the Jacobi-preconditioned conjugate gradient that solves the normal
// equations of the conformal maps. Small and fixed on purpose: every sum runs in one order, so a
// chart flattens to the same bits on every run and machine.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "plexa-core/small_vector.hpp"

namespace plexa {

struct CsrMatrix {
    std::vector<std::size_t> row_starts;  // rows + 1 entries
    std::vector<std::uint32_t> columns;   // ascending within a row (32 bits: half the memory traffic)
    std::vector<double> values;
    std::size_t rows() const { return row_starts.empty() ? 0 : row_starts.size() - 1; }
};

// y_i = Σ values[k] × x[columns[k]] over row i's entries, summed in column order.
// Preconditions: x has at least as many entries as the largest column + 1, y has rows() entries.
void sparse_mul_vec(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y);
// The same product, returning x · y summed in row order (the conjugate gradient's p · Mp).
double sparse_mul_vec_dot(const CsrMatrix& m, const std::vector<double>& x, std::vector<double>& y);

// Assembly: one small map per row from column to value. Entries add up in the order they come
// in (a column is found again by a linear look-up: rows hold a handful of entries), and the
// columns are sorted only when the rows are compressed.
class SparseRowBuilder {
public:
    explicit SparseRowBuilder(std::size_t rows) : rows_(rows) {}
    void add(std::size_t row, std::size_t column, double value);
    // The value stored at (row, column), 0 when absent.
    double at(std::size_t row, std::size_t column) const;
    std::size_t rows() const { return rows_.size(); }
    CsrMatrix compress() const;

private:
    std::vector<SmallVector<std::pair<std::size_t, double>, 16>> rows_;
};

struct PcgResult {
    std::uint64_t iterations = 0;
    double rho = 0.0;        // r · D r at the end
    double tolerance = 0.0;  // the bound on |ρ| fixed from the first ρ
};

// Conjugate gradient on M x = b preconditioned by the diagonal `jacobi` (D_i = 1 / M_ii),
// x starting from its given values: tol = max(|ρ0| × 1e-14, 1e-18), at most `iteration_limit`
// iterations, and a stop when |p · Mp| < 1e-22.
PcgResult solve_jacobi_pcg(const CsrMatrix& m, const std::vector<double>& jacobi, const std::vector<double>& b,
                           std::vector<double>& x, std::size_t iteration_limit);

} // namespace plexa
