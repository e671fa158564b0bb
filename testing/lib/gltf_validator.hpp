// The Khronos glTF validator (npm, pinned in testing/npm) as the suites run it on the GLB files
// the engine writes.
#pragma once

#include <filesystem>
#include <vector>

#include "run_program.hpp"

namespace zarn::testkit {

// Validates the files in one run of testing/npm/validate-gltf.js. `ok()` when none has an error;
// `out` holds one line per file ("FILE: errors=N warnings=N") and every error message.
RunResult validate_gltf(const std::vector<std::filesystem::path>& files);

} // namespace zarn::testkit
