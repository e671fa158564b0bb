/*
 * Returns folders fixed at compile time by three macros that the build must define, and joins
 * program and wrapper names onto them without checking that they exist.
 */
#include "testing_paths.hpp"

namespace zarn::testkit {

std::filesystem::path source_dir() {
    return ZARN_TESTING_SOURCE_DIR;
}
std::filesystem::path bin_dir() {
    return ZARN_TESTING_BIN_DIR;
}
std::filesystem::path test_bin_dir() {
    return ZARN_TESTING_TEST_BIN_DIR;
}
std::filesystem::path stub_http_program() {
    return test_bin_dir() / "stub-http";
}
std::filesystem::path fake_program() {
    return test_bin_dir() / "fake-program";
}
std::filesystem::path fakes_dir() {
    return source_dir() / "testing" / "fakes";
}

} // namespace zarn::testkit
