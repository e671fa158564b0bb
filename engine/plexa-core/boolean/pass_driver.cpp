#include "plexa-core/boolean/pass_driver.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "plexa-core/boolean/assembly.hpp"
#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/split_pass.hpp"

namespace plexa {

Mesh run_boolean_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                        std::int32_t source_id, std::size_t parallel_threshold) {
    std::vector<Material> merged = clone_materials(a.materials);
    std::vector<std::uint16_t> remap;
    if (!b.materials.empty()) {
        if (merged.empty() && !a.faces.empty()) merged.push_back(default_material());
        for (const Material& m : b.materials) {
            std::size_t index = merged.size();
            for (std::size_t i = 0; i < merged.size(); ++i)
                if (merged[i] == m) {
                    index = i;
                    break;
                }
            if (index == merged.size()) merged.push_back(m);
            remap.push_back(static_cast<std::uint16_t>(index));
        }
    }

    TagSets tag_sets;
    tag_sets.reserve(16);
    SoupCorners corners_a, corners_b;
    const auto soup_a = build_triangle_soup(a, std::nullopt, {}, tag_sets, &corners_a);
    const auto soup_b = build_triangle_soup(b, tool_tag, remap, tag_sets, &corners_b);
    if (soup_a.empty()) return op == BooleanOp::Union ? clone_mesh(b) : Mesh{};
    if (soup_b.empty()) return op == BooleanOp::Intersection ? Mesh{} : clone_mesh(a);

    const TriangleBvh tree_a = build_triangle_bvh(soup_a);
    const TriangleBvh tree_b = build_triangle_bvh(soup_b);
    const bool closed_a = soup_is_closed(corners_a), closed_b = soup_is_closed(corners_b);
    const SoupTopology topo_a{corners_a, a.positions.size(), closed_b}, topo_b{corners_b, b.positions.size(), closed_a};

    std::vector<BooleanFragment> fragments, fragments_b;
    bool parallel = false;
    if (soup_a.size() + soup_b.size() >= parallel_threshold) {
        // Both passes only read the two soups and trees; each writes its own list. If no thread
        // can be started, the caller runs the tool's pass itself: the fragments are the same.
        std::exception_ptr worker_fault;
        try {
            std::jthread worker([&] {
                try {
                    fragments_b = classify_operand_fragments(soup_b, soup_a, tree_a, op, false, topo_b);
                } catch (...) {
                    worker_fault = std::current_exception();
                }
            });
            parallel = true;
            fragments = classify_operand_fragments(soup_a, soup_b, tree_b, op, true, topo_a);
        } catch (const std::system_error&) {
            if (parallel) throw;
        }
        if (worker_fault) std::rethrow_exception(worker_fault);
    }
    if (!parallel) {
        fragments = classify_operand_fragments(soup_a, soup_b, tree_b, op, true, topo_a);
        fragments_b = classify_operand_fragments(soup_b, soup_a, tree_a, op, false, topo_b);
    }
    AssembledResult assembled =
        assemble_boolean_result(std::move(fragments), std::move(fragments_b), tag_sets, source_id);
    assembled.mesh.materials = std::move(merged);
    return std::move(assembled.mesh);
}

} // namespace plexa
