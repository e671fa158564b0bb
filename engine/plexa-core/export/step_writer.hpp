#pragma once
// STEP (ISO 10303-21, AP214 AUTOMOTIVE_DESIGN): the mesh as one faceted manifold solid. Each
// planar polygon becomes one planar ADVANCED_FACE (a face that is not planar within 1e-6 is
// split into its triangles), every edge a LINE shared by the faces that meet at it, every
// vertex shared by its edges. The scene's unit is the file's length unit; coordinates are
// written unscaled with eight decimals. The text never depends on the time, path or platform.
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/units.hpp"

namespace plexa {

// The whole file text; "cannot export empty mesh to STEP" without faces or without vertices.
plexa::expected<std::string, std::string> write_step(const Mesh& mesh, Unit unit);

} // namespace plexa
