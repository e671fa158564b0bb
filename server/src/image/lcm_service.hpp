#pragma once
// The local SD 1.5 + LCM image service: the python script image-engine/sd15_lcm_server.py of the
// base folder, serving HTTP on 127.0.0.1. The server starts it once at start-up
// (`autostart_image_engine`), watches it through GET /health until it is ready, and stops it
// before every new launch or set-up; it never asks it for a picture, and no route reaches it.
//
// One child is kept (`LcmServerSlot`): started in its own session, it outlives the server, and
// the next server start finds it through its health answer. Stopping ends that child and then
// every process of this user whose command line holds the script's name.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// Port, waits and the sweep's pattern. Tests shorten the waits and give the sweep a pattern of
// their own (tests run side by side as one user); the defaults are the production values.
struct LcmServiceSettings {
    std::uint16_t autostart_port = 8090;
    std::chrono::milliseconds health_timeout = std::chrono::seconds(3);
    int launch_attempts = 30;
    std::chrono::milliseconds launch_poll = std::chrono::milliseconds(400);
    std::chrono::milliseconds stop_pause = std::chrono::milliseconds(300);
    std::string sweep_pattern = "sd15_lcm_server.py";
};
LcmServiceSettings lcm_service_settings();
void set_lcm_service_settings(const LcmServiceSettings& settings);

// base/image-engine/sd15_lcm_server.py
std::filesystem::path lcm_script_path(const std::filesystem::path& base_dir);

// GET /health on the port: the health record {ok, installing, port, model, device, message and,
// with a load error, loadError}, or nothing when the service does not answer with 2xx JSON.
Awaitable<std::optional<Json>> check_lcm_health(std::uint16_t port);

// A ready service's health record; else, when a python passes the import probe, the health
// record of a new instance (every running one stopped first); else the installing record while
// the background set-up builds the environment. The error text says why none of that happened.
Awaitable<std::expected<Json, std::string>> start_image_engine(std::filesystem::path base_dir,
                                                               std::uint16_t port);

// Stops every instance, starts `python script --host 127.0.0.1 --port PORT` and keeps it, then
// polls /health: the first ready record, or the error of a load error or of no answer (the
// process then keeps running, kept).
Awaitable<std::expected<Json, std::string>> launch_lcm_server(std::filesystem::path base_dir,
                                                              std::string python, std::uint16_t port);

// Ends the kept child (and reaps it), then every process of this user whose command line holds
// the service script, then pauses. Blocking.
void stop_image_engine();

// The first python that passes the import probe: ZARN_IMAGE_PYTHON, the image-venv's python,
// base/image-engine/.venv's python, then the pythons on PATH. Blocking.
std::optional<std::string> find_image_engine_python(const std::filesystem::path& base_dir);

// The background set-up that `start_image_engine` starts when no python passes: stop, build the
// environment, launch; its outcome goes to the set-up status only.
Awaitable<void> run_image_engine_install_job(std::filesystem::path env_dir, std::filesystem::path base_dir,
                                             std::uint16_t port);

// The process id of the kept child while it runs (tests).
std::optional<int> kept_lcm_child();

} // namespace zarn
