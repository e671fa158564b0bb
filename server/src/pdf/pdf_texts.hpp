#pragma once
// The fixed texts of the PDF export, copied mechanically out of the
// guidance's design document by workflow/extract_report_texts.py. Do not edit by hand. Each
// "{}" is filled in order (fill_template).
#include <array>
#include <string_view>

namespace zarn::pdf_text {

inline constexpr std::string_view kPdfType = "application/pdf";
inline constexpr std::string_view kNoStore = "no-store";
inline constexpr std::string_view kDispositionPrefix = "attachment; filename=\"zarn-export.pdf\"; filename*=UTF-8''";
inline constexpr std::string_view kDefaultFileName = "zarn-export.pdf";
inline constexpr std::string_view kBaseAddress = "http://127.0.0.1:{}/";
inline constexpr std::string_view kTempHtmlName = "zarn-pdf-{}.html";
inline constexpr std::string_view kTempPdfName = "zarn-pdf-{}.pdf";
inline constexpr std::string_view kBaseTagMarker = "<base ";
inline constexpr std::string_view kHeadTag = "<head>";
inline constexpr std::string_view kBaseTag = "<base href=\"{}\">";
inline constexpr std::array<std::string_view, 3> kBrowserFlags = {"--headless", "--disable-gpu", "--no-pdf-header-footer"};
inline constexpr std::string_view kPrintToPdfFlag = "--print-to-pdf={}";
inline constexpr std::string_view kPdfMagic = "%PDF-";
inline constexpr std::string_view kMissingHtml = "缺少要导出的 HTML 内容";
inline constexpr std::string_view kNoBrowser = "未找到 Microsoft Edge 或 Google Chrome，无法导出 PDF。";
inline constexpr std::string_view kWriteHtmlFailed = "写入临时 HTML 失败：{}";
inline constexpr std::string_view kStartFailed = "执行 PDF 渲染失败：{}";
inline constexpr std::string_view kRenderFailed = "PDF 渲染失败：{}";
inline constexpr std::string_view kReadPdfFailed = "读取生成的 PDF 失败：{}";
inline constexpr std::string_view kBadPdfHeader = "生成的 PDF 文件头校验失败。";

} // namespace zarn::pdf_text
