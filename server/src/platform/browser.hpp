#pragma once
// The browser the server prints pages with: the Linux side of the Edge and Chrome install
// folders. The launcher reads the same setting for its window (the programs share no code).
#include <filesystem>
#include <optional>

namespace zarn {

// The first that exists as a regular file: the ZARN_BROWSER setting (a path, or a name looked
// up on PATH), then chromium, google-chrome and microsoft-edge on PATH.
std::optional<std::filesystem::path> find_browser();

// Chromium refuses to start as root without --no-sandbox.
bool running_as_root();

} // namespace zarn
