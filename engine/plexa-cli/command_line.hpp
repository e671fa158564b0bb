#pragma once
// The plexa command line: eval, render, draw (run one script, write the requested files, print
// the report), spec (reference texts), version and help. Every failure is one "ERR: " line on
// standard error, except a failed run under --json, whose JSON object goes to standard output.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/result.hpp"
#include "plexa-lang/script_run.hpp"

namespace plexa {

// "pipe", "default", "plexa-pipe", "a" / "compact", "dsl", "plexa-dsl", "b", in any case.
plexa::expected<Dialect, std::string> parse_dialect(std::string_view text);

// The arguments after the program name; returns the exit code (0 to 3).
int cli_main(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

} // namespace plexa
