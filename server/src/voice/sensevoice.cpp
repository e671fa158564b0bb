/*
 * Turns audio piece files into text by running an external recogniser once per piece and searching
 * its printed output for the result. For each piece, transcribe_sensevoice_blocking gets a command
 * line from sensevoice_arguments, waits for the process and passes its output to
 * sensevoice_piece_text, which tries JSON lines before plain ones. Both routes end in
 * strip_sensevoice_tags. Nothing carries over between pieces except the joined text, and the piece
 * files stay on disk for the caller to remove.
 */
#include "voice/sensevoice.hpp"

#include <optional>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The `text` of a line that is one JSON object holding a string there.
std::optional<std::string> json_line_text(std::string_view line) {
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const std::string* text = as_str(get_member(*parsed, "text"));
    if (!text) return std::nullopt;
    return *text;
}

// Matches prefixes only at the very start, so the line must already be trimmed.
bool is_noise_line(std::string_view trimmed) {
    for (std::string_view prefix : voice_text::kOutputSkipPrefixes)
        if (trimmed.starts_with(prefix)) return true;
    return false;
}

// Uses the error-code overload, so a failed lookup falls back to the path as given instead of
// throwing.
fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

} // namespace

std::string strip_sensevoice_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find(voice_text::kTagOpen, pos);
        if (open == std::string_view::npos) break;
        // The search starts past the opening marker so that the two cannot share a character:
        // "<|>" does not count as a complete tag.
        std::size_t close = text.find(voice_text::kTagClose, open + voice_text::kTagOpen.size());
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        pos = close + voice_text::kTagClose.size();
    }
    // Adds what follows the last complete tag. For "<|zh|>hi<|x" the loop drops the first six
    // characters, finds no second close, and "hi<|x" is kept.
    out.append(text.substr(pos));
    return std::string(trim(out));
}

std::string sensevoice_piece_text(std::string_view output, const fs::path& piece) {
    const std::vector<std::string_view> lines = split_lines(output);
    // This pass looks at every line, even those before the piece is named. An object whose text is
    // an empty string also ends the search, with an empty result.
    for (std::string_view line : lines) {
        std::string_view t = trim(line);
        if (!t.starts_with('{') || !t.ends_with('}')) continue;
        if (auto text = json_line_text(t)) return strip_sensevoice_tags(*text);
    }
    const std::string full = piece.string();
    const std::string name = piece.filename().string();
    // Starting at the line count means that, when no line names the piece, the loop below has
    // nothing to visit and the result is empty.
    std::size_t named = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The tool may print the whole path or just the file name. An empty name has to be
        // excluded because it would be found in every line.
        if (lines[i].find(full) != std::string_view::npos ||
            (!name.empty() && lines[i].find(name) != std::string_view::npos)) {
            named = i;
            break;
        }
    }
    for (std::size_t i = named + 1; i < lines.size(); ++i) {
        std::string_view t = trim(lines[i]);
        if (t.empty() || is_noise_line(t)) continue;
        if (t.starts_with('{')) {
            if (auto text = json_line_text(t)) return strip_sensevoice_tags(*text);
        }
        return strip_sensevoice_tags(t);
    }
    return {};
}

std::vector<std::string> sensevoice_arguments(const SttRuntime& runtime, std::string_view language,
                                              const fs::path& piece) {
    // The piece path goes in unchanged, unlike the model and token paths, so callers running the
    // tool in another folder must supply an absolute one.
    return {
        fill_template(voice_text::kSherpaModelArg, {absolute_or_same(runtime.model).string()}),
        fill_template(voice_text::kSherpaTokensArg, {absolute_or_same(runtime.tokens).string()}),
        std::string(voice_text::kSherpaItnArg),
        fill_template(voice_text::kSherpaLanguageArg, {language}),
        std::string(voice_text::kSherpaThreadsArg),
        piece.string(),
    };
}

std::expected<std::string, std::string> transcribe_sensevoice_blocking(const SttRuntime& runtime,
                                                                       const std::vector<fs::path>& pieces,
                                                                       std::string_view language) {
    // The tool runs in its own folder (beside its libraries), so every path it gets is absolute.
    const fs::path program = absolute_or_same(runtime.executable);
    const fs::path folder = parent_or_none(program).value_or(".");
    std::string joined;
    for (const fs::path& piece : pieces) {
        SpawnOptions options;
        options.program = program;
        options.args = sensevoice_arguments(runtime, language, piece);
        options.cwd = folder.empty() ? fs::path(".") : folder;
        options.stdin_mode = Stdio::null;
        options.stdout_mode = Stdio::pipe;
        options.stderr_mode = Stdio::pipe;
        auto ran = run_process(options);
        if (!ran) return std::unexpected(fill_template(voice_text::kSttStartFailed, {ran.error()}));
        if (!ran->status.success())
            return std::unexpected(fill_template(
                voice_text::kSttExitFailed,
                {exit_status_text(ran->status.code, ran->status.signal), stderr_tail(ran->stderr_text, 4)}));
        // Both streams are searched, standard output first. The line feed keeps an unterminated
        // last line of one from merging with the first line of the other.
        const std::string output = to_valid_utf8(ran->stdout_text) + "\n" + to_valid_utf8(ran->stderr_text);
        std::string text = sensevoice_piece_text(output, piece);
        // A piece without text is no error and leaves no blank line: "a", "" and "b" give "a" and
        // "b" on two lines.
        if (text.empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += text;
    }
    return joined;
}

} // namespace zarn
