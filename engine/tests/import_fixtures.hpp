#pragma once
// Hand-made model files for the reader tests: GLB containers from a JSON text and binary
// bytes (chunks in any order, extra chunks, stray bytes), and short text views of a mesh.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/boolean/shell_overlap.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/volume.hpp"

namespace plexa::test {

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

inline Bytes f32s(std::initializer_list<float> values) {
    Bytes out;
    for (float f : values) put_le(out, std::bit_cast<std::uint32_t>(f), 4);
    return out;
}
inline Bytes u16s(std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (auto v : values) put_le(out, v, 2);
    return out;
}
inline Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto v : values) put_le(out, v, 4);
    return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct GlbLayout {
    bool bin_first = false;          // the BIN chunk before the JSON chunk
    bool extra_chunk = false;        // an unknown chunk type in between
    std::size_t stray = 0;           // bytes after the last chunk
    char json_pad = ' ';             // what pads the JSON chunk to four bytes
    bool json = true, bin = true;    // which chunks exist
};

inline Bytes make_glb(std::string_view json_text, const Bytes& bin, GlbLayout layout = {}) {
    std::string json(json_text);
    while (json.size() % 4) json += layout.json_pad;
    Bytes json_chunk, bin_chunk, extra_chunk;
    put_le(json_chunk, json.size(), 4);
    put_le(json_chunk, 0x4E4F534A, 4);
    json_chunk.insert(json_chunk.end(), json.begin(), json.end());
    put_le(bin_chunk, bin.size(), 4);
    put_le(bin_chunk, 0x004E4942, 4);
    bin_chunk.insert(bin_chunk.end(), bin.begin(), bin.end());
    put_le(extra_chunk, 4, 4);
    put_le(extra_chunk, 0x12345678, 4);
    put_le(extra_chunk, 0xFFFFFFFF, 4);

    Bytes body;
    const Bytes none;
    const Bytes& first = layout.bin_first ? bin_chunk : json_chunk;
    const Bytes& second = layout.bin_first ? json_chunk : bin_chunk;
    const bool first_on = layout.bin_first ? layout.bin : layout.json;
    const bool second_on = layout.bin_first ? layout.json : layout.bin;
    if (first_on) body = body + first;
    if (layout.extra_chunk) body = body + extra_chunk;
    if (second_on) body = body + second;
    body.insert(body.end(), layout.stray, 0xAB);

    Bytes out;
    put_le(out, 0x46546C67, 4);
    put_le(out, 2, 4);
    put_le(out, 12 + body.size(), 4);
    return out + body;
}

// The positions of one triangle (0,0,0), (1,0,0), (0,1,0).
inline Bytes triangle_positions() { return f32s({0, 0, 0, 1, 0, 0, 0, 1, 0}); }

// A document around the triangle: one accessor, one view, one mesh of one primitive, taken as
// Z-up; `more` adds members (",\"nodes\":[...]") and `primitive` replaces the primitive.
inline std::string triangle_doc(std::string_view more = "",
                                std::string_view primitive = R"({"attributes":{"POSITION":0}})") {
    std::string s = R"({"asset":{"version":"2.0","extras":{"plexa_yup":false}},)"
                    R"("accessors":[{"bufferView":0,"count":3}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
                    R"("meshes":[{"primitives":[)";
    s += primitive;
    s += "]}]";
    s += more;
    s += "}";
    return s;
}

// "v0 v1 v2 | v3 v4 v5 v6" : the faces' corners.
inline std::string face_list(const Mesh& m) {
    std::string out;
    for (const Face& f : m.faces) {
        if (!out.empty()) out += " | ";
        for (std::size_t k = 0; k < f.vertex_indices.size(); ++k) {
            if (k) out += ' ';
            out += std::to_string(f.vertex_indices[k]);
        }
    }
    return out;
}

// "(x y z)" of every position, shortest decimals.
inline std::string position_list(const Mesh& m) {
    std::string out;
    for (const Vec3& p : m.positions) {
        out += '(';
        for (int k = 0; k < 3; ++k) {
            if (k) out += ' ';
            out += format_plain(p[k]);
        }
        out += ')';
    }
    return out;
}

// Each shell's signed volume, in the order of the shells' first faces.
inline std::vector<double> shell_volumes(const Mesh& m) {
    std::vector<double> out;
    for (const auto& shell : find_shells(m)) {
        double sum = 0;
        for (std::uint32_t f : shell) sum += face_volume_term(m, f, Vec3{0, 0, 0});
        out.push_back(sum / 6);
    }
    return out;
}

} // namespace plexa::test
