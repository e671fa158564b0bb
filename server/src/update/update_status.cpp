/*
 * Keeps a single download record behind one mutex and hands out copies of it. Starting a download
 * tests and replaces the record under the same lock, so two simultaneous requests cannot both be
 * told to start.
 */
#include "update/update_status.hpp"

#include <mutex>

namespace zarn {

namespace {

struct Store {
    std::mutex mutex;
    UpdateStatus record = initial_update_status();
};

Store& store() {
    static Store s;
    return s;
}

} // namespace

Json UpdateStatus::to_json() const {
    return Json{{"downloadedBytes", downloaded_bytes},
                {"error", error},
                {"filePath", file_path},
                {"filename", filename},
                {"percent", percent},
                {"status", status},
                {"totalBytes", total_bytes}};
}

UpdateStatus initial_update_status() {
    return UpdateStatus{};
}

UpdateStatus get_update_status() {
    std::lock_guard lock(store().mutex);
    return store().record;
}

void set_update_status(const UpdateStatus& status) {
    std::lock_guard lock(store().mutex);
    store().record = status;
}

std::optional<UpdateStatus> begin_update_download(const UpdateStatus& next) {
    std::lock_guard lock(store().mutex);
    // Only "downloading" refuses a start; a ready or failed record is overwritten. `next` must
    // itself say "downloading" for a second call to be refused.
    if (store().record.status == "downloading") return store().record;
    store().record = next;
    return std::nullopt;
}

} // namespace zarn
