#pragma once
// Verdicts of the whole-mesh checks, remembered by the mesh's content. An operation that already
// tested its result (subdivision tests for folds) and the part commit and the final checks that
// follow it all ask about the same positions and faces; the test runs once and the others read
// its verdict. The memo is small and bounded, shared by every thread behind one lock, and changes
// no answer: a verdict is only ever handed out for a mesh with the same fingerprint.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "plexa-core/mesh.hpp"

namespace plexa {

// Two independent 64-bit hashes of the positions' bit patterns and the faces' vertex indices,
// with the counts beside them. The checks read nothing else of a mesh.
struct MeshFingerprint {
    std::uint64_t h1 = 0, h2 = 0;
    std::size_t positions = 0, faces = 0;
    bool operator==(const MeshFingerprint&) const = default;
};

MeshFingerprint mesh_fingerprint(const Mesh& mesh);

enum class MemoCheck : std::uint8_t { SelfIntersection, ShellOverlap };

// The remembered verdict of `check` for a mesh with this fingerprint, or `compute()`'s, which is
// then remembered. Verdicts are the checks' outcome bytes.
std::uint8_t memoized_check(MemoCheck check, const MeshFingerprint& key, const std::function<std::uint8_t()>& compute);

// Forgets every verdict (tests that count the work of a check).
void clear_check_memo();

} // namespace plexa
