// The web-bundle hot update against a stand-in file server (the bundle over https with the test
// CA): every reason code in its place, archives that try to leave the staging folder, and the
// installed bundle kept and served when the swap fails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/archive_builder.hpp"
#include "support/test_server.hpp"
#include "support/update_rig.hpp"
#include "update/web_bundle.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::Member;
using test::TestServer;
using test::UpdateRig;
using testkit::StubReply;

// Packs the members into a real tar.gz in the rig's folder and returns the bytes, ready to be a
// reply body. The file name is the same on each call, so callers keep the returned string and not
// the path.
std::string archive_bytes(const UpdateRig& rig, const std::vector<Member>& members) {
    const fs::path file = rig.dir / "made.tar.gz";
    test::write_archive(file, members, test::Format::tar_gz);
    return testkit::read_file(file);
}

// Gives a digest in capitals, so that a test can publish a checksum whose letter case differs from
// what hex_digest() gives.
std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for a negative char other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A bundle that passes unpacking: index.html at the root of the archive and one file in a
// sub-folder. The page text is a parameter so that a test can tell which bundle is being served.
std::vector<Member> good_bundle(const std::string& page = "<p>new</p>") {
    return {{"index.html", page}, {"assets/app.js", "console.log(1)"}};
}

// A manifest whose webBundle has these members (and the bundle URL on the https stand-in).
std::string manifest_with(const UpdateRig& rig, Json bundle) {
    // The URL is filled in only when the case gives none, so a blank or plain-http URL stays as
    // written. A bundle that is no object, such as the text "2.2.80", goes through untouched,
    // since adding a key to it would throw.
    if (bundle.is_object() && !bundle.contains("url"))
        bundle["url"] = rig.secure_files.url("/web/bundle.tar.gz");
    // The outer version is the same for all manifests built here, so the answer turns on the
    // webBundle part alone.
    return Json{{"version", "2.2.79"}, {"webBundle", bundle}}.dump();
}

// Sets up the state that a refused update must leave alone. Its version, 2.2.79-web.1, is offered
// by none of the manifests here, so it cannot cause an already_synced answer by itself.
void install_old_bundle(const fs::path& folder) {
    testkit::write_file(folder / "web-dist" / "index.html", "<p>old</p>");
    testkit::write_file(folder / "web-dist" / ".version", "2.2.79-web.1");
}

// One row of the reason table. The arrange step runs once the rig and an empty workshops folder
// exist, and before the old bundle is installed. The expected value is the whole reply, so an
// extra or missing key fails the case too.
struct ReasonCase {
    const char* name;
    std::function<void(UpdateRig&, const fs::path& folder)> arrange;
    Json expected;
};

// Takes any JSON value as the bundle, not just an object, so that malformed webBundle entries can
// be served as well.
StubReply manifest(const UpdateRig& rig, Json bundle) {
    return StubReply::json(manifest_with(rig, std::move(bundle)));
}

// The rows follow the stages of an update: fetching the manifest, parsing it, checking its fields,
// comparing versions, downloading, checksum, writing and unpacking. A row gets through the stages
// before its own, so a reason reported from the wrong stage shows up as a mismatch.
TEST(WebBundle, EachReasonInItsPlace) {
    const Json v3{{"version", "2.2.79-web.3"}};
    auto not_updated = [](const char* reason) { return Json{{"reason", reason}, {"updated", false}}; };
    // The inner lambda holds its own copy of the reply, because it runs later in the loop, when
    // the parameter is long gone.
    auto serve_manifest = [](StubReply r) {
        return [r](UpdateRig& rig, const fs::path&) { rig.files.on("GET", "/zarn/latest.json", r); };
    };
    auto with_bundle = [](Json bundle) {
        return [bundle](UpdateRig& rig, const fs::path&) {
            rig.files.on("GET", "/zarn/latest.json", manifest(rig, bundle));
        };
    };
    // Serves a valid manifest along with the given archive reply, for the failures that come after
    // the version checks.
    auto and_archive = [](Json bundle, StubReply archive) {
        return [bundle, archive](UpdateRig& rig, const fs::path&) {
            rig.files.on("GET", "/zarn/latest.json", manifest(rig, bundle));
            rig.secure_files.on("GET", "/web/bundle.tar.gz", archive);
        };
    };
    // Only ten bytes of this JSON arrive. The answer must be manifest_invalid, whereas a
    // connection closed before any reply counts as manifest_unreachable.
    StubReply cut = StubReply::json(R"({"webBundle":{"version":"2.2.80"}})");
    cut.cut_after = 10;
    // The reply starts well and stops after 100 of 3000 bytes, so it must be reported as
    // download_read_failed and not as download_failed, which is for a bundle that could not be
    // requested at all.
    StubReply cut_archive = StubReply::text(std::string(3000, 'a'), 200, "application/gzip");
    cut_archive.cut_after = 100;

    // Some rows also fix how versions are read. " 2.3.0 " is trimmed and, being above 2.2.79, asks
    // for the full installer, with the trimmed value in the reply. "v2.2.79" counts as met despite
    // its letter, so that row reaches already_bundled. "2.2.78-web.9" is already_bundled as well,
    // since its base version is below the server's.
    const std::vector<ReasonCase> cases = {
        {"manifest answers 500", serve_manifest(StubReply::json("{}", 500)),
         not_updated("manifest_unreachable")},
        {"manifest connection closed", serve_manifest(StubReply::close_at_once()),
         not_updated("manifest_unreachable")},
        {"manifest not JSON", serve_manifest(StubReply::text("<html>")), not_updated("manifest_invalid")},
        {"manifest body cut off", serve_manifest(cut), not_updated("manifest_invalid")},
        {"manifest an array", serve_manifest(StubReply::json("[]")), not_updated("no_web_bundle")},
        {"manifest without webBundle", serve_manifest(StubReply::json(R"({"version":"2.3.0"})")),
         not_updated("no_web_bundle")},
        {"webBundle a text", with_bundle("2.2.80"), not_updated("incomplete_web_bundle")},
        {"version only spaces", with_bundle({{"version", "   "}}), not_updated("incomplete_web_bundle")},
        {"url empty", with_bundle({{"version", "2.2.80"}, {"url", " "}}),
         not_updated("incomplete_web_bundle")},
        {"needs a newer server", with_bundle({{"version", "2.3.1"}, {"minAppVersion", " 2.3.0 "}}),
         Json{{"minAppVersion", "2.3.0"}, {"reason", "requires_full_installer"}, {"updated", false}}},
        {"the server's own version", with_bundle({{"version", "2.2.79"}, {"minAppVersion", "v2.2.79"}}),
         not_updated("already_bundled")},
        {"a web build of an older server", with_bundle({{"version", "2.2.78-web.9"}}),
         not_updated("already_bundled")},
        {"already in place",
         [v3](UpdateRig& rig, const fs::path& folder) {
             rig.files.on("GET", "/zarn/latest.json", manifest(rig, v3));
             // The marker ends in a newline and the manifest's version does not, so the two match
             // only if the marker is trimmed when read.
             testkit::write_file(folder / "web-dist" / ".version", "2.2.79-web.3\n");
         },
         Json{{"reason", "already_synced"}, {"updated", false}, {"webVersion", "2.2.79-web.3"}}},
        {"bundle over plain http",
         [](UpdateRig& rig, const fs::path&) {
             // Nothing is registered for this path on the plain server, so a request to it could
             // fail as well. The reason alone therefore proves little, and the loop below also
             // checks that no request was made.
             rig.files.on(
                 "GET", "/zarn/latest.json",
                 manifest(rig, {{"version", "2.2.80"}, {"url", rig.files.url("/web/bundle.tar.gz")}}));
         },
         not_updated("download_failed")},
        {"bundle redirected to plain http",
         [v3](UpdateRig& rig, const fs::path&) {
             rig.files.on("GET", "/zarn/latest.json", manifest(rig, v3));
             // The redirect's target holds a good bundle, so following the redirect would end in a
             // successful update instead of download_failed.
             rig.files.on("GET", "/web/plain.tar.gz", StubReply::text(archive_bytes(rig, good_bundle())));
             rig.secure_files.on(
                 "GET", "/web/bundle.tar.gz",
                 StubReply::status_only(302).header("Location", rig.files.url("/web/plain.tar.gz")));
         },
         not_updated("download_failed")},
        {"bundle answers 404", and_archive(v3, StubReply::status_only(404)), not_updated("download_failed")},
        {"bundle host refuses",
         with_bundle({{"version", "2.2.80"}, {"url", "https://127.0.0.1:1/web/bundle.tar.gz"}}),
         not_updated("download_failed")},
        {"bundle empty", and_archive(v3, StubReply::text("")), not_updated("download_read_failed")},
        {"bundle cut off", and_archive(v3, cut_archive), not_updated("download_read_failed")},
        {"published checksum differs",
         and_archive({{"version", "2.2.80"}, {"sha256", std::string(64, 'a')}}, StubReply::text("bytes")),
         not_updated("checksum_mismatch")},
        {"archive cannot be written",
         [v3](UpdateRig& rig, const fs::path& folder) {
             rig.files.on("GET", "/zarn/latest.json", manifest(rig, v3));
             rig.secure_files.on("GET", "/web/bundle.tar.gz",
                                 StubReply::text(archive_bytes(rig, good_bundle())));
             // Writing a file below this name makes a folder where the downloaded archive has to
             // be stored, so the archive cannot be written there.
             testkit::write_file(folder / "web-dist-staging.tar.gz" / "blocker", "");
         },
         not_updated("io_write_failed")},
        {"not an archive", and_archive(v3, StubReply::text("plain text")), not_updated("extract_failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each row keeps replies and files of one case from reaching the next.
        UpdateRig rig;
        const fs::path folder = rig.dir / "workshops";
        fs::create_directories(folder);
        c.arrange(rig, folder);
        // The already_synced row brings its own marker, 2.2.79-web.3. Installing the old bundle
        // over it would reset the marker to web.1, and the update would go on to download.
        const bool synced_case = c.expected.value("reason", "") == "already_synced";
        if (!synced_case) install_old_bundle(folder);
        EXPECT_EQ(sync_web_bundle_blocking(folder), c.expected);
        if (!synced_case) {
            // Page and marker are both compared, since a half-finished swap could change one and
            // leave the other.
            EXPECT_EQ(testkit::read_file(folder / "web-dist" / "index.html"), "<p>old</p>");
            EXPECT_EQ(testkit::read_file(folder / "web-dist" / ".version"), "2.2.79-web.1");
        }
        // Only the staging folder is checked here. The archive's name is left out because one row
        // puts a folder there itself.
        EXPECT_FALSE(fs::exists(folder / "web-dist-staging"));
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (std::string_view(c.name) == "bundle over plain http") {
            EXPECT_EQ(rig.files.requests_to("/web/bundle.tar.gz").size(), 0u);
        }
    }
}

// An archive is refused as a whole: three of these have a good index.html at the root, and still
// nothing of them may be installed.
TEST(WebBundle, ArchivesThatLeaveTheStagingFolderAreRefused) {
    // The first archive stays inside the staging folder but has no index.html at its root. In the
    // last one the order matters: "up" is first made a link to the parent folder, and
    // "up/escaped.txt" would then be written through it, outside the staging folder.
    const std::vector<std::pair<const char*, std::vector<Member>>> archives = {
        {"files in a sub-folder", {{"dist/index.html", "<p>x</p>"}}},
        {"a parent member", {{"index.html", "<p>x</p>"}, {"../escaped.txt", "out"}}},
        {"an absolute member", {{"index.html", "<p>x</p>"}, {"/tmp/zarn-web-escaped.txt", "out"}}},
        {"a link out",
         {{"index.html", "<p>x</p>"}, {"up", "", Member::symlink, ".."}, {"up/escaped.txt", "out"}}},
    };
    for (const auto& [name, members] : archives) {
        SCOPED_TRACE(name);
        UpdateRig rig;
        const fs::path folder = rig.dir / "workshops";
        install_old_bundle(folder);
        // No sha256 is published, so there is no checksum to compare and the archive reaches
        // unpacking.
        rig.files.on("GET", "/zarn/latest.json", manifest(rig, {{"version", "2.2.80"}}));
        rig.secure_files.on("GET", "/web/bundle.tar.gz", StubReply::text(archive_bytes(rig, members)));
        EXPECT_EQ(sync_web_bundle_blocking(folder), (Json{{"reason", "extract_failed"}, {"updated", false}}));
        EXPECT_EQ(testkit::read_file(folder / "web-dist" / "index.html"), "<p>old</p>");
        // Both "../escaped.txt" and "up/escaped.txt" would land here, one level above
        // web-dist-staging.
        EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
        EXPECT_FALSE(fs::exists("/tmp/zarn-web-escaped.txt"));
        EXPECT_FALSE(fs::exists(folder / "web-dist-staging"));
        EXPECT_FALSE(fs::exists(folder / "web-dist-staging.tar.gz"));
    }
}

// Going over a limit gives the same extract_failed reply as a broken archive. Which limit was hit
// appears only in the console line, so that is checked too.
TEST(WebBundle, BundlesBeyondTheLimitsAreRefusedAndTheInstalledOneStays) {
    std::vector<Member> many = good_bundle();
    // Twenty files on top of the two from good_bundle make 22 members, against a limit of 8.
    for (int i = 0; i < 20; ++i) many.push_back({"assets/" + std::to_string(i) + ".js", "1"});
    struct Case {
        const char* name;
        std::vector<Member> members;
        const char* setting;
        // Kept as text because it serves twice: as the value of the environment setting and as the
        // number expected in the console message.
        const char* limit;
        std::string_view text;
        bool through_route; // else as the start-up task runs it
    };
    // The zeros unpack to 4 << 20 = 4194304 bytes, four times the limit of 1048576, yet they
    // compress to a small archive. The limit therefore has to be applied to the unpacked bytes,
    // not to the size of the download.
    const std::vector<Case> cases = {
        {"a run of zeros past the bytes",
         {{"index.html", "<p>bomb</p>"}, {"assets/zeros.bin", std::string(4 << 20, '\0')}},
         "ZARN_UNPACK_WEB_BUNDLE_MAX_BYTES",
         "1048576",
         kUnpackTooLarge,
         true},
        {"the same at start-up",
         {{"index.html", "<p>bomb</p>"}, {"assets/zeros.bin", std::string(4 << 20, '\0')}},
         "ZARN_UNPACK_WEB_BUNDLE_MAX_BYTES",
         "1048576",
         kUnpackTooLarge,
         false},
        {"more members than allowed", many, "ZARN_UNPACK_WEB_BUNDLE_MAX_MEMBERS", "8", kUnpackTooManyMembers,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        rig.env.set(c.setting, c.limit);
        // Built after the setting is in place. Being declared after the rig, the server is also
        // destroyed before it.
        TestServer server;
        // The update works on the folder the server serves from, so a request for "/" shows what a
        // user would get afterwards.
        const fs::path folder = server.state()->workshops_dir;
        install_old_bundle(folder);
        rig.files.on("GET", "/zarn/latest.json", manifest(rig, {{"version", "2.2.80"}}));
        rig.secure_files.on("GET", "/web/bundle.tar.gz", StubReply::text(archive_bytes(rig, c.members)));

        // The reason for a refusal is written to stderr, while the success message further down is
        // read from stdout.
        testing::internal::CaptureStderr();
        Json result;
        if (c.through_route) {
            auto r = server.post_json("/api/update/web-sync", "{}");
            ASSERT_EQ(r.status, 200) << r.body;
            result = Json::parse(r.body);
        } else {
            result = sync_web_bundle_blocking(folder);
        }
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, (Json{{"reason", "extract_failed"}, {"updated", false}}));
        EXPECT_NE(console.find("[web-hot-update] 前端热更新包解压失败: " + fill_template(c.text, {c.limit})),
                  std::string::npos)
            << console;
        EXPECT_EQ(server.get("/").body, "<p>old</p>");
        EXPECT_EQ(testkit::read_file(folder / "web-dist" / ".version"), "2.2.79-web.1");
        // The old bundle has no assets folder, so finding one would mean that members of the
        // refused archive got into the installed bundle.
        EXPECT_FALSE(fs::exists(folder / "web-dist" / "assets"));
        EXPECT_FALSE(fs::exists(folder / "web-dist-staging"));
        EXPECT_FALSE(fs::exists(folder / "web-dist-staging.tar.gz"));
    }
}

// Three updates run in turn on one server: a successful swap, the same version again, and a swap
// that fails. Each step builds on the state left by the one before, so their order cannot be
// changed.
TEST(WebBundle, SwapThroughTheRouteAndServed) {
    UpdateRig rig;
    TestServer server;
    const fs::path folder = server.state()->workshops_dir;
    install_old_bundle(folder);
    const std::string bytes = archive_bytes(rig, good_bundle());
    Sha256 digest;
    digest.update(bytes);
    // The version has spaces around it and the digest is in capitals. The update must trim the
    // first and ignore letter case in the second, or it would end in a wrong marker or in
    // checksum_mismatch.
    rig.files.on("GET", "/zarn/latest.json",
                 manifest(rig, {{"version", " 2.2.79-web.4 "}, {"sha256", upper(digest.hex_digest())}}));
    rig.secure_files.on("GET", "/web/bundle.tar.gz", StubReply::text(bytes, 200, "application/gzip"));
    // Asking for the page before the update means the later request also proves that a running
    // server picks up the new bundle without a restart.
    EXPECT_EQ(server.get("/").body, "<p>old</p>");

    testing::internal::CaptureStdout();
    auto r = server.post_json("/api/update/web-sync", R"({"ignored":true})");
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body), (Json{{"updated", true}, {"webVersion", "2.2.79-web.4"}}));
    EXPECT_NE(console.find("[web-hot-update] 前端热更新已就绪: 2.2.79-web.4\n"), std::string::npos)
        << console;
    EXPECT_EQ(testkit::read_file(folder / "web-dist" / ".version"), "2.2.79-web.4");
    EXPECT_EQ(server.get("/").body, "<p>new</p>");
    EXPECT_EQ(server.get("/assets/app.js").body, "console.log(1)");
    // An exchange leaves the old bundle at the staging name, so this also shows that it was
    // cleared away after the swap.
    EXPECT_FALSE(fs::exists(folder / "web-dist-staging"));
    EXPECT_FALSE(fs::exists(folder / "web-dist-staging.tar.gz"));
    auto asked = rig.files.requests_to("/zarn/latest.json").at(0);
    // This has to stop the test on failure, because the number is read from the third character on
    // and stoll throws if there is none.
    ASSERT_TRUE(asked.query.starts_with("t="));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The query carries the time of the request in whole seconds. Five seconds of difference are
    // allowed for the update that ran in between.
    EXPECT_LE(std::abs(std::stoll(asked.query.substr(2)) - now), 5);
    EXPECT_EQ(asked.header("user-agent"), "ZARN/2.2.79");

    // The same again: already synced.
    r = server.post_json("/api/update/web-sync", "{}");
    // Relies on the marker written by the first swap. The manifest still offers the version with
    // spaces around it, so it is the trimmed text that must match.
    EXPECT_EQ(Json::parse(r.body)["reason"], "already_synced");

    // A failed swap leaves the installed bundle in place and served.
    rig.files.on("GET", "/zarn/latest.json", manifest(rig, {{"version", "2.2.80"}}));
    rig.secure_files.on("GET", "/web/bundle.tar.gz",
                        StubReply::text(archive_bytes(rig, good_bundle("<p>newer</p>"))));
    // Starts from a copy of the rig's tuning, so only the swap step is replaced and the other
    // settings stay as they were.
    UpdateTuning t = rig.tuning();
    // Reports a busy folder without touching either path. What is tested is how the update handles
    // that error: it keeps the live bundle and removes the staged one.
    t.bundle_swap = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    };
    rig.tune(t);
    r = server.post_json("/api/update/web-sync", "{}");
    EXPECT_EQ(Json::parse(r.body), (Json{{"reason", "swap_failed"}, {"updated", false}}));
    EXPECT_EQ(server.get("/").body, "<p>new</p>");
    EXPECT_EQ(testkit::read_file(folder / "web-dist" / ".version"), "2.2.79-web.4");
    EXPECT_FALSE(fs::exists(folder / "web-dist-staging"));
}

// The function returns an error code, so EXPECT_FALSE means that the swap succeeded and
// EXPECT_TRUE that it failed.
TEST(WebBundle, SwapKeepsOneOfTheTwoWhole) {
    testkit::TempDir dir;
    testkit::write_file(dir / "staged" / "index.html", "new");
    // No bundle yet: a plain rename.
    EXPECT_FALSE(swap_in_web_bundle(dir / "staged", dir / "live"));
    EXPECT_EQ(dir.read("live/index.html"), "new");
    // An installed bundle is exchanged, so the old one is left at the staging name.
    testkit::write_file(dir / "staged" / "index.html", "newer");
    EXPECT_FALSE(swap_in_web_bundle(dir / "staged", dir / "live"));
    EXPECT_EQ(dir.read("live/index.html"), "newer");
    // Both names still exist after an exchange, which is why the caller has to remove what is left
    // at the staging name.
    EXPECT_EQ(dir.read("staged/index.html"), "new");
    // Nothing staged: the installed bundle stays.
    fs::remove_all(dir / "staged");
    EXPECT_TRUE(swap_in_web_bundle(dir / "staged", dir / "live"));
    EXPECT_EQ(dir.read("live/index.html"), "newer");
}

} // namespace
} // namespace zarn
