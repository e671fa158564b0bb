#pragma once
// The arrangement of one triangle's contacts with the other operand: triangles that touch it (a
// corner on its plane, an edge in it) or lie on one of its faces, where the crossing split alone
// cannot cut them.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "plexa-core/boolean/curve_split.hpp"
#include "plexa-core/boolean/region_triangulation.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/boolean/triangle_meeting.hpp"

namespace plexa {

struct ContactNode {
    Vec3 p;
    std::int8_t edge;   // the own edge it lies on, -1 for a corner or an interior point
    std::int8_t corner; // 0..2 for a corner, else -1
    double t;           // along `edge` from its lexicographically first end
};

// A piece of the curve or of an edge of a coplanar face, with the class of the region on each
// side when the meeting tells it: -1 unknown, 0 outside, 1 inside.
struct ContactSegment {
    std::uint32_t a, b;
    std::int8_t left, right;
};

struct ContactScratch {
    std::vector<ContactNode> nodes;
    std::vector<ContactSegment> segments;
    std::vector<std::uint32_t> coplanar; // candidates in the own plane
    // Where an edge of a candidate with an own edge in its plane passes through the own face, and
    // the node on the own edge that edge runs to.
    std::vector<std::pair<Vec3, std::uint32_t>> pending;
    std::array<Hit, 6> hits;
    bool touched = false;                   // some candidate meets the triangle
    std::array<bool, 3> on_surface{};       // corners that lie on the other operand's surface
    // Whether a corner within PLANE_EPS of a candidate's plane that lies beside the other
    // operand (farther than the weld distance from it) takes its exact side (see Contacts::add),
    // and whether one did so far.
    bool exact_beside = true;
    bool took_exact = false;
};

// A piece's triangle as a fragment of t, turned over when the piece is kept reversed.
inline void emit_piece(std::vector<BooleanFragment>& out, const SoupTriangle& t, const Vec3& p0, const Vec3& p1,
                const Vec3& p2, bool reversed) {
    if (reversed)
        out.push_back(BooleanFragment{{p0, p2, p1}, t.face_id, t.tag_set, t.material_index, 0});
    else
        out.push_back(BooleanFragment{{p0, p1, p2}, t.face_id, t.tag_set, t.material_index, 0});
}

// Cuts `t` along its contacts with the candidates of `other` (see CurveSplitter::split), with
// the scratch of the contacts `cs` and of the triangulation (`ts`, `tris`). `overlap` is cleared
// once the regions are classified and set when one of them lies inside the other operand or on
// one of its faces facing the same way. Without `own_surface` (the own operand's triangles) no
// corner is taken beside a face: every one within PLANE_EPS of a plane lies on it.
CurveSplit split_contacts(ContactScratch& cs, TriangulationScratch& ts, std::vector<Tri>& tris, bool& overlap,
                          const SoupTriangle& t, std::span<const SoupTriangle> other,
                          std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                          std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class,
                          InsideQuery* inside, SurfaceLookup* own_surface = nullptr);

} // namespace plexa
