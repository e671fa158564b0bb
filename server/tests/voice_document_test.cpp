// Document text extraction: the extension rule, plain-text types, .docx through the real python3
// (documents made with python's zipfile), .pdf through the real pdftotext (a small PDF written
// here), the command lines and temporary files, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_program.hpp"
#include "run_program.hpp"
#include "support/run_async.hpp"
#include "support/test_server.hpp"
#include "support/voice_rig.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "voice/document_text.hpp"
#include "voice/voice_timings.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestServer;
using test::VoiceRig;

TEST(DocumentExtension, LastComponentAfterItsLastDot) {
    // Both slashes separate components, and one at the end is dropped, so "folder.d/" gives "d". A
    // dot in first place starts no extension, so ".notes" falls back to "txt", while in "..x" the
    // last dot is the second character and gives "x". A final dot gives the empty extension,
    // except for "..", which is "txt".
    const std::pair<const char*, const char*> cases[] = {
        {"REPORT.DOCX", "docx"},
        {"a/b.c/notes.Md", "md"},
        {"C:\\Users\\x\\brief.PDF", "pdf"},
        {"archive.tar.gz", "gz"},
        {"noext", "txt"},
        {".notes", "txt"},
        {"report.", ""},
        {"dir/.hidden", "txt"},
        {".", "txt"},
        {"..", "txt"},
        {"..x", "x"},
        {"folder/", "txt"},
        {"folder.d/", "d"},
        {"", "txt"},
        {"a\\", "txt"},
    };
    for (auto [name, ext] : cases) EXPECT_EQ(document_extension(name), ext) << name;
}

// A .docx made by python's zipfile from the given body of word/document.xml.
std::string make_docx(const testkit::TempDir& dir, const std::string& body) {
    const fs::path out = dir / "made.docx";
    // With -c, sys.argv[1] is the output path and sys.argv[2] the body. The body is inserted as it
    // stands, so it must be well-formed XML using the w: prefix. Mode "w" replaces the file from
    // an earlier call, which is why the bytes are read back at once.
    const std::string script = R"PY(import sys, zipfile
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
xml = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
xml += '<w:document xmlns:w="' + W + '"><w:body>' + sys.argv[2] + '</w:body></w:document>'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("word/document.xml", xml.encode("utf-8"))
)PY";
    auto r = testkit::run_program({.argv = {"python3", "-c", script, out.string(), body}});
    // An EXPECT and not an ASSERT, because ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    return testkit::read_file(out);
}

// A one-page PDF whose content stream is `content`, with a correct cross-reference table.
std::string make_pdf(const std::string& content) {
    // An object's number is its place in this list plus one, and references such as "4 0 R" count
    // on that. Adding or moving an entry means changing them. Empty content gives a valid page
    // without text.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, because the table must point at the start of its "N
        // 0 obj" line. The header takes 9 bytes, so the first offset is 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The count includes the free entry 0, so five objects give 6 here and in the trailer's /Size.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        std::string n = std::to_string(off);
        // A table entry must be exactly 20 bytes: ten digits of offset, a space, five digits, a
        // space, the letter, and a space with the newline. Offset 9 becomes "0000000009 00000 n ".
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Sends documents through the real HTTP route and compares whole reply bodies. The expected bodies
// are built with dump_json, so the tests also fix the exact wording of a refusal and not just its
// status.
class ExtractDoc : public ::testing::Test {
  protected:
    test::HttpResult extract(const Json& body) {
        return server_.post_json("/api/voice/extract-doc", dump_json(body));
    }
    test::HttpResult extract_file(std::string_view bytes, const std::string& name) {
        return extract({{"fileBase64", encode_base64(bytes)}, {"filename", name}});
    }
    static std::string ok(std::string_view text) { return dump_json(Json{{"ok", true}, {"text", text}}); }
    // The extension goes into the message in lower case and without its dot, and it may be empty.
    static std::string refused(std::string_view ext) {
        return dump_json(Json{{"error", "暂无法自动解析 ." + std::string(ext) +
                                            " 文档，请另存为 Word (.docx) / TXT / MD 后上传。"}});
    }

    TestServer server_;
    // Its initialiser reads the state of server_, so server_ has to stay declared above it.
    VoiceRig rig_{server_.state()->base_dir};
    testkit::TempDir made_{"made-docs"};
};

TEST_F(ExtractDoc, WordDocumentsThroughPython) {
    // Runs of one paragraph are joined, so "第一" and "段 " give "第一段" once the line is trimmed. The
    // empty paragraph and the one with only spaces add no line, text in a table cell gets its own
    // line, and an empty w:t adds nothing.
    const std::string docx = make_docx(
        made_, "<w:p><w:r><w:t>第一</w:t></w:r><w:r><w:t xml:space=\"preserve\">段 </w:t></w:r></w:p>"
               "<w:p/>"
               "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>表格里的字</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
               "<w:p><w:r><w:t>   </w:t></w:r></w:p>"
               "<w:p><w:hyperlink><w:r><w:t>链接</w:t></w:r></w:hyperlink><w:r><w:t/></w:r><w:r><w:t>文字</"
               "w:t></w:r></w:p>");
    auto r = extract_file(docx, "Interview.DOCX");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, ok("第一段\n表格里的字\n链接文字"));

    const std::string empty = make_docx(made_, "<w:p/><w:p><w:r><w:t> </w:t></w:r></w:p>");
    // Three failures with one answer: a proper document with only blank text, bytes that are no
    // zip, and a valid PDF under a .docx name. The last shows that the reader is chosen by
    // extension and not by content.
    for (const auto& [bytes, name] : std::vector<std::pair<std::string, std::string>>{
             {empty, "empty.docx"}, {"not a zip at all", "fake.docx"}, {make_pdf(""), "misnamed.docx"}}) {
        auto f = extract_file(bytes, name);
        EXPECT_EQ(f.status, 422) << name;
        EXPECT_EQ(f.body, refused("docx")) << name;
    }
    // Covers the successful call and the refused ones alike: the temporary document must be gone
    // after both.
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

TEST_F(ExtractDoc, PdfThroughPdftotext) {
    // The second Td moves 40 units down from the start of the first line, so the reader sees two
    // separate lines of text.
    const std::string pdf =
        make_pdf("BT /F1 18 Tf 20 150 Td (Interview notes) Tj 0 -40 Td (Second line) Tj ET");
    auto r = extract_file(pdf, "brief.pdf");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, ok("Interview notes\nSecond line"));

    // A page without text is what a scan looks like to pdftotext. The program succeeds, but an
    // empty result is refused and not returned as an empty document.
    auto scanned = extract_file(make_pdf(""), "scan.PDF");
    EXPECT_EQ(scanned.status, 422);
    EXPECT_EQ(scanned.body, refused("pdf"));

    // From here pdftotext cannot be found. The PDF is the one that was read above, so the missing
    // program is the only difference, and it must end in an ordinary refusal.
    rig_.env().set("PATH", (rig_.dir() / "empty").string());
    auto missing = extract_file(pdf, "brief.pdf");
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.body, refused("pdf"));
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

TEST_F(ExtractDoc, CommandLinesAndTemporaryFiles) {
    const fs::path bin = rig_.dir() / "bin";
    // The fake prints spaces, a newline and a form feed around the text, and the reply must hold
    // the text without them.
    testkit::install_fake(bin / "pdftotext",
                          {.log = rig_.dir() / "tools.jsonl", .stdout_text = " 文字 \n\f"});
    testkit::install_fake(bin / "python3", {.log = rig_.dir() / "tools.jsonl", .stdout_text = "段落\n"});
    // The PATH now holds only the folder with the fakes, so the real programs cannot be picked up.
    // Both fakes write to one log, which therefore lists the calls in the order they ran.
    rig_.env().set("PATH", bin.string());
    EXPECT_EQ(extract_file("%PDF", "x.pdf").body, ok("文字"));
    EXPECT_EQ(extract_file("PK", "REPORT.DOCX").body, ok("段落"));
    auto calls = testkit::read_fake_log(rig_.dir() / "tools.jsonl");
    ASSERT_EQ(calls.size(), 2u);
    // The temporary name differs from run to run, so it is taken from the recorded call and then
    // checked piece by piece. The "-" after it makes pdftotext print to standard output.
    const fs::path pdf = calls[0].args().at(0);
    EXPECT_EQ(calls[0].args(), (std::vector<std::string>{pdf.string(), "-"}));
    EXPECT_EQ(pdf.parent_path(), rig_.temp_dir());
    EXPECT_TRUE(pdf.filename().string().starts_with("zarn-doc-")) << pdf;
    // Leaves exactly 36 characters between the prefix and the extension.
    EXPECT_EQ(pdf.filename().string().size(), std::string("zarn-doc-.pdf").size() + 36) << pdf;
    const std::vector<std::string> py = calls[1].args();
    ASSERT_EQ(py.size(), 3u);
    EXPECT_EQ(py[0], "-c");
    EXPECT_NE(py[1].find("word/document.xml"), std::string::npos);
    EXPECT_TRUE(py[2].ends_with(".docx")) << py[2];
    // The program runs in the server process's own working folder, not in the temporary one, so
    // the document's path must not depend on it.
    EXPECT_EQ(calls[1].cwd, fs::current_path());

    // Other types are written, refused and removed; "report." has the empty extension.
    testkit::install_fake(bin / "pdftotext", {.stdout_text = "partial", .exit_code = 1});
    // Text printed before a failing exit is thrown away: "partial" must not come back as the
    // document.
    EXPECT_EQ(extract_file("%PDF", "x.pdf").body, refused("pdf"));
    EXPECT_EQ(extract_file("\x89PNG", "photo.png").body, refused("png"));
    EXPECT_EQ(extract_file("x", "report.").body, refused(""));
    EXPECT_EQ(extract_file("x", "report.").status, 422);
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});

    // A reader that never ends is given up on, as one that failed.
    VoiceTimings t;
    // The limit is 300 ms and the fake sleeps for 20 s, so finishing within 10 s is only possible
    // if the wait was cut short.
    t.document_tool = 300ms;
    set_voice_timings(t);
    testkit::install_fake(bin / "pdftotext", {.sleep = 20s});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(extract_file("%PDF", "x.pdf").body, refused("pdf"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

// A missing name, a name that is no text, ".notes" and "README" are all read as plain text. Two
// invalid bytes become two replacement characters. For a data URL only what follows ";base64," is
// decoded, and nothing after it gives an empty text with status 200, unlike an empty .docx or
// .pdf, which is refused.
TEST_F(ExtractDoc, PlainTextTypes) {
    struct Case {
        const char* what;
        Json body;
        std::string reply;
    } cases[] = {
        {"markdown, trimmed",
         {{"fileBase64", encode_base64("\n  # 访谈记录\n\t")}, {"filename", "notes.MD"}},
         ok("# 访谈记录")},
        {"no name is a text file", {{"fileBase64", encode_base64("plain")}}, ok("plain")},
        {"a name that is no text is the default",
         {{"fileBase64", encode_base64("plain")}, {"filename", 3}},
         ok("plain")},
        {"a leading dot only", {{"fileBase64", encode_base64("dot")}, {"filename", ".notes"}}, ok("dot")},
        {"no extension", {{"fileBase64", encode_base64("none")}, {"filename", "README"}}, ok("none")},
        {"csv, log, json", {{"fileBase64", encode_base64("a,b")}, {"filename", "t.CSV"}}, ok("a,b")},
        {"invalid UTF-8 replaced",
         {{"fileBase64", encode_base64("a\xff\xfe"
                                       "b")},
          {"filename", "x.log"}},
         ok("a\uFFFD\uFFFDb")},
        {"a data URL",
         {{"fileBase64", "data:text/plain;base64," + encode_base64("url")}, {"filename", "x.txt"}},
         ok("url")},
        {"nothing after the marker", {{"fileBase64", ";base64,"}, {"filename", "x.markdown"}}, ok("")},
    };
    for (const auto& c : cases) {
        auto r = extract(c.body);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.body, c.reply) << c.what;
    }
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{}) << "text types write no file";
}

TEST_F(ExtractDoc, RequestFaults) {
    struct Case {
        const char* what;
        Json body;
        int status;
        std::string error_start;
    } cases[] = {
        {"not an object", Json::array(), 400, "缺少文档内容"},
        {"no data", {{"filename", "a.txt"}}, 400, "缺少文档内容"},
        {"blank data", {{"fileBase64", " \u3000 "}}, 400, "缺少文档内容"},
        {"data not a text", {{"fileBase64", 12}}, 400, "缺少文档内容"},
        {"not base64", {{"fileBase64", "abc$"}}, 400, "文档 Base64 解码失败：Invalid symbol 36, offset 3."},
    };
    for (const auto& c : cases) {
        auto r = extract(c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        const std::string error = parse_json(r.body).value().value("error", "");
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.what << ": " << error;
    }

    // The size limit is on the decoded document.
    const std::string limit(kDocumentByteLimit, 'a');
    // Calls the extractor directly, so the HTTP layer plays no part. Without a filename the data
    // is plain text, and as it has no blanks to trim, the result must be exactly as long as the
    // input.
    auto exact = test::run_async(extract_document(Json{{"fileBase64", encode_base64(limit)}}));
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(exact->size(), kDocumentByteLimit);
    // One byte over the limit is enough to be refused, while exactly the limit was accepted above.
    auto over = test::run_async(extract_document(Json{{"fileBase64", encode_base64(limit + "b")}}));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().status, 400);
    EXPECT_EQ(over.error().message, "单个文档请控制在 25 MB 以内");
}

} // namespace
} // namespace zarn
