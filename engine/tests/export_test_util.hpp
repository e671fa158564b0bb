#pragma once
// Test helpers for the model writers: GLB container parsing, temp folders, outside readers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gltf_validator.hpp"

namespace plexa::test {

struct GlbParts {
    std::uint32_t magic = 0, version = 0, total = 0, json_len = 0, json_type = 0, bin_len = 0, bin_type = 0;
    std::string json;                // with its padding
    std::vector<std::uint8_t> bin;
};

inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline GlbParts split_glb(const std::vector<std::uint8_t>& g) {
    GlbParts p;
    if (g.size() < 28) return p;
    p.magic = le32(&g[0]);
    p.version = le32(&g[4]);
    p.total = le32(&g[8]);
    p.json_len = le32(&g[12]);
    p.json_type = le32(&g[16]);
    if (g.size() < 28 + std::size_t(p.json_len)) return p;
    p.json.assign(g.begin() + 20, g.begin() + 20 + p.json_len);
    p.bin_len = le32(&g[20 + p.json_len]);
    p.bin_type = le32(&g[24 + p.json_len]);
    p.bin.assign(g.begin() + 28 + p.json_len, g.end());
    return p;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh folder below the system temp folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/plexa-export-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line, collecting its standard output and standard error.
inline CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The Khronos glTF validator over the given files (the helper both suites share); status 0 when
// none has an error.
inline CommandResult validate_gltf(const std::vector<std::filesystem::path>& files) {
    const zarn::testkit::RunResult r = zarn::testkit::validate_gltf(files);
    return {r.ok() ? 0 : (r.exit_code > 0 ? r.exit_code : -1), r.out + r.err + r.error};
}

// A single-quoted Python string literal (test paths are plain ASCII).
inline std::string python_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') q += '\\';
        q += c;
    }
    return q + "'";
}

// Runs the real Blender from PATH in the background on a Python script file; `before` is an
// optional .blend file to open first, `script_args` what the script finds after "--" in
// sys.argv. A script that imports glTF starts with export_text::blender_numpy_bool, as the
// product's own expression does.
inline CommandResult run_blender_script(const std::string& script_path, const std::string& before = "",
                                        const std::vector<std::string>& script_args = {}) {
    std::string cmd = "blender --background --factory-startup ";
    if (!before.empty()) cmd += shell_quote(before) + " ";
    cmd += "--python-exit-code 1 --python " + shell_quote(script_path);
    if (!script_args.empty()) cmd += " --";
    for (const std::string& a : script_args) cmd += " " + shell_quote(a);
    return run_command(cmd);
}

} // namespace plexa::test
