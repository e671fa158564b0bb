#include "plexa-core/import/stl_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "plexa-core/import/import_mesh.hpp"
#include "plexa-core/import/import_texts.hpp"
#include "plexa-core/import/text_scan.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/parse_number.hpp"

namespace plexa {
namespace {

using Error = plexa::unexpected<std::string>;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

bool is_binary(std::span<const std::uint8_t> b) {
    if (b.size() < 84) return false;
    const std::uint64_t n = le32(&b[80]);
    return n >= 1 && b.size() == 84 + 50 * n;
}

plexa::expected<Mesh, std::string> read_binary(std::span<const std::uint8_t> b) {
    const std::size_t n = le32(&b[80]);
    ImportMesh out(n / 2);  // a closed triangle mesh has about half as many vertices as faces
    out.reserve(0, n);
    // In blocks of triangles: read and check the corners, weld them, then make the faces.
    constexpr std::size_t kBlock = 256;
    Vec3 corners[3 * kBlock];
    std::uint32_t v[3 * kBlock];
    for (std::size_t first = 0; first < n; first += kBlock) {
        const std::size_t count = std::min(kBlock, n - first);
        for (std::size_t i = 0; i < count; ++i)
            for (int j = 0; j < 3; ++j) {
                const std::uint8_t* at = &b[84 + 50 * (first + i) + 12 + 12 * j];
                Vec3& p = corners[3 * i + j];
                p = {std::bit_cast<float>(le32(at)), std::bit_cast<float>(le32(at + 4)), std::bit_cast<float>(le32(at + 8))};
                if (!finite(p)) return Error(std::string(import_text::stl_binary_non_finite));
            }
        out.weld_many({corners, 3 * count}, v);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t a = v[3 * i], c1 = v[3 * i + 1], c2 = v[3 * i + 2];
            if (a != c1 && c1 != c2 && a != c2) out.add_triangle(a, c1, c2);
        }
    }
    if (out.face_count() == 0) return Error(std::string(import_text::stl_binary_no_triangles));
    return std::move(out).finish();
}

// One "vertex" line's position, or its error text.
plexa::expected<Vec3, std::string> ascii_vertex(std::string_view after_keyword) {
    static constexpr std::string_view missing[3] = {import_text::stl_ascii_vertex_x, import_text::stl_ascii_vertex_y,
                                                    import_text::stl_ascii_vertex_z};
    static constexpr std::string_view bad[3] = {import_text::stl_x, import_text::stl_y, import_text::stl_z};
    WordScanner coords(after_keyword);
    Vec3 p;
    for (int k = 0; k < 3; ++k) {
        const std::string_view w = coords.next();
        if (w.empty()) return Error(std::string(missing[k]));
        auto v = parse_f64(w);
        if (!v) return Error(fill_message(bad[k], {v.error()}));
        p[k] = *v;
    }
    if (!finite(p)) return Error(std::string(import_text::stl_ascii_non_finite));
    return p;
}

// The "vertex" lines of one piece of the text, up to the first one that fails.
struct StlPart {
    std::vector<Vec3> vertices;
    std::optional<std::string> error;
};

void parse_part(std::string_view text, StlPart& part) {
    part.vertices.reserve(text.size() / 13);  // "vertex 0 0 0" at the least
    LineScanner lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const std::string_view trimmed = WordScanner(line).rest();
        if (trimmed.substr(0, 6) != "vertex") continue;
        auto p = ascii_vertex(trimmed.substr(6));
        if (!p) {
            part.error = std::move(p.error());
            return;
        }
        part.vertices.push_back(*p);
    }
}

plexa::expected<Mesh, std::string> read_ascii(std::string_view text, std::size_t parts_wanted) {
    // The pieces are read in parallel, then welded and made into triangles in order; a piece's
    // failing line is reported after the vertices before it have made their triangles, so an
    // earlier face budget failure still comes first.
    const std::vector<std::string_view> pieces = split_lines(text, parts_wanted ? parts_wanted : parse_parts(text.size()));
    std::vector<StlPart> parts(pieces.size());
    ImportMesh out;
    std::vector<std::uint32_t> ids;
    std::uint32_t pending[3];
    std::size_t count = 0;
    std::optional<std::string> error;
    // Each piece is merged as soon as it and those before it are read.
    run_parts_in_order(
        pieces.size(), [&](std::size_t k) { parse_part(pieces[k], parts[k]); },
        [&](std::size_t k) {
            StlPart& part = parts[k];
            // Sized by the first piece's corners, as the others may not all be read yet: a
            // triangle per three, and a weld table that need not grow while fewer than a
            // quarter of them are distinct.
            if (k == 0) out.reserve(part.vertices.size() * pieces.size(), part.vertices.size() * pieces.size() / 3);
            ids.resize(part.vertices.size());
            out.weld_many(part.vertices, ids.data());
            for (std::uint32_t id : ids) {
                pending[count++] = id;
                if (count < 3) continue;
                count = 0;
                if (out.face_budget_reached()) {
                    error = fill_message(import_text::stl_face_budget, {std::to_string(kMaxImportFaces)});
                    return false;
                }
                if (pending[0] != pending[1] && pending[1] != pending[2] && pending[0] != pending[2])
                    out.add_triangle(pending[0], pending[1], pending[2]);
            }
            if (part.error) {
                error = std::move(part.error);
                return false;
            }
            part = StlPart{};
            return true;
        });
    if (error) return Error(std::move(*error));
    if (out.face_count() == 0) return Error(std::string(import_text::stl_ascii_no_triangles));
    return std::move(out).finish();
}

} // namespace

plexa::expected<Mesh, std::string> read_stl(std::span<const std::uint8_t> bytes, std::size_t parts) {
    if (bytes.size() > kMaxImportBytes)
        return Error(fill_message(import_text::stl_too_large, {std::to_string(kMaxImportBytes)}));
    if (is_binary(bytes)) {
        // A binary file names its triangle count up front: one over the budget is refused as
        // such, not taken for text.
        if (le32(&bytes[80]) > kMaxImportFaces)
            return Error(fill_message(import_text::stl_face_budget, {std::to_string(kMaxImportFaces)}));
        return read_binary(bytes);
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (describe_invalid_utf8(text)) return Error(std::string(import_text::stl_not_binary_or_utf8));
    return read_ascii(text, parts);
}

} // namespace plexa
