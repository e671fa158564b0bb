#pragma once
// Where the self-update looks and what it trusts. Addresses are settings: environment variables
// read at each use, the public services as their defaults (tests point them at stub servers).
// Time limits, trust anchors and the hooks the install tests need are one process-wide record.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/http_client.hpp"

namespace zarn {

// The operating-system name of this build: the manifest's member of our installer and the
// `platform` of the replies.
inline constexpr std::string_view kUpdatePlatform = "linux";

// The signer an installer's code signature must name (its certificate's common name).
inline constexpr std::string_view kInstallerPublisher = "ZARN Korv";

// "ZARN/2.2.79", the user agent of every update request.
std::string update_user_agent();

// The maker's file server (ZARN_FILE_SERVER_URL, shared with the model downloads): the manifest,
// and the installer mirror "{origin}/zarn/{file}".
std::string update_manifest_url();
// The manifest as the web-bundle sync asks for it: with "?t={unix seconds}" against caches.
std::string web_manifest_url(std::int64_t unix_seconds);
std::string installer_mirror_url(std::string_view file_name);

// The code host's latest release of the product (ZARN_RELEASE_API_URL), the path that marks the
// product's release downloads there (ZARN_RELEASE_DOWNLOAD_PATH, matched as a plain substring)
// and the product's page for people (ZARN_DOWNLOAD_PAGE_URL).
std::string release_api_url();
std::string release_download_path();
std::string download_page_url();

// The installer of this platform for `version`: "ZARN-Setup-{}-x64.run", a self-extracting sh
// script that carries its Authenticode signature in a comment block at its end.
std::string installer_file_name(std::string_view version);

// Waits of the update script, in seconds: before stopping the programs, after stopping them,
// after the installer.
struct ScriptWaits {
    int before_stop = 2;
    int after_stop = 1;
    int after_install = 1;
};

struct UpdateTuning {
    std::chrono::milliseconds check_timeout = std::chrono::seconds(6);    // each check request
    std::chrono::milliseconds manifest_timeout = std::chrono::seconds(8); // the web-sync manifest
    std::chrono::milliseconds bundle_timeout = std::chrono::seconds(30);  // the web bundle
    std::chrono::milliseconds download_connect_timeout = std::chrono::seconds(15);
    // An installer download during which nothing arrives for this long ends as broken off.
    std::chrono::milliseconds download_stall_limit = std::chrono::seconds(60);
    std::chrono::milliseconds progress_interval = std::chrono::milliseconds(250);
    // https of every update request: trust this PEM file instead of the system's store.
    std::optional<std::filesystem::path> tls_ca_file{};
    // The installer's signature: the trust anchors (osslsigncode's default store when unset) and
    // the limit of one verification.
    std::optional<std::filesystem::path> signature_ca_file{};
    std::chrono::milliseconds signature_timeout = std::chrono::seconds(60);
    ScriptWaits script_waits{};
    // The server's program file, where the launcher search starts (unset: this process's).
    std::optional<std::filesystem::path> program_file{};
    // The processes the update script stops (unset: this server, and the user's launchers,
    // servers and LLM engines).
    std::function<std::vector<pid_t>()> processes_to_stop{};
    // Swaps the staged web bundle in (unset: the file system's rename).
    std::function<std::error_code(const std::filesystem::path& staged, const std::filesystem::path& live)>
        bundle_swap{};
};

UpdateTuning update_tuning();
void set_update_tuning(UpdateTuning tuning);

// A client for one kind of update request: the user agent, the environment's proxies (HTTP_PROXY
// in capitals included), the tuned CA file; the time-outs come from `options` as given.
HttpClientBuild build_update_client(HttpClientOptions options);

} // namespace zarn
