// The groups of builtins compiled into plexa; each group registers its handlers from its own
// file. Add one line per group.
#include "plexa-lang/builtins.hpp"

namespace plexa {

void register_shape_builtins();  // builtins_shapes.cpp
void register_scene_builtins();  // builtins_scene.cpp
void register_query_builtins();  // ops_surface.cpp
void register_import_builtins();  // builtins_import.cpp

void install_builtin_groups() {
    register_shape_builtins();
    register_scene_builtins();
    register_query_builtins();
    register_import_builtins();
}

} // namespace plexa
