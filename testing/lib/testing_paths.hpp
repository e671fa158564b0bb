// Where the built programs and the sources are, for tests and for the helpers here.
#pragma once

#include <filesystem>

namespace zarn::testkit {

std::filesystem::path source_dir();   // the repository
std::filesystem::path bin_dir();      // build/bin: zarn-server, plexa, zarn-launcher
std::filesystem::path test_bin_dir(); // build/tests: test programs, stub-http, fake-program
std::filesystem::path stub_http_program();
std::filesystem::path fake_program();
std::filesystem::path fakes_dir(); // testing/fakes: the wrappers of the fake programs

} // namespace zarn::testkit
