/*
 * Passes the arguments after the program name to cli_main and returns its exit code.
 */
#include "plexa-cli/command_line.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int code = plexa::cli_main(args, stdin, stdout, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}
