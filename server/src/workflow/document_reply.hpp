#pragma once
// Saving a workshop and answering with it. A reply that carries a whole workshop writes tens of
// megabytes of JSON; written after the save it would cost nearly as much again as the save.
#include <expected>
#include <string>

#include "core/app_state.hpp"
#include "util/json.hpp"

namespace zarn {

// Saves `doc` (save_workshop) and gives `reply` with the saved document as its "workshop" member
// as compact JSON, byte for byte what write_document_compact would give. The elements of the
// document's `steps` array, where its photos and images live, are written on threads of their
// own while the save runs. With `snapshot`, the workshop's snapshot is exported once the save
// succeeded (export_workshop_snapshot). `doc` is consumed. The error is the save's. Blocking.
std::expected<std::string, std::string> save_and_write_reply(const AppState& state, Json& doc, Json reply,
                                                             bool snapshot = false);

} // namespace zarn
