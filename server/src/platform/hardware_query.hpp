#pragma once
// The machine's memory, processor and graphics adapter, read the Linux way (/proc/meminfo,
// /proc/cpuinfo, lspci when present, else /sys/class/drm) and given as the one line
// "memory bytes|processor name|adapter name" that the hardware profile parses. The sources are
// parameters so that tests feed canned files.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zarn {

struct HardwareSources {
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path cpuinfo = "/proc/cpuinfo";
    std::filesystem::path drm = "/sys/class/drm";
    // The PCI lister, looked up on PATH by name; empty: not used.
    std::filesystem::path lspci = "lspci";
    // Bound on the lister's run; past it the adapter comes from /sys alone.
    std::chrono::milliseconds time_limit = std::chrono::seconds(3);
};

// "bytes|cpu|gpu"; a value that cannot be read is left empty (so "|cpu|" when the memory is
// unknown). Never fails.
std::string query_hardware_text(const HardwareSources& sources = {});

// The system's name and the architecture the server is built for ("Linux", "x86_64").
std::string os_name();
std::string build_arch();
// Logical processors the system reports (0 when it does not say).
unsigned logical_processor_count();

} // namespace zarn
