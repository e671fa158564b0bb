#pragma once
// Engine models from the maker's object mirror: its index lists, per engine model name, the
// blobs to fetch and the engine manifest; they go straight into the engine's store.
#include <cstdint>
#include <expected>
#include <string>

#include "core/blocking_pool.hpp"
#include "models/download_progress.hpp"

namespace zarn {

// true: installed; false: the mirror cannot serve this model (nothing written, try the next
// source); or an error text (finished blobs and at most one partial file stay).
Awaitable<std::expected<bool, std::string>>
install_from_object_mirror(const std::string& model, const InstallProgress& progress, std::uint16_t port);

} // namespace zarn
