#pragma once
// Face selectors: "top", "-x", "tag:rim", "z>2.5" ... parsed once, matched per face.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

enum class FaceSelectorKind : std::uint8_t {
    All, Top, Bottom, Front, Back, Left, Right, Sides, Tag,
    MaxZ, MinZ, MaxX, MinX, MaxY, MinY, Above, Below,
};

struct FaceSelector {
    FaceSelectorKind kind = FaceSelectorKind::All;
    std::string tag;    // Tag
    char axis = 'z';    // Above, Below: 'x', 'y' or 'z'
    double value = 0;   // Above, Below
};

// Keywords are case-insensitive; "tag:" and the comparison prefixes are not; any other text
// (the empty text included) names a tag. Errors are those of parse_f64.
plexa::expected<FaceSelector, std::string> parse_face_selector(std::string_view text);
// Ascending face indices that match, against the mesh's box (NaN coordinates skipped).
std::vector<std::size_t> select_faces(const FaceSelector& selector, const Mesh& mesh);
bool face_matches(const FaceSelector& selector, const Mesh& mesh, std::size_t face, const Vec3& box_min,
                  const Vec3& box_max);

} // namespace plexa
