// The groups of pipe operations compiled into plexa; each group registers its handlers from its
// own file. Add one line per group.
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

void install_pipe_op_groups() {
}

} // namespace plexa
