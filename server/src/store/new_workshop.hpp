#pragma once
// A complete new workshop document: id "ws-" and eight lowercase hex digits (32 random bits),
// trimmed title (`kDefaultWorkshopTitle` when blank), group name and members, createdAt = updatedAt,
// the engine settings, six empty steps, ten empty card slots and an empty report. It touches
// no file and does not check whether the id is in use; save it with `save_workshop`.
#include <string_view>

#include "util/json.hpp"

namespace zarn {

Json new_workshop(std::string_view title, std::string_view team_name, std::string_view members);

} // namespace zarn
