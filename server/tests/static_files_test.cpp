// The static web UI over real HTTP, on fixture trees.
#include <gtest/gtest.h>

#include "http/static_files.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

using test::TestServer;

// Asks a test server for files and compares status, body and headers with what lies on disk. SetUp
// gives each test the same dist and public folders below the server's root, and hot_bundle adds a
// newer bundle among the workshops. The short contents, such as <dist>, <public> and <hot>, tell
// which folder an answer came from. Tests change the tree between requests, so the server has to
// judge the files anew and not remember an earlier answer.
class StaticFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = server_.root();
        write("dist/index.html", "<dist>");
        write("dist/assets/index-abc.js", "js");
        write("dist/assets/logo.png", "png");
        write("dist/academy-audio/intro.mp3", "mp3");
        write("dist/favicon.ico", "ico");
        // With 1000 bytes the last offset is 999, which the range table counts on.
        write("dist/file-1000.bin", std::string(1000, 'x'));
        write("dist/data.JSON", "{}");
        write("dist/.hidden", "h");
        write("public/only-public.css", "css");
        // The same name as in dist, to show which folder wins and when this one steps in.
        write("public/index.html", "<public>");
        // A folder with the name of a script: it exists, but must be answered as a missing asset.
        std::filesystem::create_directories(root_ / "dist" / "folder.js");
    }
    void write(const std::string& rel, const std::string& content) {
        testkit::write_file(root_ / rel, content);
    }
    // Holds an index and one script on purpose; other names have to come from dist. The version
    // text is written as given, blanks and line ends included.
    void hot_bundle(const std::string& version) {
        write("data/workshops/web-dist/index.html", "<hot>");
        write("data/workshops/web-dist/assets/index-abc.js", "hot js");
        write("data/workshops/web-dist/.version", version);
    }
    TestServer server_;
    std::filesystem::path root_;
};

TEST_F(StaticFiles, FilesTypesAndCacheRules) {
    struct Case {
        const char* target;
        int status;
        const char* type;
        const char* cache; // nullptr: no Cache-Control header at all
        const char* body;
    };
    // The hashed script may be cached for a year (365 * 86400 = 31536000 seconds), other files in
    // the asset folders for a day. Two dots are refused anywhere in the target, even inside a name
    // as in a..b.js. Dots written as %2e are not refused; they just match no file and end in the
    // fallback.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "no-cache", "<dist>"},
        {"/index.html", 200, "text/html; charset=utf-8", "no-cache", "<dist>"},
        {"/assets/index-abc.js", 200, "application/javascript; charset=utf-8",
         "public, max-age=31536000, immutable", "js"},
        {"/assets/logo.png", 200, "image/png", "public, max-age=86400", "png"},
        {"/academy-audio/intro.mp3", 200, "audio/mpeg", "public, max-age=86400", "mp3"},
        {"/favicon.ico", 200, "image/x-icon", "no-cache", "ico"},
        {"/data.JSON", 200, "application/json; charset=utf-8", "no-cache", "{}"},
        {"/.hidden", 200, "application/octet-stream", "no-cache", "h"},
        {"///favicon.ico?v=3", 200, "image/x-icon", "no-cache", "ico"},
        {"/only-public.css", 200, "text/css; charset=utf-8", "no-cache", "css"},
        // Misses: assets by suffix (case-insensitive) get 404, routes get index.html from dist.
        {"/assets/missing.js", 404, "text/plain; charset=utf-8", nullptr, "Asset Not Found"},
        {"/assets/MISSING.JS", 404, "text/plain; charset=utf-8", nullptr, "Asset Not Found"},
        {"/folder.js", 404, "text/plain; charset=utf-8", nullptr, "Asset Not Found"},
        {"/assets/missing.map", 200, "text/html; charset=utf-8", nullptr, "<dist>"},
        {"/workshops/ws-1", 200, "text/html; charset=utf-8", nullptr, "<dist>"},
        {"/api/no-such-route", 200, "text/html; charset=utf-8", nullptr, "<dist>"},
        // Never outside the folders.
        {"/a..b.js", 400, nullptr, nullptr, ""},
        {"/../secret", 400, nullptr, nullptr, ""},
        {"/assets/..%2f..%2fsecret", 400, nullptr, nullptr, ""},
        {"/C:/Windows/win.ini", 400, nullptr, nullptr, ""},
        {"/%5C..%5Csecret", 400, nullptr, nullptr, ""},
        {"/\\secret", 400, nullptr, nullptr, ""},
        {"/%2e%2e/%2e%2e/etc/passwd", 200, "text/html; charset=utf-8", nullptr, "<dist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = server_.get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // A missing header reads as "none", so a nullptr in the table demands that the header is
        // absent.
        EXPECT_EQ(r.header("Content-Type").value_or("none"), c.type ? c.type : "none");
        EXPECT_EQ(r.header("Cache-Control").value_or("none"), c.cache ? c.cache : "none");
        // Status 200 alone does not tell a file from the fallback; the cache rule does, and the
        // two headers below are expected of files.
        if (c.status == 200 && c.cache) {
            EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        }
    }
    // The application fallback carries only its content type (and the length).
    auto fallback = server_.get("/workshops/ws-1");
    EXPECT_EQ(fallback.headers.size(), 2u);
}

TEST_F(StaticFiles, ByteRanges) {
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        std::size_t length;
    };
    // Both ends are included, so 0-99 is 100 bytes. An end past the file is cut to 999, and a
    // start past it (1000) drops the range and gives the whole file with 200. A missing start
    // counts as 0, which makes -100 the 101 bytes 0-100. A list of ranges gives the whole file as
    // a single 206.
    const Case cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", 100},
        {"bytes=900-", 206, "bytes 900-999/1000", 100},
        {"bytes=0-5000", 206, "bytes 0-999/1000", 1000},
        {"bytes=1000-1100", 200, nullptr, 1000},
        {"bytes=-100", 206, "bytes 0-100/1000", 101},
        {"bytes= 5 - 9 ", 206, "bytes 5-9/1000", 5},
        {"bytes=+5-+9", 206, "bytes 5-9/1000", 5},
        {"bytes=0-1,5-9", 206, "bytes 0-999/1000", 1000},
        {"bytes=9-5", 200, nullptr, 1000},
        {"items=0-99", 200, nullptr, 1000},
        {"bytes=100", 200, nullptr, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = server_.request("GET", "/file-1000.bin", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range").value_or("none"), c.content_range ? c.content_range : "none");
        EXPECT_EQ(r.body.size(), c.length);
        EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    }
    EXPECT_EQ(parse_byte_range("bytes=0-", 0), std::nullopt); // nothing to give of an empty file
    // The literal is split because a \x escape takes every hex digit after it: joined, "\x010"
    // would be the single character 0x10.
    EXPECT_EQ(parse_byte_range("bytes=\x01"
                               "0-1",
                               10),
              std::nullopt);
}

TEST_F(StaticFiles, HotBundleAdmittedByVersion) {
    struct Case {
        const char* version;
        bool admitted;
    };
    // The bundle must be newer than 2.2.79. A -web.N suffix counts as newer than the plain version
    // but does not lift 2.2.78 above it. Blanks around the version are ignored, and a suffix that
    // is not of that form is refused.
    const Case cases[] = {
        {"2.2.79-web.4", true},  {"2.2.80", true}, {" 2.3.0\n", true}, {"2.2.79", false},
        {"2.2.78-web.9", false}, {"", false},      {" \n", false},     {"2.2.79-webx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        hot_bundle(c.version);
        EXPECT_EQ(server_.get("/").body, c.admitted ? "<hot>" : "<dist>");
        EXPECT_EQ(server_.get("/assets/index-abc.js").body, c.admitted ? "hot js" : "js");
        // The fallback page must come from the same bundle as the scripts, or an old page would
        // ask for new files.
        EXPECT_EQ(server_.get("/workshops/x").body, c.admitted ? "<hot>" : "<dist>");
        // Files the hot bundle lacks still come from dist.
        EXPECT_EQ(server_.get("/favicon.ico").body, "ico");
    }
    // The bundle's index and script are still there; without a version file they do not count.
    std::filesystem::remove(root_ / "data/workshops/web-dist/.version");
    EXPECT_EQ(server_.get("/").body, "<dist>");
}

TEST_F(StaticFiles, NoBuildAnswers404) {
    std::filesystem::remove(root_ / "dist" / "index.html");
    // public's index.html is served as a file, never as the fallback.
    EXPECT_EQ(server_.get("/").body, "<public>");
    // The folders are no longer equal here: public still has an index.html, yet a route gets 404.
    auto r = server_.get("/workshops/ws-1");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Not Found (请先运行 npm run build)");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // With both index files gone, "/" has nothing left to serve either.
    std::filesystem::remove(root_ / "public" / "index.html");
    EXPECT_EQ(server_.get("/").status, 404);
}

TEST_F(StaticFiles, HeadAnswersTheHeadersOnly) {
    auto r = server_.request("HEAD", "/assets/logo.png");
    EXPECT_EQ(r.status, 200);
    // The length of the "png" content that a GET would send, although no body follows.
    EXPECT_EQ(r.header("Content-Length"), "3");
    EXPECT_EQ(r.header("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(r.body, "");
}

TEST_F(StaticFiles, LinksOutOfTheirFolderAreNeverFollowed) {
    namespace fs = std::filesystem;
    // The folder lies beside dist and public, inside the server's root, so staying below the root
    // is not enough.
    write("outside/secret.js", "secret js");
    write("outside/secret.txt", "secret text");
    write("outside/index.html", "<outside>");
    // Links to files and to a folder, with full and relative targets, from both dist and public.
    // Their own paths look harmless; only the resolved path shows that they lead out.
    fs::create_symlink(root_ / "outside" / "secret.js", root_ / "dist" / "leak.js");
    fs::create_symlink("../outside/secret.txt", root_ / "dist" / "leak.txt");
    fs::create_symlink(root_ / "outside", root_ / "dist" / "linked-dir");
    fs::create_symlink(root_ / "outside" / "secret.js", root_ / "public" / "leak.css");
    // A link that stays inside the bundle is an ordinary file of it.
    fs::create_symlink("assets/index-abc.js", root_ / "dist" / "alias.js");
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // A refused link is treated like a missing file, so the suffix decides the answer: scripts and
    // styles get 404, the rest get dist's index page. None may show the outside text.
    const Case cases[] = {
        {"/leak.js", 404, "Asset Not Found"},
        {"/leak.txt", 200, "<dist>"}, // a miss that is no asset: the application fallback
        {"/linked-dir/secret.js", 404, "Asset Not Found"},
        {"/linked-dir/index.html", 200, "<dist>"},
        {"/leak.css", 404, "Asset Not Found"},
        {"/alias.js", 200, "js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = server_.get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }

    // A hot bundle whose index.html leads out is not admitted.
    hot_bundle("2.2.80");
    // The plain file has to go first, as create_symlink fails on a name that exists.
    fs::remove(root_ / "data/workshops/web-dist/index.html");
    fs::create_symlink(root_ / "outside" / "index.html", root_ / "data/workshops/web-dist/index.html");
    EXPECT_EQ(server_.get("/").body, "<dist>");
    // The script is an ordinary file of the hot bundle, but the bundle is refused as a whole, so
    // dist's copy is served.
    EXPECT_EQ(server_.get("/assets/index-abc.js").body, "js");

    // Nor is dist's own index.html taken from elsewhere, as a file or as the fallback.
    fs::remove(root_ / "dist" / "index.html");
    fs::create_symlink(root_ / "outside" / "index.html", root_ / "dist" / "index.html");
    // The linked index counts as missing: "/" moves on to public, while a route, whose fallback
    // comes from dist alone, gets 404.
    EXPECT_EQ(server_.get("/").body, "<public>");
    EXPECT_EQ(server_.get("/workshops/ws-1").status, 404);

    // The bundle folder itself may be a link: what counts is leaving it.
    fs::rename(root_ / "dist", root_ / "installed-dist");
    // The name dist now leads to the renamed folder. Files must be measured against the resolved
    // bundle folder, or each of them would seem to lie outside.
    fs::create_symlink(root_ / "installed-dist", root_ / "dist");
    EXPECT_EQ(server_.get("/favicon.ico").body, "ico");
    // The link inside still leads out of the moved folder and stays refused.
    EXPECT_EQ(server_.get("/leak.js").status, 404);
}

} // namespace
} // namespace zarn
