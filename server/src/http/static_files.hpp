#pragma once
// The static web UI: every GET or HEAD that matches no API route.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> serve_web_ui(StatePtr state, RequestHead head);

// Pieces of the above, exposed for tests.
std::string_view content_type_for(std::string_view file_name);
std::string_view cache_control_for(std::string_view relative_path);
bool has_asset_suffix(std::string_view relative_path);
// The inclusive byte range a Range header asks of a file of `len` bytes; nullopt: whole file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view header,
                                                                        std::uint64_t len);
// True when `.version` text admits the hot-updated bundle for this server version.
bool web_bundle_admitted(std::string_view version_text);

} // namespace zarn
