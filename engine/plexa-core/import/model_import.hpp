#pragma once
// Models brought into a script by `load` / `import`: the bytes come from the scene's uploaded
// assets (exact key) or, when the scene allows it, from the file system; the extension picks
// the reader (.glb, .obj, .stl). A load keeps no state and never changes the scene.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// The extension of the last component of a key or path ("/" and "\" both separate): the text
// after its last "."; none for "..", a name without a dot or whose only dot comes first, or an
// extension that is not UTF-8.
std::optional<std::string> import_extension(std::string_view path);

// An asset with that exact key first (no extension: read as GLB), then the file when
// `allow_fs_import` is set, else the sandbox error. A GLB's metres become the scene's unit.
plexa::expected<Mesh, std::string> load_asset(const Scene& scene, std::string_view path, std::optional<bool> yup);

// Leading dots dropped, lower-cased, then "glb", "obj" or "stl"; any other extension fails.
// `yup` true turns an OBJ or STL from Y-up to Z-up; absent or false keeps it as stored (a GLB
// decides by its own rule when `yup` is absent). `unit` is the unit GLB metres are read into.
plexa::expected<Mesh, std::string> parse_model_bytes(std::span<const std::uint8_t> bytes, std::string_view extension,
                                                     std::optional<bool> yup, Unit unit = Unit::m);

} // namespace plexa
