/*
 * Turns an argument list into one run and an exit code. cli_main picks the branch from the first
 * argument and hands the whole list on, so the parsers start at index 1. For a script run,
 * parse_run_args fills a CliArgs, run_script reads the source, sets up a Scene and evaluates it,
 * and write_outputs then saves the requested files from that same Scene. Helpers return their
 * error as text, and only the run functions and cli_main choose an exit code and print, through
 * one shared Io.
 */
#include "plexa-cli/command_line.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include "plexa-core/export/export_dispatch.hpp"
#include "plexa-core/render/blueprint_svg.hpp"
#include "plexa-core/render/preview.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-core/units.hpp"
#include "plexa-lang/reference_texts.hpp"

namespace plexa {

namespace {

enum class Subcommand : std::uint8_t { Eval, Render, Draw };

struct CliArgs {
    Subcommand subcommand = Subcommand::Eval;
    Dialect dialect = Dialect::Pipe;
    // Stays empty without --unit, and run_script then uses metres.
    std::optional<Unit> unit;
    bool strict = true;
    bool json = false;
    bool scene = false;
    std::optional<std::string> export_path;
    std::optional<std::string> png_path;
    std::optional<std::string> svg_path;
    std::uint64_t png_size = 512;
    std::string view = "quad";
    // Both an empty value and "-" mean that the script comes from the input stream.
    std::optional<std::string> script;
};

// Exit codes.
constexpr int kOk = 0, kRunFailed = 1, kUsage = 2, kStrictFailed = 3;

// Borrows the three streams and never closes them, so they must outlive it. Text is written by
// length, so a view needs no terminating zero.
class Io {
public:
    Io(std::FILE* in, std::FILE* out, std::FILE* err) : in_(in), out_(out), err_(err) {}
    void print(std::string_view s) { std::fwrite(s.data(), 1, s.size(), out_); }
    void println(std::string_view s) {
        print(s);
        print("\n");
    }
    // Hands back the code it was given, so a caller can report and leave in one statement: return
    // io.fail(kUsage, ...).
    int fail(int code, std::string_view line) {
        std::string s = "ERR: ";
        s += line;
        s += '\n';
        std::fwrite(s.data(), 1, s.size(), err_);
        return code;
    }
    std::FILE* in() const { return in_; }

private:
    std::FILE* in_;
    std::FILE* out_;
    std::FILE* err_;
};

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Reads a whole stream; the error is the system's text.
plexa::expected<std::string, std::string> read_all(std::FILE* f) {
    std::string data;
    char buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, n);
        // A short read means end of stream or an error, told apart below. 70000 bytes come as
        // 65536 and 4464; exactly 65536 bytes need a second read that returns 0.
        if (n < sizeof buf) break;
    }
    // EIO stands in when the failed read left no errno, so the text never describes error 0 as
    // success.
    if (std::ferror(f)) return plexa::unexpected(std::string(std::strerror(errno ? errno : EIO)));
    // Checked on the whole text and not per chunk, because a multi-byte character can straddle two
    // reads.
    if (!is_valid_utf8(data)) return plexa::unexpected(std::string(kNotUtf8));
    return data;
}

plexa::expected<std::string, std::string> read_file(const std::string& path) {
    // Cleared so that a read error is not reported with a value left by an earlier call.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return plexa::unexpected(std::string(std::strerror(errno)));
    auto data = read_all(f);
    // The error text is already copied into data, so whatever fclose does to errno cannot change
    // it.
    std::fclose(f);
    return data;
}

// Accepts decimal digits with at most one leading plus: "+512" gives 512, while "", "+", "-1" and
// "1.5" give nullopt.
std::optional<std::uint64_t> parse_size(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With v =
        // 1844674407370955161 the digit 5 still fits, giving UINT64_MAX, but for 6 the limit drops
        // to 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A topic wins over --gbnf, and --gbnf over the dialect; the losing options are ignored without an
// error.
int run_spec(const std::vector<std::string>& args, Io& io) {
    Dialect dialect = Dialect::Pipe;
    std::optional<std::string> topic;
    bool gbnf = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--dialect" || a == "-d") {
            if (i + 1 >= args.size()) return io.fail(kUsage, "--dialect requires value (pipe|compact)");
            // The increment consumes the value, so the loop does not look at it again as an
            // argument of its own.
            auto d = parse_dialect(args[++i]);
            if (!d) return io.fail(kUsage, d.error());
            dialect = *d;
        } else if (a == "--topic" || a == "-t") {
            if (i + 1 >= args.size()) return io.fail(kUsage, "--topic requires value (deform|curves|uv|remesh|scene)");
            topic = args[++i];
        } else if (a == "--gbnf") {
            gbnf = true;
        } else if (a.starts_with('-')) {
            // A lone "-" also ends here, unlike in parse_run_args, because spec reads no input.
            return io.fail(kUsage, fill_message("unknown flag '{}' for `plexa spec`. Run `plexa --help`.", {a}));
        } else if (topic) {
            return io.fail(kUsage, fill_message("unexpected argument '{}' for `plexa spec`. Run `plexa --help`.", {a}));
        } else {
            topic = a;
        }
    }
    std::string_view text;
    if (topic) {
        auto t = spec_topic_text(*topic);
        if (!t) return io.fail(kUsage, t.error());
        text = *t;
    } else if (gbnf) {
        text = PIPE_GBNF;
    } else {
        text = dialect == Dialect::Compact ? DSL_REFERENCE : PIPE_REFERENCE;
    }
    io.println(text);
    return kOk;
}

// Walks the options of eval, render and draw; on a bad argument returns its exit line.
plexa::expected<CliArgs, std::string> parse_run_args(const std::vector<std::string>& args) {
    CliArgs cli;
    // Needs a non-empty list. Any word other than render and draw counts as eval, so cli_main must
    // filter the names first.
    cli.subcommand = args[0] == "render" ? Subcommand::Render : args[0] == "draw" ? Subcommand::Draw : Subcommand::Eval;
    auto fail = [](std::string s) { return plexa::unexpected(std::move(s)); };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--dialect" || a == "-d") {
            if (!has_value) return fail("--dialect requires value (pipe|compact)");
            auto d = parse_dialect(args[++i]);
            if (!d) return fail(d.error());
            cli.dialect = *d;
        } else if (a == "--unit" || a == "-u") {
            if (!has_value) return fail("--unit requires value (m|cm|mm|um|in|ft)");
            auto u = parse_unit(args[++i]);
            if (!u) return fail(u.error());
            cli.unit = *u;
        } else if (a == "--out" || a == "-o") {
            if (!has_value) return fail("--out requires path");
            std::string path = args[++i];
            // The same flag fills a different field per subcommand: "render a -o x" sets png_path,
            // "eval a -o x" sets export_path. --render and --draw below set theirs under every
            // subcommand, so one eval can write all three files.
            if (cli.subcommand == Subcommand::Eval) cli.export_path = std::move(path);
            else if (cli.subcommand == Subcommand::Render) cli.png_path = std::move(path);
            else cli.svg_path = std::move(path);
        } else if (a == "--render") {
            if (!has_value) return fail("--render requires PNG path");
            cli.png_path = args[++i];
        } else if (a == "--draw") {
            if (!has_value) return fail("--draw requires SVG path");
            cli.svg_path = args[++i];
        } else if (a == "--size") {
            if (!has_value) return fail("--size requires pixel integer");
            const std::string& v = args[++i];
            auto size = parse_size(v);
            if (!size) return fail(fill_message("invalid --size '{}': expected positive integer", {v}));
            cli.png_size = *size;
        } else if (a == "--view") {
            if (!has_value) return fail("--view requires value (quad|front|back|right|left|top|iso)");
            // Not checked here; the name goes as it stands to the render call in write_outputs.
            cli.view = args[++i];
        } else if (a == "--json") {
            cli.json = true;
        } else if (a == "--scene") {
            cli.scene = true;
        } else if (a == "--strict") {
            cli.strict = true;
        } else if (a == "--no-strict") {
            cli.strict = false;
        } else if (a.starts_with('-') && a != "-") {
            return fail(fill_message("unknown flag '{}'. Run `plexa --help`.", {a}));
        } else if (cli.script) {
            return fail(fill_message("unexpected extra input file '{}' (only one script file is accepted)", {a}));
        } else {
            // "-" passes the flag test above and is stored like a file name; run_script gives it
            // its meaning.
            cli.script = a;
        }
    }
    // Checked only after the loop, since the path may follow the script name. --render satisfies
    // it as well as --out.
    if (cli.subcommand == Subcommand::Render && !cli.png_path) return fail("`plexa render` requires `--out preview.png`");
    if (cli.subcommand == Subcommand::Draw && !cli.svg_path) return fail("`plexa draw` requires `--out blueprint.svg`");
    return cli;
}

// Model file, preview, blueprint, in this order; the first failure ends the run.
std::optional<std::string> write_outputs(const Scene& scene, const CliArgs& cli) {
    // Files written before a later failure stay on disk. The --scene flag switches all three
    // outputs from the part functions to the scene ones.
    if (cli.export_path) {
        if (cli.scene) {
            if (auto r = export_scene(scene, *cli.export_path); !r)
                return fill_message("scene export failed: {}", {r.error().text()});
        } else if (auto r = export_mesh_by_extension(scene, *cli.export_path); !r) {
            return fill_message("export failed: {}", {r.error().text()});
        }
    }
    if (cli.png_path) {
        auto r = cli.scene ? render_scene_png(scene, *cli.png_path, cli.png_size, cli.view)
                           : render_part_png(scene, *cli.png_path, cli.png_size, cli.view);
        if (!r) return fill_message("render failed: {}", {r.error().text()});
    }
    if (cli.svg_path) {
        auto r = cli.scene ? draw_scene_svg(scene, *cli.svg_path) : draw_part_svg(scene, *cli.svg_path);
        if (!r) return fill_message("draw failed: {}", {r.error().text()});
    }
    return std::nullopt;
}

// Bad arguments exit with 2; an unreadable source, a failed evaluation or a failed output with 1;
// a report that is not ok under strict with 3.
int run_script(const std::vector<std::string>& args, Io& io) {
    auto parsed = parse_run_args(args);
    if (!parsed) return io.fail(kUsage, parsed.error());
    const CliArgs& cli = *parsed;

    std::string source;
    if (!cli.script || *cli.script == "-") {
        auto data = read_all(io.in());
        if (!data) return io.fail(kRunFailed, fill_message("stdin read failed: {}", {data.error()}));
        source = std::move(*data);
    } else {
        auto data = read_file(*cli.script);
        if (!data) return io.fail(kRunFailed, fill_message("cannot read '{}': {}", {*cli.script, data.error()}));
        source = std::move(*data);
    }

    Scene scene;
    // The limits, strictness and unit must be in place before eval_script, which works on this
    // scene.
    scene.max_faces_per_part = 200000;
    scene.max_statements = 4096;
    scene.strict = cli.strict;
    scene.allow_fs_import = true;
    scene.unit = cli.unit.value_or(Unit::m);

    auto report = eval_script(scene, cli.dialect, source);
    if (!report) {
        // Only a failed evaluation takes the JSON form; argument, read and output failures remain
        // ERR lines even under --json.
        if (cli.json) {
            std::string line = "{\"error\":";
            append_json_string(line, report.error());
            line += ",\"ok\":false}";
            io.println(line);
            return kRunFailed;
        }
        return io.fail(kRunFailed, report.error());
    }
    // Outputs come before the report and the strict check: a failed write prints no report, while
    // a report that is not ok still leaves its files behind.
    if (auto failure = write_outputs(scene, cli)) return io.fail(kRunFailed, *failure);
    io.println(cli.json ? eval_report_json(*report) : report->text);
    // With --no-strict a report that is not ok still exits with 0, so only the printed report
    // shows it.
    return cli.strict && !report->ok ? kStrictFailed : kOk;
}

} // namespace

plexa::expected<Dialect, std::string> parse_dialect(std::string_view text) {
    // Lowercased first, so "PIPE" matches; the error message keeps the caller's spelling.
    const std::string d = to_lower_unicode(text);
    if (d == "pipe" || d == "default" || d == "plexa-pipe" || d == "a") return Dialect::Pipe;
    if (d == "compact" || d == "dsl" || d == "plexa-dsl" || d == "b") return Dialect::Compact;
    return plexa::unexpected(fill_message("unknown dialect '{}' (use 'pipe' or 'compact')", {text}));
}

int cli_main(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    Io io(in, out, err);
    // Must precede the read of args[0] below. Calling with no arguments counts as asking for help,
    // not as a usage error.
    if (args.empty()) {
        io.print(usage_text());
        return kOk;
    }
    const std::string& sub = args[0];
    // Names are compared exactly, so "Eval" falls through to the unknown subcommand error.
    if (sub == "eval" || sub == "render" || sub == "draw") return run_script(args, io);
    if (sub == "spec") return run_spec(args, io);
    if (sub == "version" || sub == "--version" || sub == "-V") {
        io.println(fill_message("plexa {}", {PLEXA_VERSION}));
        return kOk;
    }
    if (sub == "help" || sub == "--help" || sub == "-h") {
        io.print(usage_text());
        return kOk;
    }
    return io.fail(kUsage, fill_message("unknown subcommand '{}'. Run `plexa --help`.", {sub}));
}

} // namespace plexa
