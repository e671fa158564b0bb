#include "plexa-core/import/obj_reader.hpp"

#include <cmath>
#include <optional>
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

// Face lines are collected and resolved in batches: their first-named vertices are welded in
// naming order (which is what decides the mesh's vertex order) with the table lookups
// prefetched, then the faces are made in line order, so every result and every error is the
// one of a line-by-line read.
struct ObjState {
    static constexpr std::uint32_t kQueued = UINT32_MAX;
    std::vector<Vec3> vertices;         // every "v" line so far
    std::vector<std::uint32_t> welded;  // mesh vertex + 1 of each, 0 until a face names it
    std::vector<std::uint32_t> corners; // OBJ vertices named by the pending face lines
    std::vector<std::uint32_t> ends;    // where each pending face line's corners end
    std::vector<std::uint32_t> fresh;   // OBJ vertices to weld, in naming order
    std::vector<Vec3> fresh_positions;
    std::vector<std::uint32_t> fresh_ids;
    ImportMesh out;

    // Makes the faces of the pending lines; fails at the first line that finds the budget full.
    plexa::expected<void, std::string> flush() {
        fresh_positions.clear();
        for (std::uint32_t at : fresh) fresh_positions.push_back(vertices[at]);
        fresh_ids.resize(fresh.size());
        out.weld_many(fresh_positions, fresh_ids.data());
        for (std::size_t k = 0; k < fresh.size(); ++k) welded[fresh[k]] = fresh_ids[k] + 1;
        std::uint32_t begin = 0;
        for (std::uint32_t end : ends) {
            if (out.face_budget_reached()) return Error(budget_text(import_text::obj_face_budget, kMaxImportFaces));
            VertexIndices face;
            for (std::uint32_t c = begin; c < end; ++c) {
                const std::size_t v = welded[corners[c]] - 1;
                if (face.empty() || face.back() != v) face.push_back(v);
            }
            begin = end;
            if (face.size() < 3) continue;
            if (face.front() == face.back()) face.pop_back();
            if (face.size() < 3) continue;
            out.add_face(std::move(face));
        }
        corners.clear();
        ends.clear();
        fresh.clear();
        return {};
    }
};

// What one piece of the text holds, read on its own: the vertices, the face lines' raw
// indices, and the first line that failed. Index values are resolved later, in order, since
// they depend on the vertices above them in the whole file.
struct ObjPart {
    struct FaceLine {
        std::uint32_t end;              // its indices end here in `indices`
        std::uint32_t vertices_before;  // "v" lines of this piece above it
    };
    std::vector<Vec3> vertices;
    std::vector<std::int64_t> indices;
    std::vector<FaceLine> faces;
    std::optional<std::string> error;
    bool error_on_face_line = false;
};

bool parse_vertex(WordScanner& words, ObjPart& part) {
    static constexpr std::string_view missing[3] = {import_text::obj_v_missing_x, import_text::obj_v_missing_y,
                                                    import_text::obj_v_missing_z};
    static constexpr std::string_view bad[3] = {import_text::obj_v_x, import_text::obj_v_y, import_text::obj_v_z};
    Vec3 p;
    for (int k = 0; k < 3; ++k) {
        const std::string_view w = words.next();
        if (w.empty()) {
            part.error = std::string(missing[k]);
            return false;
        }
        auto v = parse_f64(w);
        if (!v) {
            part.error = fill_message(bad[k], {v.error()});
            return false;
        }
        p[k] = *v;
    }
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        part.error = std::string(import_text::obj_non_finite);
        return false;
    }
    part.vertices.push_back(p);
    return true;
}

bool parse_face(WordScanner& words, ObjPart& part) {
    const std::size_t line_start = part.indices.size();
    for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
        const std::string_view text = w.substr(0, w.find('/'));
        if (text.empty()) continue;
        std::int64_t i = 0;
        std::string_view reason;
        if (!parse_face_index(text, i, reason)) {
            part.indices.resize(line_start);
            part.error = fill_message(import_text::obj_face_index, {text, reason});
            part.error_on_face_line = true;
            return false;
        }
        part.indices.push_back(i);
    }
    part.faces.push_back({std::uint32_t(part.indices.size()), std::uint32_t(part.vertices.size())});
    return true;
}

void parse_part(std::string_view text, ObjPart& part) {
    LineScanner lines(text);
    std::string_view line;
    while (lines.next(line)) {
        WordScanner words(line);
        const std::string_view first = words.next();
        if (first.empty() || first[0] == '#') continue;
        if (first == "v") {
            if (!parse_vertex(words, part)) return;
        } else if (first == "f") {
            if (!parse_face(words, part)) return;
        }
    }
}

// The pieces in order: vertices appended, face lines resolved and queued, and a piece's own
// failure reported where its line stands.
plexa::expected<void, std::string> merge_part(ObjPart& part, ObjState& st) {
    const std::size_t base = st.vertices.size();
    st.vertices.insert(st.vertices.end(), part.vertices.begin(), part.vertices.end());
    st.welded.resize(st.vertices.size(), 0);
    const auto fail = [&](std::string text, bool face_line) -> plexa::expected<void, std::string> {
        if (auto r = st.flush(); !r) return r;
        if (face_line && st.out.face_budget_reached())
            return Error(budget_text(import_text::obj_face_budget, kMaxImportFaces));
        return Error(std::move(text));
    };
    std::uint32_t begin = 0;
    for (const ObjPart::FaceLine& line : part.faces) {
        const std::int64_t n = std::int64_t(base + line.vertices_before);
        const std::size_t line_start = st.corners.size();
        for (std::uint32_t k = begin; k < line.end; ++k) {
            const std::int64_t i = part.indices[k];
            std::size_t at;
            if (i == 0) {
                st.corners.resize(line_start);
                return fail(std::string(import_text::obj_index_zero), true);
            }
            if (i > 0) {
                if (i > n) {
                    st.corners.resize(line_start);
                    return fail(fill_message(import_text::obj_index_out_of_range, {std::to_string(i)}), true);
                }
                at = std::size_t(i - 1);
            } else {
                // Tested as n + i (never -i, which overflows for the most negative value).
                if (n + i < 0) {
                    st.corners.resize(line_start);
                    return fail(fill_message(import_text::obj_negative_index_out_of_range, {std::to_string(i)}), true);
                }
                at = std::size_t(n + i);
            }
            if (!st.welded[at]) {
                st.welded[at] = ObjState::kQueued;
                st.fresh.push_back(std::uint32_t(at));
            }
            st.corners.push_back(std::uint32_t(at));
        }
        begin = line.end;
        st.ends.push_back(std::uint32_t(st.corners.size()));
        if (st.ends.size() >= 4096)
            if (auto r = st.flush(); !r) return r;
    }
    if (part.error) return fail(std::move(*part.error), part.error_on_face_line);
    return {};
}

} // namespace

plexa::expected<Mesh, std::string> read_obj(std::span<const std::uint8_t> bytes, std::size_t parts_wanted) {
    if (bytes.size() > kMaxImportBytes) return Error(budget_text(import_text::obj_too_large, kMaxImportBytes));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto bad = describe_invalid_utf8(text)) return Error(fill_message(import_text::obj_invalid_utf8, {*bad}));

    // The pieces are read in parallel; all that depends on order happens in the merge.
    const std::vector<std::string_view> pieces = split_lines(text, parts_wanted ? parts_wanted : parse_parts(text.size()));
    std::vector<ObjPart> parts(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        // Upper bounds from the shortest lines ("v 0 0 0", "f 1 2 3"); untouched capacity is free.
        parts[k].vertices.reserve(pieces[k].size() / 8);
        parts[k].faces.reserve(pieces[k].size() / 8);
    }
    run_parts(pieces.size(), [&](std::size_t k) { parse_part(pieces[k], parts[k]); });

    ObjState st;
    std::size_t vertex_total = 0;
    for (const ObjPart& part : parts) vertex_total += part.vertices.size();
    st.vertices.reserve(vertex_total);
    st.welded.reserve(vertex_total);
    st.out.reserve(0, text.size() / 8);
    for (ObjPart& part : parts) {
        if (auto r = merge_part(part, st); !r) return Error(std::move(r.error()));
        part = ObjPart{};
    }
    if (auto r = st.flush(); !r) return Error(std::move(r.error()));
    if (st.out.face_count() == 0) return Error(std::string(import_text::obj_no_faces));
    return std::move(st.out).finish();
}

} // namespace plexa
