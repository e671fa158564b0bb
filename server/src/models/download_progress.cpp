/*
 * Turns byte counts into transfer speeds: RateWindow::add gathers bytes until the minimum time has
 * passed, then returns their rate and starts a new window.
 */
#include "models/download_progress.hpp"

namespace zarn {

std::uint64_t bytes_per_second(std::uint64_t bytes, double seconds) {
    const double rate = static_cast<double>(bytes) / seconds;
    // The negated test also catches NaN, which 0 bytes in 0 seconds give.
    if (!(rate >= 0)) return 0;
    // Casting a value this large would be undefined; bytes over 0 seconds give infinity and end
    // here.
    if (rate >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(rate);
}

std::optional<std::uint64_t> RateWindow::add(std::uint64_t n) {
    bytes_ = saturating_add(bytes_, n);
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = now < mark_ ? 0.0 : std::chrono::duration<double>(now - mark_).count();
    if (elapsed < min_seconds_) return std::nullopt;
    const std::uint64_t rate = bytes_per_second(bytes_, elapsed);
    mark_ = now;
    bytes_ = 0;
    return rate;
}

} // namespace zarn
