// The groups of builtins compiled into plexa; each group registers its handlers from its own
// file. Add one line per group.
#include "plexa-lang/builtins.hpp"

namespace plexa {

void install_builtin_groups() {
}

} // namespace plexa
