// zarn-launcher: finds the install root, starts zarn-server unless one answers on the port,
// waits for it and opens the application window. Reports nothing and exits 0 on every path.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::launcher {

// The launcher's fixed values. The product always runs with the defaults; only tests build
// other values (their own driver program), since tests cannot all share port 13456 or wait
// 100 rounds of 250 ms.
struct LauncherSettings {
    std::uint16_t port = 13456;
    std::chrono::milliseconds probe_timeout{250};
    std::chrono::milliseconds pause{250};
    int attempts = 100;
};

// The whole launch, once, on the calling thread. Returns the exit status: 0.
int launcher_main(const LauncherSettings& settings = {});

} // namespace zarn::launcher
