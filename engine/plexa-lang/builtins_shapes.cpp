// The builtins that build a mesh: each reads its arguments, checks what its constructor does not,
// calls the constructor and applies the shared placement (rotation, position or copies, bottom
// height). The mesh is returned as a value; an assignment commits it.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/curves/rail_sweep.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/revolve.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/primitives/text3d.hpp"
#include "plexa-core/primitives/thread_gear.hpp"
#include "plexa-core/primitives/tube.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-lang/builtin_support.hpp"

namespace plexa {
namespace {

using Result = plexa::expected<Value, std::string>;

// A segment count with its clamp warning (the constructor clamps the same range itself).
plexa::expected<std::uint64_t, std::string> segs_arg(BuiltinCall& call, std::size_t index,
                                                     std::initializer_list<std::string_view> aliases,
                                                     double fallback, std::string_view family,
                                                     std::uint64_t low, std::uint64_t high) {
    // The count is returned as count_arg read it, not clamped: cyl with segs=200 warns against 3
    // to 128, and 200 is still what make_cylinder receives. low and high must therefore match the
    // constructor's own range, or the warning would describe a clamp that does not happen. A
    // failed read returns its error with no warning.
    auto n = count_arg(call, index, aliases, fallback);
    if (n) warn_segs_clamp(call.scene, family, *n, low, high);
    return n;
}

// The isfinite test refuses NaN and infinity. The threshold counts tiny sizes as zero, so 1e-9 is
// refused and 2e-9 passes.
bool positive(double x) {
    return std::isfinite(x) && x > 1e-9;
}

// "y" lays the part along y, "x" along x; any other text, or a value that is no text, keeps z.
void apply_axis(Mesh& m, const Value* axis) {
    // Changes the positions in place. The callers run it before apply_placement, so a rotation
    // given in the call turns the part after it has been laid along its axis.
    if (!axis || !axis->is_str()) return;
    const std::string a = to_lower_unicode(axis->str());
    if (a == "y")
        rotate_points_euler(m.positions, 90, 0, 0);
    else if (a == "x")
        rotate_points_euler(m.positions, 0, 90, 0);
}

// A constructor's result, its error wrapped in the call context.
plexa::expected<Mesh, std::string> built(const BuiltinCall& call, plexa::expected<Mesh, std::string> r) {
    // r is a by-value parameter, so returning it on success moves the mesh rather than copying it.
    if (!r) return plexa::unexpected(call.wrap(r.error()));
    return r;
}

// Each size falls back to the one before it, so they must be read in this order: box(2) is 2 by 2
// by 2, and box(2, 3) is 2 by 3 by 3. The first size has no fallback.
Result builtin_box(BuiltinCall& call) {
    PLEXA_TRY(sx, call.number_arg(0, {"sx", "x", "w", "width"}, std::nullopt));
    PLEXA_TRY(sy, call.number_arg(1, {"sy", "y", "d", "depth"}, *sx));
    PLEXA_TRY(sz, call.number_arg(2, {"sz", "z", "h", "height"}, *sy));
    // Tested together after the fallbacks, so the message shows the sizes in effect: box(2, 0)
    // reports sy=0 and also sz=0, which was inherited from sy.
    if (!positive(*sx) || !positive(*sy) || !positive(*sz))
        return plexa::unexpected(
            fill_message("{}: box requires positive dimensions (sx={}, sy={}, sz={})",
                         {call.ctx, format_plain(*sx), format_plain(*sy), format_plain(*sz)}));
    return apply_placement(call, make_box(*sx, *sy, *sz, call.source_id));
}

// Radius and height are checked before the segment count is read, so a bad size is reported first
// and leaves no clamp warning behind. The name prism shares this handler, and sides is one more
// name for the count: prism(1, 2, 6) is a cylinder with six segments.
Result builtin_cyl(BuiltinCall& call) {
    PLEXA_TRY(r, call.number_arg(0, {"r", "radius"}, std::nullopt));
    PLEXA_TRY(h, call.number_arg(1, {"h", "height", "len", "length"}, std::nullopt));
    if (!positive(*h) || !positive(*r))
        return plexa::unexpected(fill_message("{}: cyl requires positive radius and height (r={}, h={})",
                                              {call.ctx, format_plain(*r), format_plain(*h)}));
    PLEXA_TRY(segs, segs_arg(call, 2, {"segs", "segments", "sides"}, 32, "cyl", 3, 128));
    Mesh m = make_cylinder(*r, *r, *h, *segs, call.source_id);
    apply_axis(m, call.first_of({ArgSource::kw("axis"), ArgSource::pos(3)}));
    return apply_placement(call, std::move(m));
}

Result builtin_cone(BuiltinCall& call) {
    PLEXA_TRY(r0, call.number_arg(0, {"r0", "r_bot", "r_bottom"}, std::nullopt));
    PLEXA_TRY(r1, call.number_arg(1, {"r1", "r_top"}, std::nullopt));
    PLEXA_TRY(h, call.number_arg(2, {"h", "height"}, std::nullopt));
    // positive() would refuse a cone that ends in a point, so zero is allowed for one radius but
    // not for both: r0=1, r1=0 passes, and 0, 0 fails on the maximum. The isfinite tests are
    // needed because infinity would pass the comparisons.
    const bool radii_ok =
        std::isfinite(*r0) && std::isfinite(*r1) && *r0 >= 0 && *r1 >= 0 && std::max(*r0, *r1) > 1e-9;
    if (!radii_ok || !positive(*h))
        return plexa::unexpected(fill_message(
            "{}: cone requires positive height and at least one positive radius (r0={}, r1={}, h={})",
            {call.ctx, format_plain(*r0), format_plain(*r1), format_plain(*h)}));
    PLEXA_TRY(segs, segs_arg(call, 3, {"segs", "segments"}, 32, "cone", 3, 128));
    Mesh m = make_cylinder(*r0, *r1, *h, *segs, call.source_id);
    // The axis is read by keyword here, with no positional form, unlike in cyl and pipe.
    apply_axis(m, call.keyword("axis"));
    return apply_placement(call, std::move(m));
}

Result builtin_sphere(BuiltinCall& call) {
    PLEXA_TRY(r, call.number_arg(0, {"r", "radius"}, std::nullopt));
    if (!positive(*r))
        return plexa::unexpected(
            fill_message("{}: sphere requires positive radius (r={})", {call.ctx, format_plain(*r)}));
    PLEXA_TRY(segs, segs_arg(call, 1, {"segs", "segments"}, 32, "sphere", 4, 96));
    // Half the segment count, but at least 12: 32 segments give 16 rings and 8 segments give 12.
    // The division is between integers, so 33 also gives 16.
    const std::uint64_t rings = std::max<std::uint64_t>(12, *segs / 2);
    return apply_placement(call, make_sphere(*r, *segs, rings, call.source_id));
}

Result builtin_torus(BuiltinCall& call) {
    PLEXA_TRY(big, call.number_arg(0, {"R", "major"}, std::nullopt));
    PLEXA_TRY(small, call.number_arg(1, {"r", "minor"}, std::nullopt));
    if (!positive(*big) || !positive(*small))
        return plexa::unexpected(
            fill_message("{}: torus requires positive major and minor radii (R={}, r={})",
                         {call.ctx, format_plain(*big), format_plain(*small)}));
    PLEXA_TRY(segs, segs_arg(call, 2, {"segs", "segments"}, 32, "torus", 6, 96));
    // The count around the tube follows the same rule as the sphere's rings: 48 segments give 24,
    // and counts below 26 give 12.
    const std::uint64_t minor = std::max<std::uint64_t>(12, *segs / 2);
    return apply_placement(call, make_torus(*big, *small, *segs, minor, call.source_id));
}

Result builtin_revolve(BuiltinCall& call) {
    const Value* v = call.first_of(
        {ArgSource::kw("profile"), ArgSource::kw("points"), ArgSource::kw("pts"), ArgSource::pos(0)});
    if (!v) return plexa::unexpected(call.fail("{}: missing profile list"));
    PLEXA_TRY(profile, pair_list_arg(*v, call.ctx));
    PLEXA_TRY(segs, segs_arg(call, 1, {"segs", "segments"}, 32, "revolve", 6, 128));
    PLEXA_TRY(m, built(call, make_revolve(*profile, *segs, call.source_id)));
    return apply_placement(call, std::move(*m));
}

Result builtin_arc_tube(BuiltinCall& call) {
    Vec3 centre{0, 0, 0};
    if (const Value* c = call.first_of({ArgSource::kw("center"), ArgSource::kw("at"), ArgSource::pos(0)})) {
        PLEXA_TRY(p, expect_vec3(*c, call.ctx));
        centre = *p;
    }
    PLEXA_TRY(rx, call.number_arg(1, {"rx", "r_x"}, std::nullopt));
    // rz falls back to rx, so a single radius gives a circular arc, and the default angles of -90
    // and 90 make it a half turn.
    PLEXA_TRY(rz, call.number_arg(2, {"rz", "r_z"}, *rx));
    PLEXA_TRY(start, call.number_arg(3, {"start", "start_deg", "a0"}, -90));
    PLEXA_TRY(end, call.number_arg(4, {"end", "end_deg", "a1"}, 90));
    PLEXA_TRY(r, call.number_arg(5, {"r", "tube_r", "radius"}, 0.08));
    PLEXA_TRY(segs, segs_arg(call, 6, {"segs", "segments", "arc_segs"}, 16, "arc_tube", 4, 128));
    PLEXA_TRY(m, built(call, make_arc_tube(centre, *rx, *rz, *start, *end, *r, *segs, call.source_id)));
    // make_arc_tube has already built the centre into the mesh, and the at keyword was read as
    // that centre, so placement must leave the position out or the part would be shifted a second
    // time.
    return apply_placement(call, std::move(*m), {.position = false});
}

Result builtin_tube(BuiltinCall& call) {
    const Value* v = call.first_of({ArgSource::kw("points"), ArgSource::kw("pts"), ArgSource::pos(0)});
    if (!v) return plexa::unexpected(call.fail("{}: missing points"));
    PLEXA_TRY(points, expect_points(*v, call.ctx));
    PLEXA_TRY(r, call.number_arg(1, {"r", "radius"}, 0.08));
    PLEXA_TRY(segs, segs_arg(call, 2, {"segs", "segments"}, 12, "tube", 6, 64));
    // closed is read by keyword alone. An absent value means an open tube, while a value that is
    // no boolean is an error.
    bool closed = false;
    if (const Value* c = call.keyword("closed")) {
        PLEXA_TRY(b, expect_bool(*c, call.ctx));
        closed = *b;
    }
    PLEXA_TRY(m, built(call, make_tube(*points, *r, *segs, closed, call.source_id)));
    return apply_placement(call, std::move(*m));
}

Result builtin_extrude2d(BuiltinCall& call) {
    const Value* v = call.first_of({ArgSource::kw("points"), ArgSource::kw("pts"), ArgSource::pos(0)});
    if (!v) return plexa::unexpected(call.fail("{}: missing points"));
    PLEXA_TRY(outline, pair_list_arg(*v, call.ctx));
    PLEXA_TRY(z0, call.number_arg(1, {"z0"}, 0));
    PLEXA_TRY(z1, call.number_arg(2, {"z1"}, 1));
    // The mere presence of holes picks the constructor: an empty list still goes to
    // make_extrude2d, and leaving the keyword out goes to make_prism_2d.
    const Value* holes_value = call.keyword("holes");
    if (!holes_value) {
        PLEXA_TRY(m, built(call, make_prism_2d(*outline, *z0, *z1, call.source_id)));
        // z0 and z1 have already fixed the heights, and z0 names an end of the extrusion here, so
        // the placement's bottom height is switched off with and without holes.
        return apply_placement(call, std::move(*m), {.bottom = false});
    }
    if (!holes_value->is_list()) return plexa::unexpected(call.fail("{}: holes must be list of 2D polygons"));
    std::vector<Polygon2> holes;
    for (const Value& h : holes_value->list()) {
        PLEXA_TRY(hole, pair_list_arg(h, call.ctx));
        holes.push_back(std::move(*hole));
    }
    PLEXA_TRY(m, built(call, make_extrude2d(*outline, holes, *z0, *z1, call.source_id)));
    return apply_placement(call, std::move(*m), {.bottom = false});
}

// Radii and height go unchecked to make_pipe, so unlike in cyl the clamp warning for segs can
// appear even when the sizes are then refused.
Result builtin_pipe(BuiltinCall& call) {
    PLEXA_TRY(ro, call.number_arg(0, {"r_out", "ro", "outer", "r"}, std::nullopt));
    PLEXA_TRY(ri, call.number_arg(1, {"r_in", "ri", "inner"}, std::nullopt));
    PLEXA_TRY(h, call.number_arg(2, {"h", "height", "len", "length"}, std::nullopt));
    PLEXA_TRY(segs, segs_arg(call, 3, {"segs", "segments"}, 32, "pipe", 6, 128));
    PLEXA_TRY(m, built(call, make_pipe(*ro, *ri, *h, *segs, call.source_id)));
    apply_axis(*m, call.first_of({ArgSource::kw("axis"), ArgSource::pos(4)}));
    return apply_placement(call, std::move(*m));
}

Result builtin_loft(BuiltinCall& call) {
    const Value* v = call.first_of({ArgSource::kw("sections"), ArgSource::kw("profiles"), ArgSource::pos(0)});
    if (!v) return plexa::unexpected(call.fail("{}: missing sections [(z, [(x,y),...]), ...]"));
    if (!v->is_list()) return plexa::unexpected(call.fail("{}: sections must be a list"));
    std::vector<LoftSection> sections;
    for (const Value& item : v->list()) {
        // The size test must come before the items are indexed: a section such as (2,
        // [(0,0),(1,0),(0,1)]) has its height at index 0 and its outline at index 1.
        if (!item.is_list() || item.list().size() != 2)
            return plexa::unexpected(call.fail("{}: each loft section must be (z, [(x,y), ...])"));
        if (!item.list()[0].is_num()) return plexa::unexpected(call.fail("{}: expected number"));
        PLEXA_TRY(profile, pair_list_arg(item.list()[1], call.ctx));
        // Sections keep the order of the script; nothing here sorts them by height.
        sections.push_back({item.list()[0].num(), std::move(*profile)});
    }
    PLEXA_TRY(segs, segs_arg(call, 1, {"segs", "segments"}, 24, "loft", 8, 128));
    PLEXA_TRY(m, built(call, make_loft(sections, *segs, call.source_id)));
    return apply_placement(call, std::move(*m));
}

// The defaults scale with the minor radius, so it is read first: r_minor=2 alone gives a major
// radius of 2.3, a pitch of 0.6 and 4 turns.
Result builtin_thread(BuiltinCall& call) {
    PLEXA_TRY(r_minor, call.number_arg(0, {"r_minor", "r_min", "r_in", "r0", "r"}, std::nullopt));
    PLEXA_TRY(r_major, call.number_arg(1, {"r_major", "r_maj", "r_out", "r1"}, 1.15 * *r_minor));
    PLEXA_TRY(pitch, call.number_arg(2, {"pitch", "p"}, 0.3 * *r_minor));
    PLEXA_TRY(turns, call.number_arg(3, {"turns", "n"}, 4));
    PLEXA_TRY(segs, segs_arg(call, 4, {"segs", "segments"}, 28, "thread", 12, 96));
    PLEXA_TRY(m, built(call, make_thread(*r_minor, *r_major, *pitch, *turns, *segs, call.source_id)));
    return apply_placement(call, std::move(*m));
}

Result builtin_sweep(BuiltinCall& call) {
    const Value* pv = call.first_of({ArgSource::kw("profile"), ArgSource::pos(0)});
    if (!pv) return plexa::unexpected(call.fail("{}: missing 2D profile"));
    PLEXA_TRY(profile, pair_list_arg(*pv, call.ctx));
    const Value* path_value = call.first_of({ArgSource::kw("path"), ArgSource::pos(1)});
    if (!path_value) return plexa::unexpected(call.fail("{}: missing 3D path"));
    PLEXA_TRY(path, expect_points(*path_value, call.ctx));
    bool closed = false;
    if (const Value* c = call.keyword("closed")) {
        PLEXA_TRY(b, expect_bool(*c, call.ctx));
        closed = *b;
    }
    PLEXA_TRY(scale_end, keyword_number(call, {ArgSource::kw("scale_end"), ArgSource::kw("taper")}));
    PLEXA_TRY(twist, keyword_number(call, {ArgSource::kw("twist"), ArgSource::kw("twist_deg")}));
    // Either keyword may be absent without an error, so an optional sits inside the expected. The
    // fallbacks mean full size at the end and no twist.
    const double s = scale_end->value_or(1.0), t = twist->value_or(0.0);
    // A NaN taper or twist goes to the rail sweep, which refuses it.
    const bool rail = !(std::fabs(s - 1) <= 1e-6) || !(std::fabs(t) <= 1e-6);
    // make_sweep takes neither taper nor twist, so it is used when both are neutral to within
    // 1e-6. scale_end=0.5 is 0.5 away from 1 and goes to rail_sweep, as does twist=30, while
    // scale_end=1.0000001 is treated as 1.
    PLEXA_TRY(m, built(call, rail ? rail_sweep(*profile, *path, s, t, closed, call.source_id)
                                  : make_sweep(*profile, *path, closed, call.source_id)));
    return apply_placement(call, std::move(*m));
}

// h and height name the size here, not the thickness, which is depth. Neither number is checked
// before make_text3d, whose error gets the call's context.
Result builtin_text3d(BuiltinCall& call) {
    const Value* v = call.first_of({ArgSource::kw("text"), ArgSource::pos(0)});
    if (!v) return plexa::unexpected(call.fail("{}: missing text string"));
    PLEXA_TRY(text, expect_string(*v, call.ctx));
    PLEXA_TRY(size, call.number_arg(1, {"size", "h", "height"}, 0.5));
    PLEXA_TRY(depth, call.number_arg(2, {"depth", "d", "t"}, 0.1));
    PLEXA_TRY(m, built(call, make_text3d(*text, *size, *depth, call.source_id)));
    return apply_placement(call, std::move(*m));
}

Result builtin_gear(BuiltinCall& call) {
    // Read with count_arg rather than segs_arg, so a tooth count draws no clamp warning here. The
    // z alias is the number of teeth, not a height.
    PLEXA_TRY(teeth, count_arg(call, 0, {"teeth", "z", "n"}, std::nullopt));
    PLEXA_TRY(module, call.number_arg(1, {"module", "m"}, 1));
    PLEXA_TRY(h, call.number_arg(2, {"h", "height"}, 1));
    PLEXA_TRY(pa, call.number_arg(3, {"pressure_angle", "pa"}, 20));
    PLEXA_TRY(bore, call.number_arg(4, {"bore", "bore_r"}, 0));
    PLEXA_TRY(m, built(call, make_gear(*teeth, *module, *h, *pa, *bore, call.source_id)));
    return apply_placement(call, std::move(*m));
}

} // namespace

// The handlers are local to this file, so a row here is what makes one callable. Names that share
// a handler share its defaults and messages: prism without a count gets 32 sides, and a bad prism
// radius is reported with the text about cyl.
void register_shape_builtins() {
    const struct {
        const char* name;
        BuiltinHandler handler;
    } table[] = {
        {"box", builtin_box},           {"cyl", builtin_cyl},         {"cylinder", builtin_cyl},
        {"prism", builtin_cyl},         {"cone", builtin_cone},       {"frustum", builtin_cone},
        {"sphere", builtin_sphere},     {"torus", builtin_torus},     {"revolve", builtin_revolve},
        {"arc_tube", builtin_arc_tube}, {"tube", builtin_tube},       {"extrude2d", builtin_extrude2d},
        {"pipe", builtin_pipe},         {"hollow_cyl", builtin_pipe}, {"loft", builtin_loft},
        {"thread", builtin_thread},     {"helix", builtin_thread},    {"sweep", builtin_sweep},
        {"text3d", builtin_text3d},     {"text", builtin_text3d},     {"gear", builtin_gear},
    };
    // The names are string literals, so they stay valid after the local table is gone.
    for (const auto& entry : table) register_builtin(entry.name, entry.handler, BuiltinKind::BuildsMesh);
}

} // namespace plexa
