#pragma once
// The process-wide gate of the jobs that read photos with the vision model (the attachment job
// of the message route and the board-photo jobs): one permit, waiters served in arrival order,
// so the engine never recognises images for two of them at once. Hold the guard from before the
// first vision request until the job's final record is stored; it is released when the guard
// goes out of scope, on every path.
//
//   auto permit = co_await vision_job_gate().lock();
#include "core/async_mutex.hpp"

namespace zarn {

struct VisionPermit {};

AsyncMutex<VisionPermit>& vision_job_gate();

} // namespace zarn
