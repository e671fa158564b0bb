#include "plexa-core/import/obj_reader.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "plexa-core/import/import_mesh.hpp"
#include "plexa-core/import/import_texts.hpp"
#include "plexa-core/import/text_scan.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/parse_number.hpp"

namespace plexa {
namespace {

using Error = plexa::unexpected<std::string>;

std::string budget_text(std::string_view tmpl, std::size_t value) { return fill_message(tmpl, {std::to_string(value)}); }

struct ObjState {
    std::vector<Vec3> vertices;            // every "v" line so far
    std::vector<std::uint32_t> welded;     // mesh vertex + 1 of each, 0 until a face names it
    ImportMesh out;
};

plexa::expected<void, std::string> read_vertex(WordScanner& words, ObjState& st) {
    static constexpr std::string_view missing[3] = {import_text::obj_v_missing_x, import_text::obj_v_missing_y,
                                                    import_text::obj_v_missing_z};
    static constexpr std::string_view bad[3] = {import_text::obj_v_x, import_text::obj_v_y, import_text::obj_v_z};
    Vec3 p;
    for (int k = 0; k < 3; ++k) {
        const std::string_view w = words.next();
        if (w.empty()) return Error(std::string(missing[k]));
        auto v = parse_f64(w);
        if (!v) return Error(fill_message(bad[k], {v.error()}));
        p[k] = *v;
    }
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return Error(std::string(import_text::obj_non_finite));
    st.vertices.push_back(p);
    st.welded.push_back(0);
    return {};
}

plexa::expected<void, std::string> read_face(WordScanner& words, ObjState& st) {
    if (st.out.face_budget_reached()) return Error(budget_text(import_text::obj_face_budget, kMaxImportFaces));
    const std::int64_t n = std::int64_t(st.vertices.size());
    VertexIndices corners;
    for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
        const std::string_view text = w.substr(0, w.find('/'));
        if (text.empty()) continue;
        std::int64_t i = 0;
        std::string_view reason;
        if (!parse_face_index(text, i, reason))
            return Error(fill_message(import_text::obj_face_index, {text, reason}));
        std::size_t at;
        if (i == 0) return Error(std::string(import_text::obj_index_zero));
        if (i > 0) {
            if (i > n) return Error(fill_message(import_text::obj_index_out_of_range, {std::to_string(i)}));
            at = std::size_t(i - 1);
        } else {
            // Tested as n + i (never -i, which overflows for the most negative value).
            if (n + i < 0) return Error(fill_message(import_text::obj_negative_index_out_of_range, {std::to_string(i)}));
            at = std::size_t(n + i);
        }
        if (!st.welded[at]) st.welded[at] = std::uint32_t(st.out.weld(st.vertices[at]) + 1);
        const std::size_t v = st.welded[at] - 1;
        if (corners.empty() || corners.back() != v) corners.push_back(v);
    }
    if (corners.size() < 3) return {};
    if (corners.front() == corners.back()) corners.pop_back();
    if (corners.size() < 3) return {};
    st.out.add_face(std::move(corners));
    return {};
}

} // namespace

plexa::expected<Mesh, std::string> read_obj(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxImportBytes) return Error(budget_text(import_text::obj_too_large, kMaxImportBytes));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto bad = describe_invalid_utf8(text)) return Error(fill_message(import_text::obj_invalid_utf8, {*bad}));

    ObjState st;
    LineScanner lines(text);
    std::string_view line;
    while (lines.next(line)) {
        WordScanner words(line);
        const std::string_view first = words.next();
        if (first.empty() || first[0] == '#') continue;
        if (first == "v") {
            if (auto r = read_vertex(words, st); !r) return Error(std::move(r.error()));
        } else if (first == "f") {
            if (auto r = read_face(words, st); !r) return Error(std::move(r.error()));
        }
    }
    if (st.out.face_count() == 0) return Error(std::string(import_text::obj_no_faces));
    return std::move(st.out).finish();
}

} // namespace plexa
