// The line dialect's executor, primitives and report on arbitrary bytes. Every script is bounded
// by the statement limit, the constructors' clamped counts and the subdivision face guard, so any
// crash, hang or leak found here is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plexa-core/scene.hpp"
#include "plexa-lang/script_run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view src(reinterpret_cast<const char*>(data), size);
    plexa::Scene scene;
    scene.strict = size % 2 == 0;
    if (auto report = plexa::eval_script(scene, plexa::Dialect::Compact, src)) {
        (void)plexa::eval_report_json(*report);
        // A second run on the same scene sees the first one's parts, checkpoints and undo entry.
        (void)plexa::eval_script(scene, plexa::Dialect::Compact, src);
    }
    return 0;
}
