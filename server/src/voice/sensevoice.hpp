#pragma once
// The SenseVoice recogniser (sherpa-onnx's `sherpa-onnx-offline`), run once per piece file, and
// the two ways its output is read.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "voice/speech_runtime.hpp"

namespace zarn {

// The text without the recogniser's "<|...|>" markers, trimmed. An opening "<|" without a
// closing "|>" after it stays, with everything after it.
std::string strip_sensevoice_tags(std::string_view text);

// The recognised text of one piece in the recogniser's output (standard output, a line feed,
// standard error): the `text` of the first JSON-object line, or else the first meaningful line
// after the line that names the piece; tags stripped, trimmed; empty when neither is found.
std::string sensevoice_piece_text(std::string_view output, const std::filesystem::path& piece);

// The command line of one run (without the program).
std::vector<std::string> sensevoice_arguments(const SttRuntime& runtime, std::string_view language,
                                              const std::filesystem::path& piece);

// Runs the recogniser on each piece in order and joins the non-empty texts with line feeds. The
// first failure (a start failure, or an exit status other than 0 with the tail of standard
// error) ends it; later pieces are not run. Blocking: call it on the blocking pool.
std::expected<std::string, std::string>
transcribe_sensevoice_blocking(const SttRuntime& runtime, const std::vector<std::filesystem::path>& pieces,
                               std::string_view language);

} // namespace zarn
