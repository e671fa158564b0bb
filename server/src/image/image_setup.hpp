#pragma once
// The set-up status of the image service's python environment: whether a set-up runs, the step it
// has reached (a progress text) and why the last one failed. One process-wide record behind its
// own lock, held only for each single copy or change; it lives in memory only.
//
// The lock cannot be left broken here: every holder only copies or assigns texts, and a C++ mutex
// has no poisoned state, so the setters always take effect.
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

struct ImageSetupStatus {
    bool installing = false;
    std::string message{};              // the running set-up's latest progress text
    std::optional<std::string> error{}; // why the last set-up failed
};

// A copy of the record.
ImageSetupStatus image_setup_status();

// Installing, with this progress text and no error.
void set_image_setup_message(std::string text);
void set_image_setup_message_str(std::string_view text);
// Not installing, no message, and the given error (none: the idle record after a success).
void fail_image_setup(std::optional<std::string> error);

// The two direct changes of the service's start. `begin_image_setup` marks a set-up as started
// (installing, `message`, no error) unless one already runs; then it changes nothing and returns
// the running set-up's message.
std::optional<std::string> begin_image_setup(std::string_view message);
void clear_image_setup_error();

} // namespace zarn
