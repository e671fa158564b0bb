/*
 * Lays out a ZIP archive in memory in a single pass over the entries. Each entry's header, name
 * and data go straight to the archive, while its directory record, which needs the offset of that
 * header, collects in a second buffer. That buffer is appended after the last entry, followed by
 * the end record that tells a reader where the directory starts.
 */
#include "plexa-core/export/stored_zip.hpp"

#include <limits>

#include "plexa-core/render/png_encoder.hpp"

namespace plexa {
namespace {

// Fixed sizes of the three records without their names. They must equal the bytes pushed below,
// since the size check relies on them.
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kEndRecord = 22;
constexpr std::uint16_t kVersion = 20;  // 2.0: stored entries in folders

// ZIP fields are little-endian, so the low byte goes first: 0x04034B50 ends up as 50 4B 03 04.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put_name(std::vector<std::uint8_t>& out, std::string_view name) { out.insert(out.end(), name.begin(), name.end()); }

} // namespace

plexa::expected<std::vector<std::uint8_t>, std::string> encode_stored_zip(std::span<const StoredZipEntry> entries) {
    std::size_t total = kEndRecord, central_size = 0;
    for (const StoredZipEntry& e : entries) {
        // The name is counted twice because both headers hold it. One entry with a 5-byte name and
        // 10 data bytes gives 22 + 76 + 10 + 10 = 118.
        total += kLocalHeader + kCentralHeader + 2 * e.name.size() + e.data.size();
        central_size += kCentralHeader + e.name.size();
    }
    // Checked before anything is narrowed: every size and offset is at most the total, so the
    // 32-bit casts below lose nothing. The end record counts entries in 16 bits.
    if (total > std::numeric_limits<std::uint32_t>::max() || entries.size() > 0xFFFF)
        return plexa::unexpected(std::string("ZIP archive would exceed 4 GiB (ZIP64 is not written)"));

    std::vector<std::uint8_t> archive, central;
    archive.reserve(total);
    central.reserve(central_size < 256 ? 256 : central_size);
    for (const StoredZipEntry& e : entries) {
        // Taken before the header is appended, as the directory must point at the header's first
        // byte.
        const auto offset = std::uint32_t(archive.size());
        // PNG and ZIP use the same CRC-32.
        const std::uint32_t crc = crc32(e.data);
        const auto size = std::uint32_t(e.data.size());
        const auto name_length = std::uint16_t(e.name.size());

        put32(archive, 0x04034B50);
        put16(archive, kVersion);
        put16(archive, 0);  // flags
        put16(archive, 0);  // stored
        put16(archive, 0);  // time
        put16(archive, 0);  // date
        put32(archive, crc);
        // Compressed and uncompressed size are equal for a stored entry.
        put32(archive, size);
        put32(archive, size);
        put16(archive, name_length);
        put16(archive, 0);  // extra field
        put_name(archive, e.name);
        archive.insert(archive.end(), e.data.begin(), e.data.end());

        put32(central, 0x02014B50);
        put16(central, kVersion);  // made by
        put16(central, kVersion);  // needed
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, name_length);
        put16(central, 0);  // extra field
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        put_name(central, e.name);
    }
    // Must be read before the directory is appended, or it would give the directory's end.
    const auto central_offset = std::uint32_t(archive.size());
    archive.insert(archive.end(), central.begin(), central.end());
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    // Entries on this disk, then entries in total; they agree in a one-disk archive.
    put16(archive, std::uint32_t(entries.size()));
    put16(archive, std::uint32_t(entries.size()));
    put32(archive, std::uint32_t(central.size()));
    put32(archive, central_offset);
    put16(archive, 0);  // comment
    return archive;
}

} // namespace plexa
