#pragma once
// Splitting of one triangle along the intersection curve itself, for triangles whose every
// meeting with the other operand is in general position.
//
// Cutting by whole planes (the splitting pass) computes the crossing points of the two operands
// separately on each side and lets each cut run on past the curve; on fine tessellations the two
// sides then disagree by more than the weld distance and the overhanging cuts leave slivers that
// the repair cannot close. Here every point of the curve is one edge of one operand crossing one
// triangle of the other, decided by filtered orientation signs and constructed by one function
// of that edge and that triangle, so both operands' pieces meet in bit-identical points and each
// edge of either operand is split at the same points by both of its triangles. The triangle is
// cut only along the curve's segments, and each region is classified by the side of the other
// operand's face it borders.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/soup.hpp"

namespace plexa {

struct BooleanFragment;

enum class CurveSplit : std::uint8_t {
    Split,     // the triangle met the curve; its kept regions were emitted
    Uncut,     // no candidate crosses it: the caller classifies it whole
    Degenerate // some meeting is not in general position (or nearly coplanar): cut it by planes
};

struct CurveScratch;
struct ContactScratch;

// How the edges from a vertex within PLANE_EPS of a plane meet that plane: whether one ends within
// PLANE_EPS of it (runs along it), and whether one whose far end lies beyond PLANE_EPS passes
// through it farther than the weld distance from the vertex.
struct StarOnPlane {
    bool alone = true;
    bool flat = false;
    bool crosses_far = false;
    // Whether the vertex takes its exact side of the plane instead of lying on it: an edge of it
    // crosses the plane too far from it for the curve to pass through it, or no edge of it runs
    // along the plane and it lies beside the other operand (farther than the weld distance from
    // it: `near_other`, asked last).
    template <class NearOther> bool takes_exact_side(NearOther near_other) const {
        return (crosses_far && !flat) || (alone && !near_other());
    }
};

// The own operand's triangles near the other, as the contacts ask where a corner of the other
// operand lies against the own surface; the tree is built on the first question when the pass
// has none.
class SurfaceLookup {
public:
    void reset(std::span<const SoupTriangle> soup, const TriangleBvh* tree) {
        soup_ = soup;
        tree_ = tree;
        built_.reset();
    }
    // Whether v lies within the weld distance of some triangle.
    bool within_weld(const Vec3& v);
    // The edges from v of the triangles with the corner v whose boxes are near that of
    // `plane_of` (a candidate pair) against plane_of's plane.
    StarOnPlane star_on_plane(const Vec3& v, const SoupTriangle& plane_of);

private:
    void find_near(const Vec3& v, double slack);
    std::span<const SoupTriangle> soup_;
    const TriangleBvh* tree_ = nullptr;
    std::optional<TriangleBvh> built_;
    std::vector<std::uint32_t> found_;
};

// The inside test of the other operand, for a region of a triangle that no meeting tells the
// side of.
class InsideQuery {
public:
    virtual bool inside(const Vec3& p) = 0;

protected:
    ~InsideQuery() = default;
};

// Reusable scratch of one splitting run.
class CurveSplitter {
public:
    CurveSplitter();
    ~CurveSplitter();
    CurveSplitter(const CurveSplitter&) = delete;
    CurveSplitter& operator=(const CurveSplitter&) = delete;

    // Cuts `t` along its crossings with the candidates of `other` and appends the regions that the
    // keep rule keeps to `out` (nothing is appended unless the result is Split). On Split,
    // `corner_class` (when given) receives the class of the region that holds each corner of `t`
    // (0 outside, 1 inside): the side of the other operand that corner lies on.
    // Meetings that are not crossings in general position (a corner on the other's plane, an
    // edge in it, a face in one plane with the own) are resolved by the arrangement of the
    // triangle's contacts when they can be; `inside` then classifies a region no meeting tells
    // the side of (without it such a triangle is Degenerate).
    CurveSplit split(const SoupTriangle& t, std::span<const SoupTriangle> other,
                     std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                     std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class = nullptr,
                     InsideQuery* inside = nullptr);

    // The own operand's triangles (the near ones with their tree on the compact road; without a
    // tree one is built when first needed), through which the contacts tell where a corner of
    // the other operand lies against the own surface.
    void set_own_surface(std::span<const SoupTriangle> own, const TriangleBvh* tree) { own_surface_.reset(own, tree); }

    // Whether the contacts take a corner within PLANE_EPS of a candidate's plane, farther than the
    // weld distance from the other operand, by its exact side (the default), and whether they did
    // in some call so far.
    void set_exact_beside(bool on) { exact_beside_ = on; }
    bool took_exact_sides() const { return took_exact_; }

    // After a Split: whether some region lies inside the other operand or on one of its faces
    // facing the same way (a triangle that only touches it is split without).
    bool overlap() const { return overlap_; }

    // Whether, in some call so far, a corner of `t` or of one of its candidates lay within
    // SURFACE_SNAP_REACH of the other triangle's plane.
    bool near_surface() const { return near_surface_; }

private:
    bool overlap_ = false;
    bool near_surface_ = false;
    bool exact_beside_ = true;
    bool took_exact_ = false;
    CurveSplit split_crossings(const SoupTriangle& t, std::span<const SoupTriangle> other,
                               std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                               std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class);
    std::unique_ptr<CurveScratch> s_;
    std::unique_ptr<ContactScratch> c_;
    SurfaceLookup own_surface_;
};

} // namespace plexa
