#include "plexa/plexa_settings.hpp"

#include <charconv>
#include <mutex>

#include "platform/env.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

std::mutex timings_mutex;
PlexaTimings timings;

constexpr std::chrono::seconds kDefaultRunLimit{120};

} // namespace

PlexaTimings plexa_timings() {
    std::lock_guard lock(timings_mutex);
    return timings;
}

void set_plexa_timings(const PlexaTimings& t) {
    std::lock_guard lock(timings_mutex);
    timings = t;
}

std::chrono::milliseconds plexa_run_limit() {
    if (auto set = plexa_timings().run_limit; set.count() > 0) return set;
    if (auto given = env_var_nonblank("ZARN_PLEXA_RUN_LIMIT_SECS")) {
        std::string_view text = trim(*given);
        unsigned long long secs = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
        if (ec == std::errc() && end == text.data() + text.size() && secs > 0 && secs <= 86'400)
            return std::chrono::seconds(secs);
    }
    return kDefaultRunLimit;
}

std::string dataset_service_url() {
    return env_address_setting("ZARN_TEVO3D_URL", "https://tevo3d.zarn-korv.com");
}

} // namespace zarn
