/*
 * Builds the STEP text around one running entity number n. Points and vertices come first, at
 * numbers that can be computed from the vertex index, then each distinct edge once, then the
 * faces, and last the shell and solid that refer to them. The polygons are fixed once by
 * face_loops and walked twice, first to fill the edge map and then to look edges up in it. Each
 * block must advance n by exactly the entities it wrote, or later references name the wrong line.
 */
#include "plexa-core/export/step_writer.hpp"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"

namespace plexa {
namespace {

namespace t = export_text;
using Loop = VertexIndices;

// Data entities count up from here. The fixed texts written before them must keep their own
// numbers clear of this range, because a STEP file defines each number once.
constexpr std::uint64_t kFirstDataEntity = 20;

// Entity numbers: the patterns put the "#" before single references themselves.
std::string num(std::uint64_t n) { return std::to_string(n); }
std::string coord(double x) { return format_fixed(x, 8); }

// Lists carry their own "#" signs: 84 and 85 become "#84,#85".
std::string ref_list(const std::vector<std::uint64_t>& refs) {
    std::string s;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        s += i ? ",#" : "#";
        s += num(refs[i]);
    }
    return s;
}

// Scientific with six decimals, "E" and a bare exponent: 1.000000E-3.
std::string uncertainty_text(Unit unit) {
    // One micrometre expressed in the file's unit: for inches 1e-6 / 0.0254, written 3.937008E-5.
    std::string s = format_exp(1e-6 / metres_per_unit(unit), 6);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

void append_units(std::string& s, Unit unit) {
    switch (unit) {
    case Unit::um: append_message(s, t::step_metric_unit, {".MICRO."}); s += '\n'; break;
    case Unit::mm: append_message(s, t::step_metric_unit, {".MILLI."}); s += '\n'; break;
    case Unit::cm: append_message(s, t::step_metric_unit, {".CENTI."}); s += '\n'; break;
    case Unit::m: append_message(s, t::step_metric_unit, {"$"}); s += '\n'; break;
    // Inch and foot are passed with their length in millimetres, and unlike the metric cases no
    // newline is added here.
    case Unit::in: append_message(s, t::step_imperial_unit, {"INCH", "25.4"}); break;
    case Unit::ft: append_message(s, t::step_imperial_unit, {"FOOT", "304.8"}); break;
    }
    append_message(s, t::step_context, {uncertainty_text(unit)});
}

Vec3 unit_or_zero(const Vec3& v) {
    const double len = length(v);
    return len > 1e-15 ? v / len : Vec3{0.0, 0.0, 0.0};
}

// One loop per planar polygon, else one per triangle of the face.
std::vector<Loop> face_loops(const Mesh& mesh) {
    std::vector<Loop> loops;
    loops.reserve(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const VertexIndices& c = mesh.faces[f].vertex_indices;
        if (c.size() < 3) continue;
        // A zero normal gives an infinite distance and also lands here; with five or more corners
        // such a face then yields no triangles and drops out.
        if (!(plane_distance(mesh, f) <= 1e-6)) {
            for (const Triangle& tri : triangulate_face(mesh, f)) loops.push_back({tri[0], tri[1], tri[2]});
            continue;
        }
        loops.push_back(c);
    }
    return loops;
}

// The standard library has no hash for pairs. Multiplying the first index before the XOR keeps
// pairs such as (1, 2) and (0, 3) apart, which a plain XOR of the indices would merge.
struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& k) const {
        return std::hash<std::size_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
};

} // namespace

plexa::expected<std::string, std::string> write_step(const Mesh& mesh, Unit unit) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(t::empty_mesh_step));
    const std::vector<Vec3>& P = mesh.positions;
    std::string s;
    s.reserve(120 * P.size() + 480 * mesh.faces.size() + 2048);
    s += t::step_header;
    append_units(s, unit);

    std::uint64_t n = kFirstDataEntity;
    // Vertex v owns two consecutive numbers, so v = 3 has its point at 26 and its vertex at 27.
    // This holds only while the loop below writes exactly these two entities per position, in
    // index order.
    const auto point_of = [](std::size_t v) { return kFirstDataEntity + 2 * v; };
    const auto vertex_of = [](std::size_t v) { return kFirstDataEntity + 2 * v + 1; };
    const auto line = [&s](std::string_view pattern, std::initializer_list<std::string_view> values) {
        append_message(s, pattern, values);
        s += '\n';
    };
    const auto direction = [&](std::uint64_t number, const Vec3& d) {
        line(t::step_direction, {std::to_string(number), coord(d[0]), coord(d[1]), coord(d[2])});
    };

    for (std::size_t v = 0; v < P.size(); ++v) {
        line(t::step_point, {std::to_string(n), coord(P[v][0]), coord(P[v][1]), coord(P[v][2])});
        line(t::step_vertex, {std::to_string(n + 1), num(n)});
        n += 2;
    }

    const std::vector<Loop> loops = face_loops(mesh);
    std::unordered_map<std::pair<std::size_t, std::size_t>, std::uint64_t, PairHash> edges;
    edges.reserve(2 * loops.size());
    for (const Loop& loop : loops) {
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const std::size_t a = loop[k], b = loop[(k + 1) % loop.size()];
            if (a == b) continue;
            const std::size_t lo = std::min(a, b), hi = std::max(a, b);
            // An edge block takes four numbers and the map keeps the last, the edge itself: with 8
            // vertices the first block is 36 to 39 and 39 is stored. The smaller index goes first
            // in the key, so both neighbouring faces find the same entry.
            auto [it, fresh] = edges.try_emplace({lo, hi}, n + 3);
            if (!fresh) continue;
            const Vec3 d = P[hi] - P[lo];
            const double d2 = length_squared(d);
            // Two different indices may share a position; a fixed x direction then avoids dividing
            // by zero.
            direction(n, d2 <= 1e-24 ? Vec3{1.0, 0.0, 0.0} : d / std::sqrt(d2));
            line(t::step_vector, {std::to_string(n + 1), num(n)});
            line(t::step_line, {std::to_string(n + 2), num(point_of(lo)), num(n + 1)});
            line(t::step_edge, {std::to_string(n + 3), num(vertex_of(lo)), num(vertex_of(hi)), num(n + 2)});
            n += 4;
        }
    }

    std::vector<std::uint64_t> shell_faces;
    std::vector<std::uint64_t> oriented;
    for (const Loop& loop : loops) {
        const std::size_t m = loop.size();
        const Vec3& p0 = P[loop[0]];
        Vec3 sum{0.0, 0.0, 0.0};
        // The fan's cross products add up to twice the area vector, so the sum also holds for
        // polygons with reflex corners.
        for (std::size_t k = 2; k < m; ++k) sum += cross(P[loop[k - 1]] - p0, P[loop[k]] - p0);
        const Vec3 normal = unit_or_zero(sum);
        // The length is either 1 or 0 here, so 0.5 merely separates the two; a loop without area
        // gets no face.
        if (length_squared(normal) < 0.5) continue;

        Vec3 reference{0.0, 0.0, 0.0};
        bool found = false;
        for (std::size_t k = 0; k < m && !found; ++k) {
            Vec3 e = P[loop[(k + 1) % m]] - P[loop[k]];
            // Removing the part along the normal keeps the reference direction in the plane even
            // when the corners lie slightly off it.
            e = e - normal * dot(e, normal);
            const double e2 = length_squared(e);
            if (e2 > 1e-20) {
                reference = e / std::sqrt(e2);
                found = true;
            }
        }
        if (!found) {
            // The helper axis must not be nearly parallel to the normal, or the cross product
            // would vanish.
            const Vec3 aux = std::fabs(normal[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
            reference = unit_or_zero(cross(normal, aux));
        }

        oriented.clear();
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t a = loop[k], b = loop[(k + 1) % m];
            // Skipped exactly as in the edge pass, so the lookup below always finds its entry.
            if (a == b) continue;
            const std::uint64_t edge = edges.at({std::min(a, b), std::max(a, b)});
            // Edges run from the lower to the higher index, so a step from 5 to 2 uses the shared
            // edge with .F.
            line(t::step_oriented_edge, {std::to_string(n), num(edge), a < b ? ".T." : ".F."});
            oriented.push_back(n++);
        }
        if (oriented.size() < 3) continue;
        // Seven numbers from L on, ending with the face. For a cube of 8 vertices and 12 edges the
        // first face has oriented edges 84 to 87, L = 88 and its face at 94.
        const std::uint64_t L = n;
        line(t::step_loop, {std::to_string(L), ref_list(oriented)});
        line(t::step_bound, {std::to_string(L + 1), num(L)});
        direction(L + 2, normal);
        direction(L + 3, reference);
        line(t::step_placement, {std::to_string(L + 4), num(point_of(loop[0])), num(L + 2), num(L + 3)});
        line(t::step_plane, {std::to_string(L + 5), num(L + 4)});
        line(t::step_face, {std::to_string(L + 6), num(L + 1), num(L + 5)});
        shell_faces.push_back(L + 6);
        n += 7;
    }

    const std::uint64_t S = n;
    line(t::step_shell, {std::to_string(S), ref_list(shell_faces)});
    line(t::step_solid, {std::to_string(S + 1), num(S)});
    line(t::step_shape, {std::to_string(S + 2), num(S + 1)});
    line(t::step_definition, {std::to_string(S + 3), num(S + 2)});
    s += t::step_trailer;
    return s;
}

} // namespace plexa
