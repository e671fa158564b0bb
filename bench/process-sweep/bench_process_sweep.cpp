// bench-process-sweep PATTERN
// Lists this user's processes whose command line holds PATTERN, as the image service's stop does
// before it signals them (nothing is signalled here), and prints their ids one a line, as
// `pgrep -u UID -f PATTERN` does.
#include <cstdio>
#include <string_view>

#include "platform/process_sweep.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-process-sweep PATTERN\n");
        return 2;
    }
    const std::string_view pattern = argv[1];
    int found = 0;
    for (const auto& p : zarn::list_user_processes()) {
        if (p.command_line().find(pattern) == std::string::npos) continue;
        std::printf("%d\n", static_cast<int>(p.pid));
        ++found;
    }
    return found ? 0 : 1;
}
