/*
 * Adapts the update endpoints to the functions that do the work, wrapping their JSON results as
 * replies and passing ready-made replies through.
 */
#include "update/update_routes.hpp"

#include "update/installer_download.hpp"
#include "update/update_check.hpp"
#include "update/update_install.hpp"
#include "update/update_status.hpp"
#include "update/web_bundle.hpp"

namespace zarn {

Awaitable<Json> sync_web_bundle(std::filesystem::path workshops_dir) {
    // The path is a by-value parameter in the coroutine frame, so the lambda's reference outlasts
    // the blocking call.
    co_return co_await run_blocking([&] { return sync_web_bundle_blocking(workshops_dir); });
}

Awaitable<Reply> handle_update_check() {
    Json info = co_await check_for_update();
    co_return json_reply(info);
}

Awaitable<Reply> handle_update_status() {
    co_return json_reply(get_update_status().to_json());
}

Awaitable<Reply> handle_update_download(JsonBody body) {
    co_return co_await start_installer_download(body.value);
}

// Owning the body here keeps the reference given to install_update valid until it finishes.
Awaitable<Reply> handle_update_install(JsonBody body) {
    co_return co_await install_update(body.value);
}

Awaitable<Reply> handle_web_sync(StatePtr state) {
    Json result = co_await sync_web_bundle(state->workshops_dir);
    co_return json_reply(result);
}

} // namespace zarn
