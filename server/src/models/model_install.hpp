#pragma once
// The background task that installs one catalog model, reporting only through its progress
// record. It picks the road by the row's source and ends the record "completed" or "error"; a
// task asked to stop writes nothing more (the pause has set "paused").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "models/catalog.hpp"
#include "models/download_progress.hpp"

namespace zarn {

struct InstallJob {
    std::shared_ptr<DownloadMap> downloads;
    std::string id;
    std::filesystem::path models_dir;
    std::string hub_base; // the model hub or its mirror, chosen by the start route
    CatalogEntry entry;
    std::uint16_t port = 0; // the LLM engine's port on 127.0.0.1
};

Awaitable<void> run_model_install_job(InstallJob job, std::stop_token stop);

// The install road of a job: success, or the error text the record shows.
using InstallRoad =
    std::function<Awaitable<std::expected<void, std::string>>(const InstallJob&, const InstallProgress&)>;
// Tests only: every job takes this road instead of its source's (an empty one puts them back).
void set_install_road(InstallRoad road);

} // namespace zarn
