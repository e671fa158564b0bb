/*
 * Passes all the files to one node process, so the limit of 120 seconds covers the whole set, not
 * each file.
 */
#include "gltf_validator.hpp"

#include "testing_paths.hpp"

namespace zarn::testkit {

RunResult validate_gltf(const std::vector<std::filesystem::path>& files) {
    RunOptions o;
    o.argv = {"node", (source_dir() / "testing" / "npm" / "validate-gltf.js").string()};
    for (const auto& f : files) o.argv.push_back(f.string());
    o.timeout = std::chrono::seconds(120);
    return run_program(o);
}

} // namespace zarn::testkit
