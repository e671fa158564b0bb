#pragma once
// Self-update: version check, installer download and install, web-bundle sync.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

// Start-up task and body of the web-sync route: one check-and-update of the web bundle.
Awaitable<Json> sync_web_bundle(std::filesystem::path workshops_dir);

Awaitable<Reply> handle_update_check();
Awaitable<Reply> handle_update_status();
Awaitable<Reply> handle_update_download(JsonBody body);
Awaitable<Reply> handle_update_install(JsonBody body);
Awaitable<Reply> handle_web_sync(StatePtr state);

} // namespace zarn
