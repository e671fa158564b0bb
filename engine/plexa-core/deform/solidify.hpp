#pragma once
// A surface thickened into a solid wall: every vertex is offset along its angle-weighted normal
// (with a miter factor up to 2.2 at sharp corners); the "outer" copy of the faces, the reversed
// "cavity" copy and "rim" quads along open borders close the shell. With `open_top` the faces at
// the top of the part are removed first, which turns a closed solid into an open container.
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// `offset` (clamped to -1..1) places the wall: -1 keeps the input as the outer surface, 1 as the
// inner one, 0 centres the wall on it. Fails when an offset face turns over or, for results of
// up to 8000 faces, when the shell cuts through itself. Rim quads follow the first use of their
// border edges, so the result is the same in every run.
plexa::expected<Mesh, std::string> solidify(const Mesh& mesh, double thickness, double offset, bool open_top,
                                            std::int32_t source_id);

} // namespace plexa
