#pragma once
// Start-up and shutdown of the server process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"

namespace zarn {

struct ServerSettings {
    std::uint16_t port = 3456;
    std::filesystem::path base_dir;
    std::filesystem::path workshops_dir;
    std::filesystem::path output_dir;
    std::filesystem::path models_dir;
};

// ZARN_PORT as an unsigned 16-bit decimal (optional "+", digits only); 3456 otherwise.
std::uint16_t parse_port_setting(const std::optional<std::string>& value);
// The port and folders from the environment and the working folder (nothing created).
ServerSettings read_server_settings();
// Creates the three folders (failures ignored) and builds the shared state.
StatePtr make_app_state(const ServerSettings& settings);

// The whole life of the process: runtime, start-up, serving until SIGINT, drain. Returns the
// exit status.
int server_main();

} // namespace zarn
