#pragma once
// POST /api/voice/extract-doc: the text of an uploaded document. Plain-text types are decoded
// here; .docx goes through a short python script of ours and .pdf through pdftotext, both on a
// temporary file that is removed again; every other type is refused.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "core/reply.hpp"
#include "util/json.hpp"

namespace zarn {

// The largest decoded document taken (25 MiB).
inline constexpr std::size_t kDocumentByteLimit = 26'214'400;

// The lower-cased extension of the last component of `name` ("/" and "\" both separate):
// the text after its last "."; "txt" for a component without one, one whose only "." is its
// first character, and "." or "..". "report." has the empty extension.
std::string document_extension(std::string_view name);

// The trimmed text pdftotext ("pdf") or the .docx script ("docx") writes, or the refusal text
// naming the extension (also for every other extension). Blocking: call it on the blocking pool.
std::expected<std::string, std::string> extract_document_text_blocking(const std::filesystem::path& file,
                                                                       std::string_view extension);

// The extracted text, or the failure to answer with (400, 422 or 500).
Awaitable<std::expected<std::string, HttpError>> extract_document(Json body);

} // namespace zarn
