// The groups of pipe operations compiled into plexa; each group registers its handlers from its
// own file. Add one line per group.
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

void register_transform_ops();
void register_boolean_pattern_ops();
void register_modifier_ops();
void register_surface_ops();  // ops_surface.cpp
void register_uv_ops();       // ops_uv.cpp

void install_pipe_op_groups() {
    register_transform_ops();
    register_boolean_pattern_ops();
    register_modifier_ops();
    register_surface_ops();
    register_uv_ops();
}

} // namespace plexa
