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

    // After a Split: whether some region lies inside the other operand or on one of its faces
    // facing the same way (a triangle that only touches it is split without).
    bool overlap() const { return overlap_; }

    // Whether, in some call so far, a corner of `t` or of one of its candidates lay within
    // SURFACE_SNAP_REACH of the other triangle's plane.
    bool near_surface() const { return near_surface_; }

private:
    bool overlap_ = false;
    bool near_surface_ = false;
    CurveSplit split_crossings(const SoupTriangle& t, std::span<const SoupTriangle> other,
                               std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                               std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class);
    std::unique_ptr<CurveScratch> s_;
    std::unique_ptr<ContactScratch> c_;
};

} // namespace plexa
