#pragma once
// What the tests of the image service and its python set-up stand on: a base folder with the
// service script, a folder of fake programs that is the whole PATH (so no python, curl or tar of
// the machine is ever run), APPDATA in the rig's own folder (the per-user image-venv and
// python-runtime), short waits, and a sweep pattern of the rig's own (the script's full path),
// so that tests running side by side never stop each other's services.
//
//   LcmRig rig;
//   rig.install_python("python3.12", "3.12", {{"FAKE_PY_IMPORTS", "main"}});
//   auto built = provision_image_venv(rig.env_dir(), rig.progress_sink());
//   auto calls = rig.calls();
//
// The destructor stops whatever service the test left running.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_program.hpp"
#include "image/python_env.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace zarn::test {

using PyEnv = std::map<std::string, std::string>;

class LcmRig {
  public:
    LcmRig();
    ~LcmRig();

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path base() const { return dir() / "base"; }
    std::filesystem::path bin() const { return dir() / "bin"; }
    std::filesystem::path log() const { return dir() / "calls.jsonl"; }
    std::filesystem::path appdata() const { return dir() / "appdata"; }
    std::filesystem::path env_dir() const { return appdata() / "ZARN" / "image-venv"; }
    std::filesystem::path runtime_dir() const { return appdata() / "ZARN" / "python-runtime"; }
    std::filesystem::path script() const;
    // Where the fake curl finds the files it "downloads", by the URL's last segment.
    std::filesystem::path downloads() const { return dir() / "downloads"; }
    ScopedEnv& env() { return env_; }
    // Health checks after a launch before it gives up (30 by default).
    void set_launch_attempts(int attempts) const;

    // The behaviour of a fake python answering the version probe with `version` ("" for none).
    testkit::FakeBehaviour python(const std::string& version, const PyEnv& py = {}) const;
    // The same, also answering GET /health with `health` (a JSON body) and `status` when run as
    // the service; its import probe passes unless `py` says otherwise.
    testkit::FakeBehaviour service_python(const std::string& version, const std::string& health,
                                          const PyEnv& py = {}, int status = 200);
    // Installs `b` at `program`: a bare name goes into bin, a path stays as it is.
    std::filesystem::path install(const std::filesystem::path& program,
                                  const testkit::FakeBehaviour& b) const;
    std::filesystem::path install_python(const std::filesystem::path& program, const std::string& version,
                                         const PyEnv& py = {}) const;
    // curl, tar or nvidia-smi of the fake kinds in bin.
    std::filesystem::path install_tool(const std::string& kind, const PyEnv& env = {},
                                       std::optional<int> exit_code = {}) const;
    // The standalone archive (any bytes) under the default download's file name, for the fake curl.
    std::filesystem::path provide_archive(const std::string& bytes) const;

    // Every progress text a set-up reported to progress_sink().
    SetupProgress progress_sink();
    const std::vector<std::string>& progress() const { return progress_; }

    std::vector<testkit::FakeCall> calls() const { return testkit::read_fake_log(log()); }
    // The calls of the program at `path`.
    std::vector<testkit::FakeCall> calls_of(const std::filesystem::path& path) const;

  private:
    testkit::TempDir dir_{"zarn-lcm"};
    ScopedEnv env_;
    std::vector<std::string> progress_;
    int routes_ = 0;
};

// The default archive's file name as its URL writes it (the "+" escaped).
std::string standalone_asset_file();

} // namespace zarn::test
