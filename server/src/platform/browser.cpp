/*
 * Finds the browser program to run and tells whether the process has root's effective user id.
 */
#include "platform/browser.hpp"

#include <unistd.h>

#include "platform/env.hpp"

namespace zarn {

std::optional<std::filesystem::path> find_browser() {
    if (auto setting = env_var_nonblank("ZARN_BROWSER")) {
        if (setting->find('/') != std::string::npos) {
            if (is_regular_file_nothrow(*setting)) return std::filesystem::path(*setting);
        } else if (auto found = find_on_path(*setting)) {
            return found;
        }
    }
    // Also reached when ZARN_BROWSER is set but names no regular file, so a wrong setting falls
    // back to these.
    for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
        if (auto found = find_on_path(name)) return found;
    }
    return std::nullopt;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

} // namespace zarn
