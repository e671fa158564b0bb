/*
 * Splits the instant's nanosecond count into whole seconds and a fraction, formats date and time
 * of day from the seconds, then appends the fraction and the offset.
 */
#include "util/time.hpp"

#include <fmt/format.h>

namespace zarn {

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto nanos = ns_total % 1'000'000'000;
    // Division truncates towards zero, so an instant before 1970 can leave a negative remainder.
    // One nanosecond before the epoch becomes second -1 with 999'999'999 ns, which keeps the
    // printed fraction positive.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    auto day = floor<days>(sys_seconds{seconds{secs}});
    year_month_day ymd{day};
    hh_mm_ss hms{seconds{secs} - day.time_since_epoch()};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    // The zero padding keeps the place value: 1'500'000 ns is no whole millisecond, so it prints
    // as ".001500".
    if (nanos == 0) {
    } else if (nanos % 1'000'000 == 0) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        out += fmt::format(".{:06}", nanos / 1'000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    out += "+00:00";
    return out;
}

std::string rfc3339_now() {
    return format_rfc3339(std::chrono::system_clock::now());
}

} // namespace zarn
