// The few system calls the launcher makes: a TCP probe, a pause, detached children, PATH lookup.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "environment.hpp"

namespace zarn::launcher {

// One TCP connect to 127.0.0.1:port within `timeout`; the connection is closed at once.
bool probe_port(std::uint16_t port, std::chrono::milliseconds timeout);

// Sleeps the whole duration, also across interrupting signals.
void pause_for(std::chrono::milliseconds d);

// Starts `program` with `args`, environment `env` and working folder `cwd` (empty: the
// launcher's), standard streams on the null device, in a session of its own so that it outlives
// the launcher and no terminal signal reaches it. The launcher never waits for it. False when it
// could not be started (including a failed exec).
bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const Environment& env, const std::filesystem::path& cwd = {});

// The first executable file named `name` on `path_value` (":"-separated); empty when none.
std::filesystem::path find_on_path(const std::string& name, const std::string& path_value);

bool running_as_root();

} // namespace zarn::launcher
