/*
 * Takes a snapshot of the process environment and derives from it the data folders and the
 * variables for the server. Lookups go through set_value, which treats text that isn't valid UTF-8
 * as unset. server_variables yields only the additions and replacements; with_variables lays them
 * over a copy of the snapshot, so the launcher's own environment stays unchanged.
 */
#include "environment.hpp"

#include <cstdint>

#include "install_root.hpp"

// POSIX leaves this declaration to the program; the array ends with a null pointer, which stops
// the loop in own_environment.
extern char** environ;

namespace zarn::launcher {

Environment own_environment() {
    Environment env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c". When a
        // name occurs twice, emplace keeps the first.
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

// Here n counts the continuation bytes and cp gathers the code point: C3 A9 starts with 3, then (3
// << 6) | 0x29 gives 0xE9.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 6) {
            n = 1, cp = c & 0x1f;
        } else if ((c >> 4) == 14) {
            n = 2, cp = c & 0x0f;
        } else if ((c >> 3) == 30) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the sequence's last byte, so a truncated sequence is refused before anything
        // past the end is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static constexpr std::uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), surrogates
        // and values beyond Unicode's range.
        if (cp < min_for[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

// An empty value still counts as set; callers that care must test for it.
std::optional<std::string> set_value(const Environment& env, const std::string& name) {
    auto it = env.find(name);
    if (it == env.end() || !valid_utf8(it->second)) return std::nullopt;
    return it->second;
}

std::filesystem::path data_base(const Environment& env) {
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "HOME"})
        if (auto v = set_value(env, name)) return *v;
    return ".";
}

DataFolders data_folders(const std::filesystem::path& base) {
    auto zarn = base / "ZARN";
    return {zarn / "Workshops", zarn / "Output", zarn / "Models"};
}

std::vector<std::pair<std::string, std::string>> server_variables(const std::filesystem::path& root,
                                                                  const DataFolders& folders,
                                                                  const Environment& own,
                                                                  std::uint16_t port) {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"ZARN_PORT", std::to_string(port)},
        {"ZARN_DATA_DIR", folders.workshops.string()},
        {"ZARN_OUTPUT_DIR", folders.output.string()},
        {"ZARN_MODELS_DIR", folders.models.string()},
    };
    auto python_runtime = root / "python-runtime";
    auto python = python_runtime / "python";
    if (path_exists(python)) {
        vars.emplace_back("ZARN_IMAGE_PYTHON", python.string());
        // An unset (or unreadable) PATH is passed on as it is.
        if (auto path = set_value(own, "PATH"))
            vars.emplace_back("PATH", python_runtime.string() + ":" + *path);
    }
    // A runtime that isn't installed adds no entry, so a value inherited under that name passes
    // through with_variables unchanged.
    if (auto ollama = root / "ollama-runtime" / "ollama"; path_exists(ollama))
        vars.emplace_back("ZARN_OLLAMA_BIN", ollama.string());
    if (auto stt = root / "stt-runtime"; path_exists(stt))
        vars.emplace_back("ZARN_STT_RUNTIME", stt.string());
    if (auto plexa = root / "runtime" / "plexa"; path_exists(plexa))
        vars.emplace_back("ZARN_PLEXA_BIN", plexa.string());
    if (auto sdcpp = root / "sdcpp-runtime"; path_exists(sdcpp))
        vars.emplace_back("ZARN_SDCPP_RUNTIME", sdcpp.string());
    return vars;
}

// Assignment through the index replaces inherited values, which is how the extended PATH takes
// effect.
Environment with_variables(Environment own, const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [k, v] : vars) own[k] = v;
    return own;
}

} // namespace zarn::launcher
