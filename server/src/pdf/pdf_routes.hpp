#pragma once
// PDF export of printed pages.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> handle_export_pdf(StatePtr state, JsonBody body);

} // namespace zarn
