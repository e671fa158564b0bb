#pragma once
// Addresses and time limits of the 3D design bridge. The dataset service's address and the
// engine's run limit are settings (environment variables read at each use); tests shorten the
// limits or point the address at a stand-in. The defaults are the production values.
#include <chrono>
#include <string>
#include <string_view>

namespace zarn {

struct PlexaTimings {
    // One engine process may run this long before it is ended (ZARN_PLEXA_RUN_LIMIT_SECS, whole
    // seconds above 0; 120 by default); unset here means the setting.
    std::chrono::milliseconds run_limit{0};
    // The search's keywording chat, raced against this limit.
    std::chrono::milliseconds keyword_limit = std::chrono::seconds(12);
    // Total time of one request to the dataset service: search and object, asset.
    std::chrono::milliseconds dataset_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds asset_timeout = std::chrono::seconds(20);
};

PlexaTimings plexa_timings();
void set_plexa_timings(const PlexaTimings& timings);

// The run limit in force: the one set in the timings, else the setting.
std::chrono::milliseconds plexa_run_limit();

// The dataset service's origin without a trailing "/" (ZARN_TEVO3D_URL).
std::string dataset_service_url();

// The dataset family's collection page, and the prefix of its dataset pages (followed by a
// dataset's name).
inline constexpr std::string_view kDatasetCollectionUrl =
    "https://huggingface.co/collections/zarn-korv/tevo3d";
inline constexpr std::string_view kDatasetPagePrefix = "https://huggingface.co/datasets/zarn-korv/tevo3d-";
inline constexpr std::string_view kDatasetUserAgent = "ZARN-Workshop/2.2.37";

} // namespace zarn
