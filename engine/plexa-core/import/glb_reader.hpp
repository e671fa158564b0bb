#pragma once
// Binary glTF 2.0 to one triangle mesh: the node tree is flattened into mesh instances with
// their world matrices, the triangle primitives of every instance are read (positions and
// materials only) and Y-up files are turned to the engine's Z up.
//
// `yup` decides the axes when given; otherwise "asset"."extras"."plexa_yup" when it is a
// boolean; otherwise files whose generator starts with "plexa-core 0.2" or "plexa-core 0.4"
// are Z-up and every other file is Y-up, as glTF prescribes. glTF's metres become `unit`.
//
// Triangle lists, strips and fans are read, and sparse accessors substituted. What would be
// misread is refused by name instead: a required extension other than KHR_mesh_quantization
// (whose byte and short positions are read with their normalization), data in another buffer
// than the BIN chunk, a POSITION component type that is not one of those.
//
// Everything is bounded before it is read: 32 MiB of input, 16,384 node visits, 4096 mesh
// instances, 600,000 vertices per POSITION accessor, 200,000 faces, and 4,800,000 accessor
// elements and primitives over the whole file (so shared accessors and instances cannot
// multiply the work), with 65,536 distinct materials at most.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/units.hpp"

namespace plexa {

inline constexpr std::uint64_t kMaxGlbReadElements = 4800000;

plexa::expected<Mesh, std::string> read_glb(std::span<const std::uint8_t> bytes, std::optional<bool> yup,
                                            Unit unit = Unit::m);

} // namespace plexa
