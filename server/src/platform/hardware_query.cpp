/*
 * Builds a one-line description of the machine from text that Linux exposes. Memory and processor
 * come from "key : value" files and share one line scanner. The adapter comes first from running
 * the PCI lister through run_process, and only when that gives nothing from the ids and links
 * under the drm folder. Each helper answers a missing file, a failed run or odd text with an empty
 * string, so one unknown value leaves its field blank and the others stand.
 */
#include "platform/hardware_query.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Reads until the end of the stream and does not ask for a size first, because files under /proc
// report a size of zero. A file that cannot be opened reads as empty text.
std::string read_small_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The value of the first "key : value" line whose key is `key`.
std::optional<std::string> field_value(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // On a last line without a newline this steps past the end of the text, which ends the
        // loop.
        pos = end + 1;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The key is trimmed because /proc/cpuinfo pads it with tabs before the colon. Only the
        // first colon splits the line, so a value may hold more of them.
        if (trim(line.substr(0, colon)) == key) return std::string(trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::string memory_bytes(const fs::path& meminfo) {
    auto value = field_value(read_small_file(meminfo), "MemTotal");
    if (!value) return {};
    // "24678064 kB"
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    // Stops at the first character that is not a digit, which drops the unit: "24678064 kB" gives
    // 24678064, returned as 25270337536 bytes.
    for (char c : *value) {
        if (c < '0' || c > '9') break;
        // Checked before multiplying, so that kib * 10 plus a digit of up to 9 cannot wrap around.
        if (kib > (UINT64_MAX - 9) / 10) return {};
        kib = kib * 10 + static_cast<unsigned>(c - '0');
        ++digits;
    }
    if (digits == 0 || kib > UINT64_MAX / 1024) return {};
    return std::to_string(kib * 1024);
}

std::string processor_name(const fs::path& cpuinfo) {
    return field_value(read_small_file(cpuinfo), "model name").value_or("");
}

// "01:00.0 VGA compatible controller: NVIDIA Corporation GA102 [GeForce RTX 3090] (rev a1)"
std::string adapter_from_lspci(const HardwareSources& sources) {
    if (sources.lspci.empty()) return {};
    SpawnOptions options;
    options.program = sources.lspci;
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    // With its own group, run_process kills the whole group at the time limit, including whatever
    // the lister started.
    options.group = ProcessGroup::own_group;
    auto run = run_process(options, {}, sources.time_limit);
    if (!run || run->timed_out || !run->status.success()) return {};
    std::string_view text = run->stdout_text;
    // The order of the classes is the order of preference: a VGA line wins over a 3D controller
    // line even when it stands later in the output.
    for (std::string_view cls : {"VGA compatible controller: ", "3D controller: ", "Display controller: "}) {
        std::size_t at = text.find(cls);
        if (at == std::string_view::npos) continue;
        std::string_view rest = text.substr(at + cls.size());
        rest = rest.substr(0, rest.find('\n'));
        // Cuts the revision only when it closes the line, so the example above gives "NVIDIA
        // Corporation GA102 [GeForce RTX 3090]".
        if (std::size_t rev = rest.rfind(" (rev "); rev != std::string_view::npos && rest.ends_with(")"))
            rest = rest.substr(0, rev);
        return std::string(trim(rest));
    }
    return {};
}

// The match is on the exact text, lower case with the "0x" prefix. An unknown id gives an empty
// view, and the caller then writes plain "GPU".
std::string_view vendor_name(std::string_view id) {
    if (id == "0x10de") return "NVIDIA";
    if (id == "0x1002") return "AMD";
    if (id == "0x8086") return "Intel";
    if (id == "0x1af4") return "Virtio";
    if (id == "0x15ad") return "VMware";
    if (id == "0x1234") return "QEMU";
    return {};
}

// /sys gives ids, not names: "NVIDIA GPU (10de:2204)"; a device without PCI ids by its driver.
std::string adapter_from_drm(const fs::path& drm) {
    std::error_code ec;
    std::vector<std::pair<unsigned long, fs::path>> cards;
    for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The folder also lists connectors such as "card0-HDMI-A-1"; the digits check below drops
        // those, and this one drops a bare "card".
        if (!name.starts_with("card") || name.size() == 4) continue;
        std::string_view number = std::string_view(name).substr(4);
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // Nine digits fit even a 32-bit unsigned long, so stoul cannot throw.
        if (number.size() > 9) continue;
        cards.emplace_back(std::stoul(std::string(number)), it->path());
    }
    // Sorted by number and not by name, so that card2 comes before card10.
    std::sort(cards.begin(), cards.end());
    for (const auto& [n, card] : cards) {
        const fs::path device = card / "device";
        std::string vendor(trim(read_small_file(device / "vendor")));
        std::string id(trim(read_small_file(device / "device")));
        if (!vendor.empty()) {
            auto strip = [](std::string_view v) { return v.starts_with("0x") ? v.substr(2) : v; };
            std::string name(vendor_name(vendor));
            name += name.empty() ? "GPU (" : " GPU (";
            name += std::string(strip(vendor)) + ":" + std::string(strip(id)) + ")";
            return name;
        }
        // The link's last path component is the driver's name. When the link cannot be read, the
        // next card gets its turn.
        fs::path driver = fs::read_symlink(device / "driver", ec);
        if (!ec && !driver.filename().empty()) return driver.filename().string() + " GPU";
    }
    return {};
}

// The three values are joined by "|", so none may hold one.
std::string without_bars(std::string text) {
    std::replace(text.begin(), text.end(), '|', '/');
    return text;
}

} // namespace

std::string query_hardware_text(const HardwareSources& sources) {
    std::string adapter = adapter_from_lspci(sources);
    if (adapter.empty()) adapter = adapter_from_drm(sources.drm);
    // The memory field holds only digits or nothing, so it needs no cleaning of bars.
    return memory_bytes(sources.meminfo) + "|" + without_bars(processor_name(sources.cpuinfo)) + "|" +
           without_bars(adapter);
}

std::string os_name() {
    return "Linux";
}

std::string build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

unsigned logical_processor_count() {
    return std::thread::hardware_concurrency();
}

} // namespace zarn
