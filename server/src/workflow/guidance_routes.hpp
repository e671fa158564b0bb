/*
 * Declares the guidance route handlers as coroutines that take their state and request parts by
 * value, so these outlive each suspension; the step and card routes also get a step index, the
 * report routes just the workshop's id.
 */
#pragma once
// Workshop guidance routes: entering steps, step messages, result cards, the report.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> handle_enter_step(StatePtr state, PathTextIndex path);
Awaitable<Reply> handle_step_message(StatePtr state, PathTextIndex path, JsonBody body);
Awaitable<Reply> handle_save_artifact_card(StatePtr state, PathTextIndex path, JsonBody body);
Awaitable<Reply> handle_set_report_fact(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_generate_report(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_get_report_markdown(StatePtr state, PathText id);
Awaitable<Reply> handle_save_report(StatePtr state, PathText id, JsonBody body);

} // namespace zarn
