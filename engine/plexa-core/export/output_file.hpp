#pragma once
// Writing a finished output (model file, preview, blueprint) that was built whole in memory.
// The file is created or truncated in place (no temporary file, no rename; the folder must
// exist) and is closed on every path; a failure part-way leaves what was written.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plexa-core/result.hpp"

namespace plexa {

// Through an 8 KiB write buffer, then flushed. A failed creation is "create {}: {}" (the path as
// given, the system's error text); a failed write or flush is the system's error text alone.
plexa::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes);
plexa::expected<void, std::string> write_output_file(const std::string& path, std::string_view text);

// One whole-file write: every failure, creation included, is the system's error text alone.
plexa::expected<void, std::string> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace plexa
