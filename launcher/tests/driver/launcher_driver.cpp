// The launcher as tests run it: the product's routine with the port and the waiting shortened
// from the command line (the product itself takes no arguments and always uses the fixed values).
//   launcher-driver [--port N] [--probe-ms N] [--pause-ms N] [--attempts N]
#include <cstdlib>
#include <string>

#include "launcher.hpp"

int main(int argc, char** argv) {
    zarn::launcher::LauncherSettings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        long v = std::strtol(argv[i + 1], nullptr, 10);
        if (a == "--port")
            s.port = static_cast<std::uint16_t>(v);
        else if (a == "--probe-ms")
            s.probe_timeout = std::chrono::milliseconds(v);
        else if (a == "--pause-ms")
            s.pause = std::chrono::milliseconds(v);
        else if (a == "--attempts")
            s.attempts = static_cast<int>(v);
    }
    return zarn::launcher::launcher_main(s);
}
