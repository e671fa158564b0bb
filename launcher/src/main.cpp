#include "launcher.hpp"

// Arguments are ignored: the launcher takes none.
int main() {
    return zarn::launcher::launcher_main();
}
