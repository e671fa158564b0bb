/*
 * Keeps one process-wide set-up record and changes it only under its mutex, so readers get a
 * matching copy of flag, message and error. A set-up goes from begin_image_setup through progress
 * messages to fail_image_setup, which ends it on success as well as on failure.
 */
#include "image/image_setup.hpp"

#include <mutex>
#include <utility>

namespace zarn {

namespace {

struct SetupRecord {
    std::mutex mutex;
    ImageSetupStatus status;
};

SetupRecord& record() {
    static SetupRecord r;
    return r;
}

} // namespace

ImageSetupStatus image_setup_status() {
    std::lock_guard lock(record().mutex);
    return record().status;
}

void set_image_setup_message(std::string text) {
    std::lock_guard lock(record().mutex);
    ImageSetupStatus& s = record().status;
    s.installing = true;
    s.message = std::move(text);
    s.error.reset();
}

void set_image_setup_message_str(std::string_view text) {
    set_image_setup_message(std::string(text));
}

void fail_image_setup(std::optional<std::string> error) {
    std::lock_guard lock(record().mutex);
    ImageSetupStatus& s = record().status;
    s.installing = false;
    s.message.clear();
    s.error = std::move(error);
}

std::optional<std::string> begin_image_setup(std::string_view message) {
    std::lock_guard lock(record().mutex);
    ImageSetupStatus& s = record().status;
    if (s.installing) return s.message;
    s.installing = true;
    s.message = std::string(message);
    s.error.reset();
    // nullopt tells the caller that it now owns the set-up; until fail_image_setup runs, later
    // calls are turned away.
    return std::nullopt;
}

void clear_image_setup_error() {
    std::lock_guard lock(record().mutex);
    record().status.error.reset();
}

} // namespace zarn
