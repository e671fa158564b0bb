#pragma once
// Two mechanical parts from a few numbers: a threaded rod (a cylinder grid whose radius follows a
// helical trapezoid profile that fades out at both ends) and an involute spur gear (a 2D outline
// extruded, with an optional round bore).
#include <cstddef>
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Right-hand thread from z = 0 to turns·pitch; segments clamped to 12..96. Faces "thread", then
// "bottom" and "top".
plexa::expected<Mesh, std::string> make_thread(double r_minor, double r_major, double pitch, double turns,
                                               std::size_t segments, std::int32_t source_id);

// 4 to 200 teeth between z = ±height/2; the faces are those of the prism (no bore) or of the
// extrusion with one 32-point hole (bore > 0).
plexa::expected<Mesh, std::string> make_gear(std::size_t teeth, double module, double height,
                                             double pressure_angle_deg, double bore, std::int32_t source_id);

} // namespace plexa
