/*
 * Builds the three XML parts of a 3MF package as strings, packs them into a ZIP and writes the
 * result to disk. encode_3mf checks for an empty mesh, while encode_3mf_model does not and can be
 * called alone. Failures from encoding and writing pass through to the caller as text.
 */
#include "plexa-core/export/threemf_writer.hpp"

#include <span>

#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/output_file.hpp"
#include "plexa-core/export/stored_zip.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"

namespace plexa {
namespace {

namespace t = export_text;

// Readers of the package look up what kind of part a file is here, by its extension.
std::string content_types_document() {
    std::string s(t::xml_declaration);
    s += "<Types xmlns=\"";
    s += t::content_types_namespace;
    s += "\">";
    s += t::default_rels;
    s += t::default_model;
    s += t::types_end;
    return s;
}

// The single relationship leads from the package root to the model. Its target has to name the
// same part as model_entry, or a reader would not find the model.
std::string relationships_document() {
    std::string s(t::xml_declaration);
    s += "<Relationships xmlns=\"";
    s += t::relationships_namespace;
    s += "\"><Relationship Target=\"";
    s += t::relationship_target;
    s += "\" Id=\"";
    s += t::relationship_id;
    s += "\" Type=\"";
    s += t::model_relationship_type;
    s += "\"/>";
    s += t::relationships_end;
    return s;
}

// A view only: the string must outlive the span and stay unchanged.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

std::string encode_3mf_model(const Mesh& mesh, Unit unit) {
    std::string s;
    s.reserve(48 * mesh.positions.size() + 40 * mesh.faces.size() + 512);
    s += t::xml_declaration;
    s += "<model unit=\"";
    s += unit_3mf_name(unit);
    s += "\" xml:lang=\"en-US\" xmlns=\"";
    s += t::core_namespace;
    s += "\">";
    s += t::model_head;
    // Every position is written in index order, used or not, because the triangles below refer to
    // vertices by that zero-based index.
    for (const Vec3& p : mesh.positions)
        append_message(s, t::vertex_element, {format_fixed(p[0], 6), format_fixed(p[1], 6), format_fixed(p[2], 6)});
    s += t::vertices_end;
    // Indices go out unshifted. A face for which triangulate_face returns nothing leaves no trace
    // in the file.
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (const Triangle& tri : triangulate_face(mesh, f))
            append_message(s, t::triangle_element,
                          {std::to_string(tri[0]), std::to_string(tri[1]), std::to_string(tri[2])});
    s += t::model_tail;
    return s;
}

plexa::expected<std::vector<std::uint8_t>, std::string> encode_3mf(const Mesh& mesh, Unit unit) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(t::empty_mesh_3mf));
    // Named locals, because the entries only view these strings until the archive has copied them.
    const std::string content_types = content_types_document();
    const std::string relationships = relationships_document();
    const std::string model = encode_3mf_model(mesh, unit);
    const StoredZipEntry entries[] = {
        {t::content_types_entry, bytes_of(content_types)},
        {t::relationships_entry, bytes_of(relationships)},
        {t::model_entry, bytes_of(model)},
    };
    return encode_stored_zip(entries);
}

plexa::expected<void, std::string> write_3mf(const Mesh& mesh, const std::string& path, Unit unit) {
    auto archive = encode_3mf(mesh, unit);
    // Leaving before the write means a failed encoding neither creates nor truncates the output
    // file.
    if (!archive) return plexa::unexpected(std::move(archive.error()));
    return write_output_file(path, *archive);
}

} // namespace plexa
