#pragma once
// The web-bundle hot update: a newer web UI from the manifest's `webBundle`, downloaded over
// https, unpacked into a staging folder beside `web-dist`, checked and swapped in whole. The
// installed bundle stays in place until the new one has taken its name.
#include <filesystem>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// A published checksum that the downloaded bundle does not match (the manifest's optional
// `webBundle.sha256`, lowercase or uppercase hex).
inline constexpr std::string_view kBundleChecksumMismatch = "checksum_mismatch";

// The WebSyncResult: {updated: true, webVersion} or {updated: false, reason, ...}. Runs one at a
// time (a second run waits for the first). Blocking.
Json sync_web_bundle_blocking(const std::filesystem::path& folder);

// Renames `staged` to `live`; when `live` exists the two are exchanged in one step, so that a
// failure leaves the installed bundle where it was.
std::error_code swap_in_web_bundle(const std::filesystem::path& staged, const std::filesystem::path& live);

} // namespace zarn
