#pragma once
// Linear and radial arrays: copies that stand apart are appended as separate shells, copies
// whose boxes meet an earlier copy's box are united with everything so far. At most 256
// copies and 64 unions; `face_limit` 0 means no limit.
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

inline constexpr std::uint64_t MAX_ARRAY_COPIES = 256;
inline constexpr std::uint64_t MAX_ARRAY_UNIONS = 64;

plexa::expected<Mesh, std::string> linear_array(const Mesh& mesh, std::uint64_t count, const Vec3& step, bool unite,
                                                std::uint64_t face_limit, std::int32_t source_id);

plexa::expected<Mesh, std::string> radial_array(const Mesh& mesh, std::uint64_t count, double radius, char32_t axis,
                                                bool unite, std::uint64_t face_limit, std::int32_t source_id);

} // namespace plexa
