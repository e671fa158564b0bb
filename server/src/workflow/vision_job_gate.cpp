/*
 * Holds the single gate, created on the first call and shared by every caller.
 */
#include "workflow/vision_job_gate.hpp"

namespace zarn {

AsyncMutex<VisionPermit>& vision_job_gate() {
    static AsyncMutex<VisionPermit> gate;
    return gate;
}

} // namespace zarn
