#pragma once
// Helpers that keep every output independent of NaN placement, sort stability and
// undefined conversions: IEEE total order for doubles, NaN-ignoring minima, saturating casts.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace plexa {

// An unsigned key whose order is the IEEE 754 total order:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::uint64_t total_order_key(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// -1, 0 or 1 by the total order (0 only for identical bit patterns).
inline int total_order_compare(double a, double b) {
    const std::uint64_t ka = total_order_key(a), kb = total_order_key(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

struct TotalOrderLess {
    bool operator()(double a, double b) const { return total_order_less(a, b); }
};

// Minimum and maximum that ignore a NaN operand (NaN only when both are NaN).
inline double min_ignoring_nan(double a, double b) { return std::fmin(a, b); }
inline double max_ignoring_nan(double a, double b) { return std::fmax(a, b); }

// Float to integer as a saturating conversion: NaN gives 0, values beyond the range give the
// nearest bound, everything else is truncated toward zero. A plain cast would be undefined.
template <class Int, class F>
    requires(std::is_integral_v<Int> && std::is_floating_point_v<F>)
Int saturating_cast(F x) {
    if (std::isnan(x)) return 0;
    constexpr F hi = static_cast<F>(std::numeric_limits<Int>::max());
    constexpr F lo = static_cast<F>(std::numeric_limits<Int>::min());
    if (x >= hi) return std::numeric_limits<Int>::max();
    if (x <= lo) return std::numeric_limits<Int>::min();
    return static_cast<Int>(x);
}

} // namespace plexa
