// The grammar the command line prints for constrained decoding (--gbnf), checked by outside parsers: llama.cpp's own
// grammar code (testing/npm/parse-gbnf.js, node-llama-cpp's prebuilt binary) and a mechanical
// conversion to Lark (testing/grammar/gbnf.py, Debian's python3-lark).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace plexa::test {

// The grammar as the command line prints it (--gbnf), less the line feed it adds.
inline std::string printed_grammar() {
    zarn::testkit::RunOptions o;
    o.argv = {(zarn::testkit::bin_dir() / "plexa").string(), "spec", "--gbnf"};
    const zarn::testkit::RunResult r = zarn::testkit::run_program(o);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    return r.out.ends_with('\n') ? r.out.substr(0, r.out.size() - 1) : r.out;
}

// An interpreter on a script of the source tree, with these arguments.
inline zarn::testkit::RunResult run_checker(const std::string& interpreter, const std::string& script,
                                            const std::vector<std::string>& args) {
    zarn::testkit::RunOptions o;
    o.argv = {interpreter, (zarn::testkit::source_dir() / script).string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.timeout = std::chrono::seconds(120);
    return zarn::testkit::run_program(o);
}

// llama.cpp's grammar code: testing/npm/parse-gbnf.js.
inline zarn::testkit::RunResult run_llama_cpp_grammar(const std::vector<std::string>& args) {
    return run_checker("node", "testing/npm/parse-gbnf.js", args);
}

// testing/grammar/gbnf.py under Debian's python3, which has python3-lark.
inline zarn::testkit::RunResult run_gbnf_tool(const std::vector<std::string>& args) {
    return run_checker("/usr/bin/python3", "testing/grammar/gbnf.py", args);
}

enum class GrammarMatcher { LlamaCpp, Lark };

// Every file is a sentence of the grammar for the matcher; a rejected one is named with its
// text and the reason. `names[i]` names `files[i]` in the failures.
inline void expect_sentences(GrammarMatcher matcher, const std::filesystem::path& grammar,
                             const std::vector<std::filesystem::path>& files,
                             const std::vector<std::string>& names) {
    std::vector<std::string> args = {grammar.string()};
    for (const auto& f : files) args.push_back(f.string());
    args.insert(args.begin(), matcher == GrammarMatcher::LlamaCpp ? "--match" : "match");
    const zarn::testkit::RunResult r =
        matcher == GrammarMatcher::LlamaCpp ? run_llama_cpp_grammar(args) : run_gbnf_tool(args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string head = files[i].string() + ": ";
        if (r.out.find(head + "ok\n") != std::string::npos) continue;
        const std::size_t at = r.out.find(head);
        const std::string verdict =
            at == std::string::npos ? "no verdict" : r.out.substr(at, r.out.find('\n', at) - at);
        ADD_FAILURE() << names.at(i) << ": " << verdict << "\n" << zarn::testkit::read_file(files[i]);
    }
}

// The scripts (name, text) are sentences of the printed grammar for the matcher.
inline void
expect_sentences_of_printed_grammar(GrammarMatcher matcher,
                                    const std::vector<std::pair<std::string, std::string>>& scripts) {
    zarn::testkit::TempDir dir("plexa-grammar");
    const std::filesystem::path grammar = dir.write("pipe.gbnf", printed_grammar());
    std::vector<std::filesystem::path> files;
    std::vector<std::string> names;
    for (const auto& [name, text] : scripts) {
        files.push_back(dir.write("script-" + std::to_string(files.size()) + ".pp", text));
        names.push_back(name);
    }
    expect_sentences(matcher, grammar, files, names);
}

} // namespace plexa::test
