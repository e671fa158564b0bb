// Certificates made at test time with OpenSSL: a certificate authority of the test's own, and
// certificates it issues for the TLS stub server (127.0.0.1 / localhost) or for signing code.
// Nothing is read from the system's trust store, so a client trusts them only when told to.
//
//   TestCertificateAuthority ca;                       // fresh EC key, self-signed
//   auto tls = ca.issue_server();                      // for StubServerOptions::tls
//   StubHttpServer files({.tls = tls});                // https://127.0.0.1:PORT
//   ca.write_certificate(dir / "ca.pem");              // the file a client is told to trust
//   auto signer = ca.issue_code_signing("ZARN Test Publisher");
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zarn::testkit {

// A certificate with its private key, both PEM text.
struct Credential {
    std::string certificate_pem{};
    std::string key_pem{};
    // Writes both to files (parents made).
    void write(const std::filesystem::path& certificate, const std::filesystem::path& key) const;
};

class TestCertificateAuthority {
  public:
    explicit TestCertificateAuthority(const std::string& common_name = "ZARN Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& certificate_pem() const { return certificate_pem_; }
    void write_certificate(const std::filesystem::path& file) const;

    // For a TLS server on 127.0.0.1 and localhost (or the names given: "IP:..." / "DNS:...").
    Credential issue_server(const std::vector<std::string>& alt_names = {"IP:127.0.0.1", "DNS:localhost"});
    // For Authenticode code signing, with the subject's common name (and organisation when given).
    Credential issue_code_signing(const std::string& common_name, const std::string& organisation = "");

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string certificate_pem_;
};

} // namespace zarn::testkit
