#pragma once
// The web-bundle hot update: a newer web UI from the manifest's `webBundle`, downloaded over
// https, unpacked into a staging folder beside `web-dist`, checked and swapped in whole. The
// installed bundle stays in place until the new one has taken its name.
#include <filesystem>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "platform/archive_extract.hpp"
#include "util/json.hpp"

namespace zarn {

// A published checksum that the downloaded bundle does not match (the manifest's optional
// `webBundle.sha256`, lowercase or uppercase hex).
inline constexpr std::string_view kBundleChecksumMismatch = "checksum_mismatch";

// What one bundle may unpack to: a single-page app (index.html, script and style bundles,
// pictures, audio clips, fonts) is some tens of MB in a few hundred files, mostly media that is
// compressed already. Settings ZARN_UNPACK_WEB_BUNDLE_MAX_BYTES / _MAX_MEMBERS.
inline constexpr ExtractLimits kWebBundleExtractLimits{128ULL << 20, 10'000};
ExtractLimits web_bundle_extract_limits();

// The standard-error line of a bundle that could not be unpacked (the reason stays
// "extract_failed"), "{}" the extraction's text.
inline constexpr std::string_view kWebExtractFailedLine = "[web-hot-update] 前端热更新包解压失败: {}";

// The WebSyncResult: {updated: true, webVersion} or {updated: false, reason, ...}. Runs one at a
// time (a second run waits for the first). Blocking.
Json sync_web_bundle_blocking(const std::filesystem::path& folder);

// Renames `staged` to `live`; when `live` exists the two are exchanged in one step, so that a
// failure leaves the installed bundle where it was.
std::error_code swap_in_web_bundle(const std::filesystem::path& staged, const std::filesystem::path& live);

} // namespace zarn
