#include "plexa-core/export/obj_stl_writer.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/output_file.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

namespace {

// Whether a face goes out as one polygon: every corner within the weld distance (1e-6 of the
// face's size) of its plane. A reader splits a polygon its own way; across a bent face each way
// encloses another volume, so such a face goes out as the triangles the engine measures.
bool keeps_polygon_exactly(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    Vec3 lo = mesh.positions[vi[0]], hi = lo;
    for (std::size_t v : vi)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], mesh.positions[v][k]);
            hi[k] = std::fmax(hi[k], mesh.positions[v][k]);
        }
    const double size = std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2]));
    return plane_distance(mesh, face) <= 1e-6 * size;
}

// The same answer, first for the plain case of a flat quad with a clear normal: its normal is
// the cross product of the diagonals (what Newell's sum comes to for four corners), and a
// corner distance within half the limit, measured against the largest coordinate step from
// the first corner (never more than the face's size), keeps the polygon whatever the rounding.
// Everything else goes to the exact test.
bool keeps_polygon(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    if (vi.size() <= 3) return true;
    if (vi.size() == 4) {
        const Vec3& p0 = mesh.positions[vi[0]];
        const Vec3 q1 = mesh.positions[vi[1]] - p0, q2 = mesh.positions[vi[2]] - p0, q3 = mesh.positions[vi[3]] - p0;
        const Vec3 n = cross(q2, q3 - q1);
        const double len = length(n);
        double step = 0;
        for (const Vec3* q : {&q1, &q2, &q3})
            for (double c : *q) step = std::abs(c) > step ? std::abs(c) : step;
        if (len > 1e-12 && len > 1e-9 * step * step) {
            const double limit = 0.5e-6 * step * len;
            if (std::abs(dot(q1, n)) <= limit && std::abs(dot(q2, n)) <= limit && std::abs(dot(q3, n)) <= limit)
                return true;
        }
    }
    return keeps_polygon_exactly(mesh, face);
}

void append_face_line(std::string& out, std::span<const std::size_t> corners) {
    char line[8 + 21 * 8];
    char* p = line;
    *p++ = 'f';
    for (std::size_t k = 0; k < corners.size(); ++k) {
        if (p + 22 > line + sizeof line) {  // long polygons go out in pieces
            out.append(line, p);
            p = line;
        }
        *p++ = ' ';
        p = std::to_chars(p, line + sizeof line, corners[k] + 1).ptr;
    }
    *p++ = '\n';
    out.append(line, p);
}

} // namespace

std::string encode_obj(const Mesh& mesh) {
    std::string out;
    out.reserve(32 * mesh.positions.size() + 20 * mesh.faces.size() + 32);
    out += export_text::obj_header;
    out += '\n';
    for (const Vec3& p : mesh.positions) {
        out += fill_message(export_text::obj_vertex, {format_fixed(p[0], 6), format_fixed(p[1], 6), format_fixed(p[2], 6)});
        out += '\n';
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& corners = mesh.faces[f].vertex_indices;
        const TriangleList triangles = keeps_polygon(mesh, f) ? TriangleList() : triangulate_face(mesh, f);
        if (triangles.empty()) {
            append_face_line(out, {corners.data(), corners.size()});
            continue;
        }
        for (const Triangle& t : triangles) append_face_line(out, t);
    }
    return out;
}

plexa::expected<void, std::string> write_obj(const Mesh& mesh, const std::string& path) {
    return write_output_file(path, encode_obj(mesh));
}

std::vector<std::uint8_t> encode_binary_stl(const Mesh& mesh) {
    struct Record {
        Vec3 normal;
        Triangle tri;
    };
    std::vector<Record> records;
    records.reserve(mesh.faces.size() * 2);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Vec3 n = face_normal(mesh, f);
        for (const Triangle& t : triangulate_face(mesh, f)) records.push_back({n, t});
    }

    std::vector<std::uint8_t> out(84 + 50 * records.size(), 0);
    std::memcpy(out.data(), export_text::stl_header.data(), export_text::stl_header.size());
    std::uint8_t* p = out.data() + 80;
    const auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = std::uint8_t(v >> (8 * i));
    };
    const auto put_vec = [&](const Vec3& v) {
        for (double c : v) put_u32(std::bit_cast<std::uint32_t>(float(c)));
    };
    put_u32(std::uint32_t(records.size()));
    for (const Record& r : records) {
        put_vec(r.normal);
        for (std::size_t v : r.tri) put_vec(mesh.positions[v]);
        p += 2;  // attribute byte count, zero
    }
    return out;
}

plexa::expected<void, std::string> write_binary_stl(const Mesh& mesh, const std::string& path) {
    return write_output_file(path, encode_binary_stl(mesh));
}

} // namespace plexa
