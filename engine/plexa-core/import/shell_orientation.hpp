#pragma once
// The final orientation of an imported mesh, shell by shell. A shell is a group of faces joined
// through shared edges; it is closed when every edge of it is used at least twice. A closed
// shell faces outward (positive signed volume), except one that lies inside an odd number of
// other closed shells, which faces inward: a cavity stays a cavity, a solid inside a cavity
// stays solid, and a file that mirrors or flips some of its objects comes back with each of
// them outward. Open shells keep their windings.
//
// "Inside" means every vertex of the shell that the other shell does not share lies inside that
// shell's closed surface (ray parity, with the generalized winding number where rays graze), so
// shells that only cross each other are not nested.
#include "plexa-core/mesh.hpp"

namespace plexa {

void orient_shells(Mesh& mesh);

} // namespace plexa
