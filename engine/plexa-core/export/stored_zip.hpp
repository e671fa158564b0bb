#pragma once
// A ZIP archive written byte by byte: every entry stored (no compression), all times and dates
// zero, no extra fields, comments, data descriptors or ZIP64 records. Entries keep the given
// order in the local headers and in the central directory.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/result.hpp"

namespace plexa {

struct StoredZipEntry {
    std::string_view name;  // ASCII
    std::span<const std::uint8_t> data;
};

// Fails only when a size or offset would not fit the format's 32-bit fields (4 GiB).
plexa::expected<std::vector<std::uint8_t>, std::string> encode_stored_zip(std::span<const StoredZipEntry> entries);

} // namespace plexa
