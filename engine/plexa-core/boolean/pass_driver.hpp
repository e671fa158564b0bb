#pragma once
// One attempt of a boolean on operands the entry has already examined, conditioned and perhaps
// perturbed: merged materials, both soups and trees, the two splitting passes (the tool's on a
// scoped worker thread when the operands are large) and the result assembly.
#include <cstdint>
#include <optional>
#include <string_view>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

// Operands holding this many triangles together split the tool on a worker thread
// (BooleanOptions carries it from the entry).
inline constexpr std::size_t PARALLEL_PASS_TRIANGLES = 8000;

// `tool_tag` is the full tag ("bool:" + the caller's text). Never fails; the result may be empty
// or open. `parallel_threshold` is there for tests that compare both paths.
Mesh run_boolean_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                        std::int32_t source_id, std::size_t parallel_threshold = PARALLEL_PASS_TRIANGLES);

} // namespace plexa
