// The application window: the first browser that starts, in application mode on the URL.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "environment.hpp"

namespace zarn::launcher {

// The candidates in the order they are tried: the ZARN_BROWSER setting (a path, or a name on
// PATH), then chromium, google-chrome and microsoft-edge found on PATH. Only existing ones.
std::vector<std::filesystem::path> browser_candidates(const Environment& env);

// The browser's arguments: "--app=" and the URL; "--no-sandbox" before it when running as
// root, where Chromium refuses to start without it.
std::vector<std::string> browser_arguments(const std::string& url, bool as_root);

// Tries the candidates in order; without one that starts, hands the URL to xdg-open. Every
// failure is ignored.
void open_window(const std::string& url, const Environment& env);

} // namespace zarn::launcher
