#include "launcher.hpp"

#include <string>
#include <system_error>

#include "browser.hpp"
#include "environment.hpp"
#include "install_root.hpp"
#include "platform.hpp"

namespace zarn::launcher {

int launcher_main(const LauncherSettings& settings) {
    const std::string url = "http://127.0.0.1:" + std::to_string(settings.port);
    const auto exe_folder = executable_folder();
    const auto root = choose_install_root(exe_folder);
    const Environment own = own_environment();

    // A server that already answers is used as it is: nothing is started, no folder is made.
    if (!probe_port(settings.port, settings.probe_timeout)) {
        const auto program = server_program(root);
        if (path_exists(program)) {
            const auto folders = data_folders(data_base(own));
            for (const auto& dir : {folders.workshops, folders.output, folders.models}) {
                std::error_code ignored;
                std::filesystem::create_directories(dir, ignored);
            }
            const auto vars = server_variables(root, folders, own, settings.port);
            spawn_detached(program, {}, with_variables(own, vars), root); // a failure is ignored
        }
    }

    // The wait runs in every case; the window opens whether or not the server came up.
    for (int attempt = 0; attempt < settings.attempts; ++attempt) {
        if (probe_port(settings.port, settings.probe_timeout)) break;
        pause_for(settings.pause);
    }

    open_window(url, own);
    return 0;
}

} // namespace zarn::launcher
