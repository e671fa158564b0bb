#include "plexa-core/import/stl_reader.hpp"

#include <bit>
#include <cmath>
#include <cstring>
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
    return n >= 1 && n <= kMaxImportFaces && b.size() == 84 + 50 * n;
}

plexa::expected<Mesh, std::string> read_binary(std::span<const std::uint8_t> b) {
    const std::size_t n = le32(&b[80]);
    ImportMesh out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t v[3];
        for (int j = 0; j < 3; ++j) {
            const std::uint8_t* at = &b[84 + 50 * i + 12 + 12 * j];
            const Vec3 p{std::bit_cast<float>(le32(at)), std::bit_cast<float>(le32(at + 4)),
                         std::bit_cast<float>(le32(at + 8))};
            if (!finite(p)) return Error(std::string(import_text::stl_binary_non_finite));
            v[j] = out.weld(p);
        }
        if (v[0] != v[1] && v[1] != v[2] && v[0] != v[2]) out.add_triangle(v[0], v[1], v[2]);
    }
    if (out.face_count() == 0) return Error(std::string(import_text::stl_binary_no_triangles));
    return std::move(out).finish();
}

plexa::expected<Mesh, std::string> read_ascii(std::string_view text) {
    static constexpr std::string_view missing[3] = {import_text::stl_ascii_vertex_x, import_text::stl_ascii_vertex_y,
                                                    import_text::stl_ascii_vertex_z};
    static constexpr std::string_view bad[3] = {import_text::stl_x, import_text::stl_y, import_text::stl_z};
    ImportMesh out;
    std::size_t pending[3];
    std::size_t count = 0;
    LineScanner lines(text);
    std::string_view line;
    while (lines.next(line)) {
        WordScanner words(line);
        const std::string_view trimmed = words.rest();
        if (trimmed.substr(0, 6) != "vertex") continue;
        WordScanner coords(trimmed.substr(6));
        Vec3 p;
        for (int k = 0; k < 3; ++k) {
            const std::string_view w = coords.next();
            if (w.empty()) return Error(std::string(missing[k]));
            auto v = parse_f64(w);
            if (!v) return Error(fill_message(bad[k], {v.error()}));
            p[k] = *v;
        }
        if (!finite(p)) return Error(std::string(import_text::stl_ascii_non_finite));
        pending[count++] = out.weld(p);
        if (count < 3) continue;
        count = 0;
        if (out.face_budget_reached())
            return Error(fill_message(import_text::stl_face_budget, {std::to_string(kMaxImportFaces)}));
        if (pending[0] != pending[1] && pending[1] != pending[2] && pending[0] != pending[2])
            out.add_triangle(pending[0], pending[1], pending[2]);
    }
    if (out.face_count() == 0) return Error(std::string(import_text::stl_ascii_no_triangles));
    return std::move(out).finish();
}

} // namespace

plexa::expected<Mesh, std::string> read_stl(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxImportBytes)
        return Error(fill_message(import_text::stl_too_large, {std::to_string(kMaxImportBytes)}));
    if (is_binary(bytes)) return read_binary(bytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (describe_invalid_utf8(text)) return Error(std::string(import_text::stl_not_binary_or_utf8));
    return read_ascii(text);
}

} // namespace plexa
