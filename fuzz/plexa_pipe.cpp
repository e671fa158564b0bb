// The Plexa-Pipe lexer, interpreter and report on arbitrary bytes. Every script is bounded by the
// run's limits (statements, nesting, ranges, comprehension iterations, macro depth and calls),
// so any crash, hang or leak found here is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plexa-core/scene.hpp"
#include "plexa-lang/script_run.hpp"
#include "plexa-lang/token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view src(reinterpret_cast<const char*>(data), size);
    if (auto tokens = plexa::lex_pipe(src)) {
        for (const plexa::Token& t : *tokens) {
            (void)plexa::describe_token(t);
            (void)plexa::token_debug_text(t);
        }
    }
    plexa::Scene scene;
    scene.strict = size % 2 == 0;
    // load() would read whatever file a script names (a pipe or /dev/stdin would block); the
    // readers have fuzz targets of their own.
    scene.allow_fs_import = false;
    if (auto report = plexa::eval_script(scene, plexa::Dialect::Pipe, src)) {
        (void)plexa::eval_report_json(*report);
        // A second run on the same scene exercises the undo stack and the change list.
        (void)plexa::eval_script(scene, plexa::Dialect::Pipe, src);
    }
    return 0;
}
