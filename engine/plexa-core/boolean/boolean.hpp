#pragma once
// The one entry through which every two-operand boolean of the engine runs. Around the pass
// driver it adds shortcuts for empty or separated operands, a numeric conditioning that moves
// the work near the origin at a workable scale, up to four retries with a slightly perturbed
// tool when the result is not closed, and result checks that turn a boolean that silently did
// nothing into an error text. Operand a is the part, b the tool; both are only read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/boolean/pass_driver.hpp"
#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

struct BooleanConditioning {
    bool active = false;
    double scale = 1.0;
    Vec3 centre{0.0, 0.0, 0.0};
};

// Offset x, y, z (conditioned units), scale, rotation about x, y, z (degrees).
extern const std::array<std::array<double, 7>, 4> RETRY_PERTURBATIONS;

// Settings a caller may change (tests, benchmarks); the defaults are the engine's.
struct BooleanOptions {
    // Operands with this many triangles together split the tool on a worker thread.
    std::size_t parallel_threshold = PARALLEL_PASS_TRIANGLES;
    // The caller measured the part's faces with count_edge_defects and found 0 (a chain of
    // booleans passes this on, so the part's closure is not checked again).
    bool part_closed = false;
    // Tests and benchmarks may send closed operands down the soup road too.
    bool compact = true;
    // Tests: the first attempt counts as failed, so that the perturbed retries decide.
    bool force_retries = false;
};

// Faces of b carry "bool:" + `tool_tag` in the result when a tag is given. Faces made by the
// passes carry `source_id`. Errors are the result checks' texts; a retried result larger than
// the operation allows (a difference larger than the part, an intersection larger than an
// operand, a union larger than both together) is one of them.
plexa::expected<Mesh, std::string> boolean_mesh(const Mesh& a, const Mesh& b, BooleanOp op,
                                                std::optional<std::string_view> tool_tag,
                                                std::int32_t source_id, const BooleanOptions& options = {});

// boolean_mesh, with count_edge_defects of the result when the boolean measured it on the way
// (callers that test the result, such as the multi-operand union, then need not count again).
// `attempts` counts the runs of the passes: 1 when the first attempt was clean, more when the
// perturbed retries ran, 0 when a shortcut (empty or separated operands) answered.
struct MeasuredBoolean {
    Mesh mesh;
    std::optional<std::size_t> edge_defects;
    std::size_t attempts = 0;
};
plexa::expected<MeasuredBoolean, std::string>
boolean_mesh_measured(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                      std::int32_t source_id, const BooleanOptions& options = {});

// Distinct undirected edges not used exactly twice in opposite directions; 1 for no faces.
std::size_t count_edge_defects(const std::vector<Face>& faces);

// Edges of a closed triangle mesh whose two faces lie in one plane on the same side of the edge,
// facing opposite ways: the surface folds back over itself there.
std::size_t count_fold_edges(const Mesh& mesh);

// Size ratio of x to y when some sample of y lies inside x (want_inside) or outside it, and
// not on its surface.
std::optional<double> find_overlap_witness(const Mesh& x, const Mesh& y, bool want_inside);

// Ericson's closest point on triangle abc by Voronoi regions.
Vec3 closest_point_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

} // namespace plexa
