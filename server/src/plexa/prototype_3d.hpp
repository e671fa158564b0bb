#pragma once
// POST /api/workshops/:id/steps/4/generate-3d: one new 3D prototype version of step 05, made
// inside the request (no job), appended to the step's 3D gallery and selected.
#include <string>

#include "core/handler.hpp"

namespace zarn {

// The route's whole work: 200 {workshop, model}, 404, 400 (the engine's syntax-error text), 502
// (any other generation failure), or 500 (wrong shape, failed save); keep the arguments alive
// until it returns. The generation runs outside the workshop's lock; its version goes into a
// fresh load under the lock.
Awaitable<Reply> generate_3d_prototype(const StatePtr& state, const std::string& id, const Json& body);

} // namespace zarn
