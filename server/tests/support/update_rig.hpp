#pragma once
// What the self-update tests stand on: the maker's file server and the code host as stub servers
// (the file server's https twin with a test CA for the web bundle), a home folder and a temporary
// folder of the rig's own, no proxies inherited, short time limits, and the download record back
// at idle. Everything is put back when the rig goes.
//
//   UpdateRig rig;
//   rig.files.on("GET", "/zarn/latest.json", StubReply::json(R"({"version":"2.3.0"})"));
//   auto info = check_for_update_blocking();
#include <filesystem>
#include <string>

#include "stub_http_server.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"
#include "update/update_sources.hpp"

namespace zarn::test {

class UpdateRig {
  public:
    UpdateRig();
    ~UpdateRig();
    UpdateRig(const UpdateRig&) = delete;
    UpdateRig& operator=(const UpdateRig&) = delete;

    testkit::TempDir dir{"zarn-update"};
    testkit::TestCertificateAuthority ca{};
    testkit::StubHttpServer files{};      // ZARN_FILE_SERVER_URL
    testkit::StubHttpServer code_host{};  // ZARN_RELEASE_API_URL
    testkit::StubHttpServer secure_files; // https, trusted through the tuning's CA file
    ScopedEnv env{};

    std::filesystem::path home() const { return dir / "home"; }
    std::filesystem::path downloads() const { return home() / "Downloads"; }
    std::filesystem::path temp() const { return dir / "tmp"; }
    std::filesystem::path ca_file() const { return dir / "ca.pem"; }
    // The tuning the rig set; change it with tune().
    UpdateTuning tuning() const { return update_tuning(); }
    void tune(const UpdateTuning& t) { set_update_tuning(t); }
};

// "/repos/zarn-korv/zarn/releases/latest", where the rig's code host answers.
inline constexpr const char* kReleasePath = "/repos/zarn-korv/zarn/releases/latest";

} // namespace zarn::test
