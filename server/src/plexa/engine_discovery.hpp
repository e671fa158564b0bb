#pragma once
// Finding the modelling engine program, and its once-per-process status.
#include <filesystem>
#include <optional>

#include "util/json.hpp"

namespace zarn {

// The first existing regular file among the engine's places (ZARN_PLEXA_BIN, the runtime
// folders beside the base folder and the server program, third_party/plexa-macos, PATH).
// Looked up afresh on every call.
std::optional<std::filesystem::path> find_plexa_executable(const std::filesystem::path& base_dir);

// {ok, binary, version, message}: computed on the first call (the program found is run once
// with "--version"), then the same value for the life of the process.
Json detect_plexa_engine(const std::filesystem::path& base_dir);

} // namespace zarn
