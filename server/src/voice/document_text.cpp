/*
 * Turns a base64 upload into plain text, choosing the reader by the extension of the file name.
 * Text types are answered straight from the decoded bytes; everything else is written to a
 * temporary file, handed to the extraction function on the blocking pool and removed before the
 * outcome is examined. Faults in the upload itself answer 400, a failed write 500 and a failed
 * extraction 422.
 */
#include "voice/document_text.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/process.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"
#include "voice/voice_texts.hpp"
#include "voice/voice_timings.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Prints the paragraphs of word/document.xml (every w:p anywhere, its w:t texts joined, trimmed),
// the non-empty ones one a line. Any fault (not a ZIP, no such member, bad XML) exits non-zero.
constexpr std::string_view kDocxScript = R"PY(import sys, zipfile
import xml.etree.ElementTree as ET
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
with zipfile.ZipFile(sys.argv[1]) as archive:
    root = ET.fromstring(archive.read("word/document.xml"))
paragraphs = []
for p in root.iter(W + "p"):
    text = "".join(t.text or "" for t in p.iter(W + "t")).strip()
    if text:
        paragraphs.append(text)
sys.stdout.buffer.write(("\n".join(paragraphs) + "\n").encode("utf-8"))
)PY";

std::string refusal(std::string_view extension) {
    return fill_template(voice_text::kDocumentRefused, {extension});
}

bool is_text_type(std::string_view extension) {
    return std::ranges::find(voice_text::kTextExtensions, extension) != voice_text::kTextExtensions.end();
}

} // namespace

std::string document_extension(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    if (auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);
    const std::size_t dot = name.rfind('.');
    // The name ".." needs its own test, since its last dot is not at position 0. An empty name has
    // no dot and lands here too, while "docs/Report.tar.GZ" passes on and gives "gz".
    if (name == "." || name == ".." || dot == std::string_view::npos || dot == 0)
        return std::string(voice_text::kNoExtension);
    return to_lower_ascii(name.substr(dot + 1));
}

std::expected<std::string, std::string> extract_document_text_blocking(const fs::path& file,
                                                                       std::string_view extension) {
    SpawnOptions options;
    if (extension == voice_text::kPdfExtension) {
        options.program = std::string(voice_text::kPdftotext);
        options.args = {file.string(), std::string(voice_text::kPdftotextStdout)};
    } else if (extension == voice_text::kDocxExtension) {
        options.program = std::string(voice_text::kPython3);
        // The file path follows the script text, so the script finds it as sys.argv[1].
        options.args = {std::string(voice_text::kPythonInline), std::string(kDocxScript), file.string()};
    } else {
        return std::unexpected(refusal(extension));
    }
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    // A document that keeps a reader busy forever ends as one it could not read.
    options.group = ProcessGroup::own_group;
    auto ran = run_process(options, {}, voice_timings().document_tool);
    // A reader that cannot start, runs out of time or exits non-zero gives the same refusal; its
    // error output does not reach the caller.
    if (!ran || ran->timed_out || !ran->status.success()) return std::unexpected(refusal(extension));
    // Invalid bytes are replaced before trimming, because trim recognises non-ASCII spaces only in
    // valid UTF-8.
    std::string text(trim(to_valid_utf8(ran->stdout_text)));
    // A document that was read but holds no text, such as a PDF made only of scanned images,
    // counts as refused.
    if (text.empty()) return std::unexpected(refusal(extension));
    return text;
}

// The body is taken by value, so the coroutine frame owns the strings that the views below point
// into, and they stay valid across each suspension.
Awaitable<std::expected<std::string, HttpError>> extract_document(Json body) {
    const std::string* data_text = as_str(get_member(body, "fileBase64"));
    std::string_view data = data_text ? trim(*data_text) : std::string_view();
    const std::string* name_text = as_str(get_member(body, "filename"));
    const std::string_view name = name_text ? trim(*name_text) : voice_text::kDefaultDocumentName;
    if (data.empty()) co_return std::unexpected(HttpError{400, std::string(voice_text::kMissingDocument)});
    // The marker and whatever stands before it are cut off, so that the strict decoder sees only
    // the payload.
    if (auto at = data.find(voice_text::kBase64Marker); at != std::string_view::npos)
        data.remove_prefix(at + voice_text::kBase64Marker.size());

    auto decode = [&] { return decode_base64_strict(data); };
    std::expected<std::string, std::string> document = co_await run_blocking(decode);
    if (!document)
        co_return std::unexpected(
            HttpError{400, fill_template(voice_text::kDocumentBase64Failed, {document.error()})});
    // The limit applies to the decoded size, not to the longer base64 text; a document of exactly
    // 26'214'400 bytes is still accepted.
    if (document->size() > kDocumentByteLimit)
        co_return std::unexpected(HttpError{400, std::string(voice_text::kDocumentTooLarge)});

    const std::string extension = document_extension(name);
    // Unlike the path through a reader, a text file that is empty after trimming is a success with
    // an empty string.
    if (is_text_type(extension)) co_return std::string(trim(to_valid_utf8(*document)));

    // The fresh UUID keeps simultaneous uploads from sharing a file. The extension cannot contain
    // a separator, since it comes from the last component of the name.
    const fs::path file =
        fs::temp_directory_path() / fill_template(voice_text::kDocumentTempName, {uuid_v4(), extension});
    // The extraction's outcome, or the text of its task's failure (unused when nothing was written).
    std::expected<std::expected<std::string, std::string>, std::string> task;
    auto write = [&] { return write_file(file, *document); };
    std::expected<void, std::string> written = co_await run_blocking(write);
    if (written) {
        auto extract = [&] { return extract_document_text_blocking(file, extension); };
        task = co_await run_blocking_task(extract);
    }
    auto cleanup = [&] {
        std::error_code ec;
        fs::remove(file, ec);
    };
    // Removal also runs after a failed write, which may have left a partial file. Its error is
    // dropped, so a file that cannot be removed does not change the answer.
    co_await run_blocking(cleanup);
    // This test must come before the one on the task: a task that was not run still holds a
    // default value, an empty text that would pass for a successful extraction.
    if (!written)
        co_return std::unexpected(
            HttpError{500, fill_template(voice_text::kWriteDocumentFailed, {written.error()})});
    if (!task)
        co_return std::unexpected(
            HttpError{422, fill_template(voice_text::kDocumentTaskFailed, {task.error()})});
    std::expected<std::string, std::string>& text = *task;
    if (!text) co_return std::unexpected(HttpError{422, std::move(text.error())});
    co_return std::move(*text);
}

} // namespace zarn
