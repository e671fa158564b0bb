#pragma once
// The last way to install an engine model: the engine pulls it itself (POST /api/pull, streamed
// NDJSON progress lines), and its lines drive the progress record.
#include <cstdint>
#include <expected>
#include <string>

#include "core/blocking_pool.hpp"
#include "models/download_progress.hpp"

namespace zarn {

Awaitable<std::expected<void, std::string>>
pull_through_engine(const std::string& model, const InstallProgress& progress, std::uint16_t port);

} // namespace zarn
