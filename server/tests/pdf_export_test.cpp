// PDF export: the file-name, encoding and base-tag rules, the browser finder, every outcome of a
// stand-in browser (its arguments, the page it got, the temporary files removed each time), the
// route over HTTP, and one real page with Chinese text printed by the real Chromium and read back
// with pdftotext.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "fake_program.hpp"
#include "pdf/pdf_export.hpp"
#include "pdf/pdf_texts.hpp"
#include "platform/browser.hpp"
#include "platform/env.hpp"
#include "run_program.hpp"
#include "support/sample_text.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"
#include "workflow/report_texts.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace pt = pdf_text;
using test::json_body;
using test::s;
using testkit::FakeBehaviour;
using testkit::TempDir;

// Only the opening "%PDF-" matters to the export's check; the rest need not be a valid document.
constexpr std::string_view kPdf = "%PDF-1.4\n% stand-in\n%%EOF\n";

// "报告:第1版", written as the octets its encoding names.
const std::string kChineseName = "\xE6\x8A\xA5\xE5\x91\x8A:\xE7\xAC\xAC"
                                 "1\xE7\x89\x88";

TEST(PdfRules, FileNames) {
    // Blanks at the ends are trimmed and each forbidden character becomes one underscore, so "///"
    // gives three. The suffix is added unless the name already ends in it in any letter case;
    // ".pdf" in the middle does not count. The Chinese literal is split before "1" because a hex
    // escape takes in every hex digit that follows it.
    const std::pair<Json, std::string> cases[] = {
        {Json(), "zarn-export.pdf"},
        {Json(7), "zarn-export.pdf"},
        {"  \u3000 ", "zarn-export.pdf"},
        {"///", "___.pdf"},
        {" a\\b*c:d?e\"f<g>h|i ", "a_b_c_d_e_f_g_h_i.pdf"},
        {"Report.PDF", "Report.PDF"},
        {"notes", "notes.pdf"},
        {"x.pdf.txt", "x.pdf.txt.pdf"},
        {kChineseName, "\xE6\x8A\xA5\xE5\x91\x8A_\xE7\xAC\xAC"
                       "1\xE7\x89\x88.pdf"},
    };
    for (const auto& [given, expected] : cases) {
        const Json body{{"filename", given}};
        // A null case stands for a request without the field and is passed as a null pointer; the
        // number 7 tests a field of the wrong type.
        EXPECT_EQ(pdf_file_name(given.is_null() ? nullptr : &body["filename"]), expected) << dump_json(given);
    }
    // Only ASCII letters and digits stay as they are. Even "-", "." and "_" are encoded, although
    // a URL would allow them.
    EXPECT_EQ(percent_encode_name("zarn-export.pdf"), "zarn%2Dexport%2Epdf");
    // The pointer leads into a temporary object, which lives until the whole expression ends and
    // so outlasts the call.
    EXPECT_EQ(percent_encode_name(pdf_file_name(&Json::object({{"f", kChineseName}})["f"])),
              "%E6%8A%A5%E5%91%8A%5F%E7%AC%AC1%E7%89%88%2Epdf");
    EXPECT_EQ(percent_encode_name("aZ09 ~\x7f"), "aZ09%20%7E%7F");
}

TEST(PdfRules, BaseTag) {
    const std::string base = "http://127.0.0.1:13456/";
    const std::string tag = "<base href=\"" + base + "\">";
    // An empty expected text means the page must come back unchanged. The tag goes in after the
    // first exact "<head>" only. A page that has a base tag already, or whose head is in capitals
    // or carries attributes, is left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"<html><head><title>t</title></head><head></html>",
         "<html><head>" + tag + "<title>t</title></head><head></html>"},
        {"<html><head><base href=\"x/\"></head></html>", ""},
        {"<html><body>no head</body></html>", ""},
        {"<html><HEAD></HEAD></html>", ""},
        {"<html><head lang=\"zh\"></head></html>", ""},
    };
    for (const auto& [page, expected] : cases) {
        EXPECT_EQ(page_with_base(page, base), expected.empty() ? page : expected) << page;
    }
    EXPECT_EQ(page_with_base("<head>", ""), "<head>");
}

TEST(PdfRules, TimeLimitSetting) {
    test::ScopedEnv env;
    // The setting is in seconds and may have a fraction: "0.25" gives 250 ms. Zero, negative
    // numbers and text that is not wholly a number fall back to the default of 120000 ms. Large
    // values are capped at 86400000 ms, which is one day.
    const std::pair<std::string, long long> cases[] = {
        {"", 120000},   {"30", 30000},  {"0.25", 250},   {" 2 ", 2000},     {"0", 120000},
        {"-1", 120000}, {"5s", 120000}, {"nan", 120000}, {"1e9", 86400000},
    };
    for (const auto& [value, ms] : cases) {
        env.set("ZARN_PDF_TIMEOUT_SECS", value);
        EXPECT_EQ(pdf_time_limit().count(), ms) << value;
    }
    env.unset("ZARN_PDF_TIMEOUT_SECS");
    EXPECT_EQ(pdf_time_limit(), kDefaultPdfTimeLimit);
}

TEST(BrowserFinder, SettingThenKnownNamesOnPath) {
    TempDir dir;
    const fs::path first = dir / "first", second = dir / "second";
    // The files are empty and not made executable: the finder goes by the presence of a file, and
    // a program that cannot start shows up only when the export runs it.
    for (const fs::path& p : {first / "microsoft-edge", first / "google-chrome", second / "chromium",
                              dir / "own" / "browser", first / "named"})
        testkit::write_file(p, "");
    fs::create_directories(dir / "folders" / "chromium");
    test::ScopedEnv env;
    struct Case {
        std::optional<std::string> setting;
        std::string path;
        std::optional<fs::path> found;
    };
    const std::string both = first.string() + ":" + second.string();
    // A setting may be a full path or a bare name looked up on PATH; one that leads nowhere falls
    // through to the known names. The order of names beats the order of folders: with both folders
    // on PATH, "chromium" in the second wins over "google-chrome" in the first, which in turn
    // comes before "microsoft-edge".
    const Case cases[] = {
        {(dir / "own" / "browser").string(), both, dir / "own" / "browser"},
        {"named", both, first / "named"},
        {(dir / "missing").string(), both, second / "chromium"}, // then the names, in their order
        {"  ", both, second / "chromium"},
        {std::nullopt, first.string(), first / "google-chrome"},
        {std::nullopt, (dir / "folders").string(), std::nullopt}, // a folder is no program
        {"named", second.string() + "x", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.setting) {
            env.set("ZARN_BROWSER", *c.setting);
        } else {
            // The variable keeps its value from the case before, so a case without a setting has
            // to remove it.
            env.unset("ZARN_BROWSER");
        }
        env.set("PATH", c.path);
        EXPECT_EQ(find_browser(), c.found) << c.setting.value_or("(unset)") << " " << c.path;
    }
}

// True once the process is gone or a zombie (its parent was killed with it and nobody reaps it);
// waits a little for the kill to land.
bool ended(int pid) {
    // At most 500 rounds of 10 ms, so about five seconds before the process counts as still
    // running.
    for (int i = 0; i < 500; ++i) {
        const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The program name stands in parentheses and may itself contain one, so the last ")" marks
        // its end. In "4242 (sh) Z 1" it is at index 8, and the four characters from there, ") Z
        // ", show a zombie.
        const auto close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A stand-in browser in a test of its own: its own temp folder, found through ZARN_BROWSER.
class FakeBrowser : public ::testing::Test {
  protected:
    FakeBrowser() {
        fs::create_directories(temp);
        // The export's temporary files go to a folder that nothing else uses, so leftovers() can
        // take whatever it finds there as left behind.
        env.set("TMPDIR", temp.string());
        env.set("ZARN_BROWSER", program.string());
        testkit::write_file(dir / "good.pdf", kPdf);
        testkit::write_file(dir / "page.html", "<!doctype html><html><body>error page</body></html>");
        // One octet short of the "%PDF-" that a printed file must start with.
        testkit::write_file(dir / "short.pdf", "%PDF");
    }
    void install(FakeBehaviour b, std::optional<std::string> output) {
        b.kind = "browser";
        b.log = log;
        // The export deletes its page file before it returns, so this copy is the only way for a
        // test to see what the browser was given.
        b.env["FAKE_BROWSER_PAGE_COPY"] = (dir / "page-copy.html").string();
        if (output) b.env["FAKE_BROWSER_PDF"] = (dir / *output).string();
        testkit::install_fake(program, b);
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp)) names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<testkit::FakeCall> calls() const { return testkit::read_fake_log(log); }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    TempDir dir;
    const fs::path temp = dir / "tmp";
    const fs::path program = dir / "bin" / "chromium";
    const fs::path log = dir / "calls.jsonl";
    test::ScopedEnv env;
};

TEST_F(FakeBrowser, ArgumentsAndThePageItPrints) {
    install({}, "good.pdf");
    const std::string page = "<html><head><title>t</title></head><body>x</body></html>";
    auto pdf = export_pdf_blocking(page, "http://127.0.0.1:4321/");
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(*pdf, kPdf);
    EXPECT_EQ(testkit::read_file(dir / "page-copy.html"), page_with_base(page, "http://127.0.0.1:4321/"));

    auto call = calls().at(0);
    std::vector<std::string> args = call.args();
    // The arguments hold the resolved path, so the expected one is resolved too; otherwise a
    // symbolic link on the way to the temp folder would break the comparison.
    const std::string tmp = fs::canonical(temp).string();
    std::smatch m;
    // Stops the test on a mismatch, since args[3] is read next. The seventh argument is
    // --no-sandbox, which is added for root because Chromium does not start as root with its
    // sandbox on.
    ASSERT_EQ(args.size(), running_as_root() ? 7u : 6u);
    ASSERT_TRUE(
        std::regex_match(args[3], m, std::regex("--print-to-pdf=" + tmp + "/zarn-pdf-([0-9a-f]{32})\\.pdf")))
        << args[3];
    // The PDF, the profile and the page must share this one random id. It is copied out here
    // because the match refers to the text of args[3].
    const std::string id = m[1];
    std::vector<std::string> expected{"--headless", "--disable-gpu", "--no-pdf-header-footer", args[3]};
    if (running_as_root()) expected.push_back("--no-sandbox");
    expected.push_back("--user-data-dir=" + tmp + "/zarn-pdf-" + id + "-profile");
    expected.push_back("file://" + tmp + "/zarn-pdf-" + id + ".html");
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FakeBrowser, EveryOutcomeAndNothingLeftBehind) {
    struct Case {
        std::string name;
        FakeBehaviour behaviour;
        std::optional<std::string> output; // the file the stand-in prints
        std::string error;                 // exact, or a prefix when it ends in the system's text
        bool prefix = false;
    };
    FakeBehaviour failing;
    failing.exit_code = 3;
    // The message is trimmed at both ends, and the octet that is not valid UTF-8 becomes the
    // replacement character, so the error ends in "cannot print \xEF\xBF\xBD".
    failing.stderr_text = "  \n cannot print \xff\n\t";
    FakeBehaviour silent_failure;
    silent_failure.exit_code = 1;
    // The first three exit with zero and fail on the file: missing, wrong start, too short. The
    // last two fail on the exit code, and their message carries what the browser wrote to stderr,
    // even if that is nothing.
    const std::vector<Case> cases = {
        {"writes nothing", {}, std::nullopt, fill_template(pt::kReadPdfFailed, {""}), true},
        {"writes an HTML page", {}, "page.html", s(pt::kBadPdfHeader)},
        {"writes four octets", {}, "short.pdf", s(pt::kBadPdfHeader)},
        {"exits non-zero", failing, std::nullopt,
         fill_template(pt::kRenderFailed, {"cannot print \xEF\xBF\xBD"})},
        {"exits non-zero quietly", silent_failure, std::nullopt, fill_template(pt::kRenderFailed, {""})},
    };
    for (const Case& c : cases) {
        install(c.behaviour, c.output);
        auto pdf = export_pdf_blocking("<html><head></head></html>", "http://127.0.0.1:1/");
        ASSERT_FALSE(pdf) << c.name;
        if (c.prefix) {
            // The error must be longer than the fixed part, so the system's reason has to follow
            // it.
            EXPECT_TRUE(pdf.error().starts_with(c.error) && pdf.error().size() > c.error.size())
                << c.name << ": " << pdf.error();
        } else {
            EXPECT_EQ(pdf.error(), c.error) << c.name;
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
    }
    // The log runs on across the installs; one call per case means that a failed export is not
    // tried again.
    EXPECT_EQ(calls().size(), cases.size());
}

TEST_F(FakeBrowser, ProgramsThatDoNotPrint) {
    // Ended by a signal: a failure like a non-zero exit.
    testkit::write_file(program, "#!/bin/sh\necho killed >&2\nkill -9 $$\n");
    testkit::make_executable(program);
    EXPECT_EQ(export_pdf_blocking("<p>x</p>", "").error(), fill_template(pt::kRenderFailed, {"killed"}));

    // Not a program at all.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    auto refused = export_pdf_blocking("<p>x</p>", "");
    const std::string start = fill_template(pt::kStartFailed, {""});
    EXPECT_TRUE(refused.error().starts_with(start) && refused.error().size() > start.size())
        << refused.error();

    // No browser anywhere: nothing is written.
    env.unset("ZARN_BROWSER");
    // This folder is never created, so the search of PATH finds nothing.
    env.set("PATH", (dir / "empty").string());
    EXPECT_EQ(export_pdf_blocking("<p>x</p>", "").error(), pt::kNoBrowser);
    // Covers all three exports above, not only the last.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FakeBrowser, AHungBrowserIsEndedAtTheTimeLimit) {
    FakeBehaviour hang;
    hang.sleep = std::chrono::seconds(60);
    // A good PDF is on offer, so only the sleep of 60 seconds can make this export fail.
    install(hang, "good.pdf");
    // The limit is passed directly instead of through the environment; 300 ms appears in the
    // message as "0.3".
    auto pdf = export_pdf_blocking("<p>x</p>", "", std::chrono::milliseconds(300));
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error(), fill_template(kPdfTimedOut, {"0.3"}));
    EXPECT_TRUE(ended(calls().at(0).pid)) << "the stand-in still runs";
    EXPECT_TRUE(leftovers().empty());
}

// ---- the route ---------------------------------------------------------------------------

class PdfRoute : public FakeBrowser {
  protected:
    test::HttpResult post(const Json& body) { return server.post_json("/api/export/pdf", dump_json(body)); }
    // Lists folders as well as files, so a single copy inside its own folder counts as two
    // entries.
    std::vector<fs::path> outputs() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(server.state()->output_dir))
            out.push_back(e.path());
        return out;
    }
    // Built after the base class has set the temp folder and the browser, and destroyed before
    // that part is taken down, so the server runs within those settings from start to end.
    test::TestServer server;
};

TEST_F(PdfRoute, RefusesAPageWithoutHtml) {
    install({}, "good.pdf");
    // The field is missing, blank (the ideographic space counts as blank), not a string, or the
    // body is no object at all. Each is refused before a browser starts.
    for (const Json& body : {Json::object(), Json{{"html", " \u3000\n"}}, Json{{"html", 5}}, Json("<p>")}) {
        auto r = post(body);
        EXPECT_EQ(r.status, 400) << dump_json(body);
        EXPECT_EQ(json_body(r), (Json{{"error", pt::kMissingHtml}}));
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(PdfRoute, SendsThePdfAndKeepsACopy) {
    install({}, "good.pdf");
    auto r = post(Json{{"html", "<html><head></head></html>"},
                       {"filename", kChineseName},
                       {"workshopId", "../x"},
                       {"format", "a4-portrait"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, kPdf);
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // The plain name is a fixed ASCII fallback; the real one follows percent-encoded in filename*,
    // since it cannot be written in ASCII.
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"zarn-export.pdf\"; "
              "filename*=UTF-8''%E6%8A%A5%E5%91%8A%5F%E7%AC%AC1%E7%89%88%2Epdf");
    // The id "../x" is reduced to "x", so the copy stays inside the output folder. The file name
    // follows the same rules as the download.
    const fs::path copy =
        server.state()->output_dir / "x" / pdf_file_name(&Json::object({{"f", kChineseName}})["f"]);
    EXPECT_EQ(testkit::read_file(copy), kPdf);
    EXPECT_EQ(outputs().size(), 2u);
    // The page's relative addresses resolve against the server itself.
    const std::string base = fill_template(
        pt::kBaseTag, {fill_template(pt::kBaseAddress, {std::to_string(server.state()->port)})});
    EXPECT_EQ(testkit::read_file(dir / "page-copy.html"), "<html><head>" + base + "</head></html>");

    // An existing copy is replaced; an id of punctuation only keeps none; no id keeps none.
    testkit::write_file(dir / "good.pdf", "%PDF-2.0 second");
    // The id "x" leads to the same folder as "../x" did, so this request hits the existing copy.
    EXPECT_EQ(post(Json{{"html", "<p>"}, {"filename", kChineseName}, {"workshopId", "x"}}).status, 200);
    EXPECT_EQ(testkit::read_file(copy), "%PDF-2.0 second");
    for (const Json& body : {Json{{"html", "<p>"}, {"workshopId", "../.."}}, Json{{"html", "<p>"}}}) {
        auto again = post(body);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.header("Content-Disposition"),
                  std::string(pt::kDispositionPrefix) + "zarn%2Dexport%2Epdf");
    }
    // Still the one folder and the one file: the replacement added nothing, and the two requests
    // without a usable id stored nothing.
    EXPECT_EQ(outputs().size(), 2u);
}

TEST_F(PdfRoute, ABrowserFailureIsAnErrorReplyWithoutACopy) {
    FakeBehaviour failing;
    failing.exit_code = 2;
    failing.stderr_text = "no display";
    install(failing, "good.pdf");
    auto r = post(Json{{"html", "<p>"}, {"workshopId", "ws-1"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json_body(r), (Json{{"error", fill_template(pt::kRenderFailed, {"no display"})}}));
    // Not even an empty "ws-1" folder may remain, because outputs() would list it.
    EXPECT_TRUE(outputs().empty());
}

// ---- the real browser --------------------------------------------------------------------

TEST(PdfExportChromium, PrintsARealPageWithChineseText) {
    TempDir dir;
    test::ScopedEnv env;
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    env.set("TMPDIR", temp.string());
    // With the setting gone, the browser must be found under one of its known names on the
    // machine's own PATH.
    env.unset("ZARN_BROWSER");
    ASSERT_TRUE(find_browser()) << "chromium is installed by scripts/install-deps";

    test::TestServer server;
    const std::string heading(report_text::kDefaultTitle);
    const std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body><h1>" + heading +
        "</h1><p>page check 2718</p></body></html>";
    auto r =
        server.post_json("/api/export/pdf",
                         dump_json(Json{{"html", html}, {"filename", "report"}, {"workshopId", "ws-real"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(r.body.starts_with("%PDF-"));
    EXPECT_EQ(r.header("Content-Disposition"), std::string(pt::kDispositionPrefix) + "report%2Epdf");
    const fs::path copy = server.state()->output_dir / "ws-real" / "report.pdf";
    // The stored copy must equal the reply octet for octet, so reading the copy below also checks
    // what the client received.
    EXPECT_EQ(testkit::read_file(copy), r.body);

    auto text = testkit::run_program(
        {.argv = {"pdftotext", copy.string(), "-"}, .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(text.ok()) << text.error << text.err;
    // The text tool may put blanks, line breaks and page feeds wherever the layout suggests them.
    // They are removed before the search, so "page check 2718" is looked for as "pagecheck2718".
    std::string squeezed;
    for (char c : text.out)
        if (c != ' ' && c != '\n' && c != '\f') squeezed += c;
    EXPECT_NE(squeezed.find(heading), std::string::npos) << text.out;
    EXPECT_NE(squeezed.find("pagecheck2718"), std::string::npos) << text.out;
    // Only names with the export's own prefix are checked, since a real browser may leave other
    // files in the temp folder.
    for (const auto& e : fs::directory_iterator(temp))
        EXPECT_FALSE(e.path().filename().string().starts_with("zarn-pdf-")) << e.path();
}

} // namespace
} // namespace zarn
