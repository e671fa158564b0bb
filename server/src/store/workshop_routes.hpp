#pragma once
// Workshop routes: list, create, read, update, delete, cover.
#include <filesystem>

#include "core/handler.hpp"
#include "util/json.hpp"

namespace zarn {

Awaitable<Reply> handle_list_workshops(StatePtr state);
Awaitable<Reply> handle_create_workshop(StatePtr state, JsonBody body);
Awaitable<Reply> handle_get_cover(StatePtr state, PathText id);
Awaitable<Reply> handle_get_workshop(StatePtr state, PathText id);
Awaitable<Reply> handle_update_workshop(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_delete_workshop(StatePtr state, PathText id);

// Tags as stored: the texts of the array, trimmed, leading "#" signs removed, cut to 16
// characters, empty ones and repeats dropped, at most eight.
Json normalize_tags(const Json& elements);

} // namespace zarn
