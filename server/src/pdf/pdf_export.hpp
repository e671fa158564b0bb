#pragma once
// Printing a page to PDF with a headless browser: the page goes to a temporary file, the browser
// prints that file, and its output counts only when it begins "%PDF-". The temporary page, the
// browser's fresh profile folder and its output are removed on every outcome.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// A browser that is still printing after this long is ended (a setting: ZARN_PDF_TIMEOUT_SECS,
// seconds, fractions allowed).
inline constexpr std::chrono::milliseconds kDefaultPdfTimeLimit = std::chrono::seconds(120);
std::chrono::milliseconds pdf_time_limit();
// The error of a browser ended at the time limit, with the limit in seconds.
inline constexpr std::string_view kPdfTimedOut = "PDF 渲染超时：浏览器在 {} 秒内没有完成打印，已被结束。";

// The download's file name from the request's `filename` (a string, or anything else for none):
// trimmed, the nine characters Windows forbids in names turned into "_", the default when empty,
// ".pdf" appended unless it ends so (in any case).
std::string pdf_file_name(const Json* filename);

// Every octet but ASCII letters and digits as "%XX" (upper-case hexadecimal).
std::string percent_encode_name(std::string_view name);

// The page with <base href="{base}"> right after its first "<head>", when the base is not empty,
// the page has no "<base " yet and has an exact "<head>"; otherwise the page unchanged.
std::string page_with_base(std::string_view html, std::string_view base);

// The PDF the browser printed of `html` (relative addresses resolved against `base`), or the
// error text to answer with. Blocking: runs the browser to its end or to the time limit.
std::expected<std::string, std::string>
export_pdf_blocking(std::string_view html, std::string_view base,
                    std::chrono::milliseconds time_limit = pdf_time_limit());

} // namespace zarn
