/*
 * Supplies the addresses, user agent and HTTP client of the update requests, and holds the
 * process-wide tuning record. File-server addresses join that server's origin to a fixed path; the
 * others are environment settings with public defaults. A client takes its CA file from the tuning
 * at the moment it is built, so set_update_tuning has to run first to affect it.
 */
#include "update/update_sources.hpp"

#include "core/handler.hpp"
#include "models/download_sources.hpp"
#include "platform/env.hpp"
#include "update/update_texts.hpp"
#include "util/locked_value.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

LockedValue<UpdateTuning>& tuning_slot() {
    // Created on first use with the defaults of UpdateTuning; the language makes that first
    // initialisation thread-safe.
    static LockedValue<UpdateTuning> t;
    return t;
}

} // namespace

std::string update_user_agent() {
    return fill_template(update_text::kUserAgent, {kAppVersion});
}

std::string update_manifest_url() {
    return file_server_url() + std::string(update_text::kManifestPath);
}

std::string web_manifest_url(std::int64_t unix_seconds) {
    return file_server_url() + std::string(update_text::kWebManifestPath) + std::to_string(unix_seconds);
}

std::string installer_mirror_url(std::string_view file_name) {
    return file_server_url() + std::string(update_text::kMirrorFolder) + std::string(file_name);
}

std::string release_api_url() {
    return env_address_setting("ZARN_RELEASE_API_URL",
                               "https://api.github.com/repos/zarn-korv/zarn/releases/latest");
}

std::string release_download_path() {
    return env_setting("ZARN_RELEASE_DOWNLOAD_PATH", "github.com/zarn-korv/zarn/releases/download/");
}

std::string download_page_url() {
    return env_setting("ZARN_DOWNLOAD_PAGE_URL",
                       "https://www.zarn-korv.com" + std::string(update_text::kDownloadPagePath));
}

std::string installer_file_name(std::string_view version) {
    // Version "2.3.0" gives "ZARN-Setup-2.3.0-x64.run"; the version is inserted as given.
    return fill_template("ZARN-Setup-{}-x64.run", {version});
}

// Returns the record by value, so a caller that keeps it works with the same settings even if they
// are replaced meanwhile.
UpdateTuning update_tuning() {
    return tuning_slot().get();
}

void set_update_tuning(UpdateTuning tuning) {
    tuning_slot().set(std::move(tuning));
}

HttpClientBuild build_update_client(HttpClientOptions options) {
    // The agent and proxy fields override what the caller set; the caller's ca_file survives when
    // no CA file is tuned.
    options.user_agent = update_user_agent();
    options.use_system_proxy = true;
    options.upper_case_http_proxy = true;
    if (auto ca = update_tuning().tls_ca_file) options.ca_file = *ca;
    return build_client(options);
}

} // namespace zarn
