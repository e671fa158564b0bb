#include "browser.hpp"

#include "install_root.hpp"
#include "platform.hpp"

namespace zarn::launcher {

std::vector<std::filesystem::path> browser_candidates(const Environment& env) {
    std::vector<std::filesystem::path> out;
    std::string path = set_value(env, "PATH").value_or("");
    if (auto setting = set_value(env, "ZARN_BROWSER"); setting && !setting->empty()) {
        // A path is taken as it is (a candidate that exists but does not start is passed over);
        // a bare name is looked up on PATH.
        std::filesystem::path p = setting->find('/') != std::string::npos ? std::filesystem::path(*setting)
                                                                          : find_on_path(*setting, path);
        if (!p.empty() && path_exists(p)) out.push_back(p);
    }
    for (const char* name : {"chromium", "google-chrome", "microsoft-edge"})
        if (auto p = find_on_path(name, path); !p.empty()) out.push_back(p);
    return out;
}

std::vector<std::string> browser_arguments(const std::string& url, bool as_root) {
    std::vector<std::string> args;
    if (as_root) args.push_back("--no-sandbox");
    args.push_back("--app=" + url);
    return args;
}

void open_window(const std::string& url, const Environment& env) {
    auto args = browser_arguments(url, running_as_root());
    for (const auto& candidate : browser_candidates(env))
        if (spawn_detached(candidate, args, env)) return;
    // No browser started: the desktop's handler for the URL.
    if (auto xdg = find_on_path("xdg-open", set_value(env, "PATH").value_or("")); !xdg.empty())
        spawn_detached(xdg, {url}, env);
}

} // namespace zarn::launcher
