#pragma once
// Whether a newer version exists and where its installer is: the maker's manifest first, the code
// host's latest release when the manifest cannot be had. Every failure of the sources is absorbed.
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// The manifest's `notes` text: its lines trimmed, the empty ones left out.
std::vector<std::string> manifest_note_lines(std::string_view text);
// A release's text: at most 5 lines, each trimmed, stripped of leading "-" and trimmed again;
// empty lines and those beginning with "#" or "http" are skipped.
std::vector<std::string> release_note_lines(std::string_view text);

// A version as the sources write it: trimmed, every leading lower-case "v" dropped.
std::string strip_version_prefix(std::string_view text);

// The UpdateInfo reply {currentVersion, downloadPageUrl, downloadState, downloadUrl, filename,
// hasUpdate, latestVersion, notes, platform, source}. Blocking (two requests at most).
Json check_for_update_blocking();
Awaitable<Json> check_for_update();

} // namespace zarn
