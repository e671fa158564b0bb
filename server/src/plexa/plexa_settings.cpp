/*
 * Holds the process-wide time limits, read and replaced as whole copies under one mutex, and looks
 * up the bridge's environment settings at each call.
 */
#include "plexa/plexa_settings.hpp"

#include <mutex>

#include "platform/env.hpp"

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
    // A value above one day is ignored, not capped: 90000 gives the 120-second default.
    if (auto secs = env_positive_integer("ZARN_PLEXA_RUN_LIMIT_SECS"); secs && *secs <= 86'400)
        return std::chrono::seconds(*secs);
    return kDefaultRunLimit;
}

std::string dataset_service_url() {
    return env_address_setting("ZARN_TEVO3D_URL", "https://tevo3d.zarn-korv.com");
}

} // namespace zarn
