#pragma once
// Engine models from the code host's release downloads (blobs split into release assets), used
// only when a short speed race against the engine's public registry says the code host is at
// least as fast.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "core/blocking_pool.hpp"
#include "models/download_progress.hpp"

namespace zarn {

// true: installed; false: nothing written, let the engine pull it; or an error text.
Awaitable<std::expected<bool, std::string>>
install_from_code_host_mirror(const std::string& model, const InstallProgress& progress, std::uint16_t port);

// Bytes per second of a ranged GET of the first 256 KiB (at most 2.5 s of reading); nothing when
// the source counts as unreachable (an error, or under 16 KiB read). Blocking.
std::optional<std::uint64_t> probe_mirror_speed(const std::string& url, std::stop_token stop = {});

// "512 B/s", "13 KB/s", "2.5 MB/s" (ties to even).
std::string speed_text(std::uint64_t bytes_per_second);

} // namespace zarn
