#pragma once
// .blend files through the outside Blender program: the GLB bytes go to a temporary file,
// Blender runs in the background with a short Python expression that imports it into an empty
// scene and saves the requested file, and the call waits (polling every 25 ms) up to a
// time-out. Success needs exit status 0 and a .blend file that this run wrote.
//
// Settings, read at every call: BLENDER_BIN (used exactly as set unless unset, not UTF-8 or
// blank; else "blender" from PATH) and BLENDER_TIMEOUT_SECS (digits with an optional "+",
// else 60; clamped to 5..600).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plexa-core/result.hpp"

namespace plexa {

struct BlenderSettings {
    std::string program;
    std::uint64_t timeout_secs = 60;     // as reported in the time-out text
    std::chrono::milliseconds timeout{};  // how long to wait; timeout_secs when zero (tests shorten it)
};

// The rules of the two variables, from their values (nullopt: unset).
std::string blender_program(const std::optional<std::string>& value);
std::uint64_t blender_timeout_secs(const std::optional<std::string>& value);
BlenderSettings blender_settings_from_environment();

// A double-quoted Python string literal holding `text` (invalid UTF-8 as U+FFFD): backslash,
// quote, \n, \r, \t escaped, other control and format characters as \xHH, \uXXXX or \UXXXXXXXX.
std::string python_string_literal(std::string_view text);
// The expression Blender runs: restore numpy.bool where numpy lacks it (Debian 12's Blender 3.4
// glTF importer still uses the alias that numpy 1.24 removed), reset to an empty scene, import
// the GLB, save as the .blend.
std::string blender_python_expression(std::string_view glb_path, std::string_view blend_path);
// The PATH Blender runs with. Debian's Blender takes the first python3 on PATH as its Python,
// and a virtual environment's python3 lacks the packages its glTF importer needs (numpy): the
// folder of the Blender program (found on `path` when it names no folder, links followed)
// comes first, and the bin folders of virtual environments (a pyvenv.cfg beside them) are
// left out. The other folders keep their order.
std::string blender_search_path(const std::string& program, std::string_view path);
// Blender's output as the one-line detail of an error text: each line trimmed, blank lines
// dropped, the rest joined with " | "; beyond 1000 bytes only the end is kept, after "...".
std::string blender_output_detail(std::string_view bytes);

plexa::expected<void, std::string> export_blend_via_blender(std::span<const std::uint8_t> glb,
                                                           const std::string& output_path);
plexa::expected<void, std::string> export_blend_via_blender(std::span<const std::uint8_t> glb,
                                                           const std::string& output_path,
                                                           const BlenderSettings& settings);

} // namespace plexa
