/*
 * Points the self-update code at local stub servers, private folders and short limits, then puts
 * the tuning and status back on destruction.
 */
#include "support/update_rig.hpp"

#include <chrono>

#include "update/update_status.hpp"

namespace zarn::test {

using namespace std::chrono_literals;

// Relies on ca being declared before secure_files, since members are built in declaration order.
UpdateRig::UpdateRig() : secure_files({.tls = ca.issue_server()}) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(temp());
    ca.write_certificate(ca_file());
    env.set("ZARN_FILE_SERVER_URL", files.url());
    env.set("ZARN_RELEASE_API_URL", code_host.url(kReleasePath));
    env.unset("ZARN_RELEASE_DOWNLOAD_PATH");
    env.unset("ZARN_DOWNLOAD_PAGE_URL");
    env.set("HOME", home().string());
    env.unset("USERPROFILE");
    env.set("TMPDIR", temp().string());
    // An inherited proxy could carry requests away from the stubs.
    for (auto name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                      "no_proxy", "NO_PROXY"})
        env.unset(name);
    UpdateTuning t;
    t.check_timeout = 3s;
    t.manifest_timeout = 3s;
    t.bundle_timeout = 5s;
    t.download_connect_timeout = 3s;
    t.download_stall_limit = 1s;
    t.progress_interval = 20ms;
    t.tls_ca_file = ca_file();
    t.script_waits = {0, 0, 0};
    // Reports no processes, so an update under test finds none to stop.
    t.processes_to_stop = [] { return std::vector<pid_t>{}; };
    set_update_tuning(t);
    set_update_status(initial_update_status());
}

UpdateRig::~UpdateRig() {
    set_update_tuning({});
    set_update_status(initial_update_status());
}

} // namespace zarn::test
