/*
 * Accepts an installer only when osslsigncode verifies its signature and the signer's common name
 * equals the expected publisher. Both osslsigncode runs read the installer through one symbolic
 * link in a private folder, which also receives the extracted signature. OpenSSL then reads the
 * signer from that extracted file. The first failing step ends the check with its reason, and the
 * folder is removed on every return.
 */
#include "update/installer_signature.hpp"

#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// A folder of our own under the temporary folder, removed with what it holds.
class PrivateFolder {
  public:
    // mkdtemp fills in the X characters in place and creates the folder for its owner only. On
    // failure `path_` stays empty, which the caller must test before using it.
    PrivateFolder() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "zarn-signature-XXXXXX").string();
        if (ec) pattern = "/tmp/zarn-signature-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the installer behind
    // the link survives.
    ~PrivateFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string last_line(const std::string& text) {
    std::string tail = stderr_tail(text, 1);
    return std::string(trim(tail));
}

std::expected<std::string, std::string> run_osslsigncode(std::vector<std::string> args,
                                                         std::chrono::milliseconds limit) {
    SpawnOptions o;
    o.program = "osslsigncode";
    o.args = std::move(args);
    o.stdout_mode = Stdio::pipe;
    o.stderr_mode = Stdio::pipe;
    o.group = ProcessGroup::own_group;
    auto ran = run_process(o, {}, limit);
    if (!ran) return std::unexpected("osslsigncode: " + ran.error());
    if (ran->timed_out) return std::unexpected(std::string("osslsigncode took too long"));
    if (!ran->status.success()) {
        // The reason is the last line of stderr, then of stdout, and only when both are empty the
        // exit status.
        std::string why = last_line(ran->stderr_text);
        if (why.empty()) why = last_line(ran->stdout_text);
        return std::unexpected(why.empty() ? exit_status_text(ran->status.code, ran->status.signal) : why);
    }
    return std::move(ran->stdout_text);
}

// The common name of the signature's signer: exactly one CN in the certificate's subject.
std::expected<std::string, std::string> signer_common_name(const fs::path& pem_file) {
    BIO* bio = BIO_new_file(pem_file.c_str(), "r");
    if (!bio) return std::unexpected(std::string("the signature cannot be read"));
    PKCS7* p7 = PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!p7) return std::unexpected(std::string("the signature cannot be read"));
    // The error is the starting value; it stands when there is no signer, when the subject has no
    // CN or several, or when the text cannot be converted.
    std::expected<std::string, std::string> out =
        std::unexpected(std::string("the signature names no signer"));
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    if (signers && sk_X509_num(signers) >= 1) {
        X509_NAME* subject = X509_get_subject_name(sk_X509_value(signers, 0));
        int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        // The second search continues after `at`, so a negative result proves the first CN is the
        // only one.
        if (at >= 0 && X509_NAME_get_index_by_NID(subject, NID_commonName, at) < 0) {
            unsigned char* utf8 = nullptr;
            int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
            // Built from the length, not up to a NUL, so a name with an embedded NUL keeps its
            // tail and cannot equal a shorter publisher name.
            if (n >= 0) out = std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
            OPENSSL_free(utf8);
        }
    }
    // Only the stack is freed here: its certificates belong to `p7`, so they are released with it
    // and must not be used afterwards.
    sk_X509_free(signers);
    PKCS7_free(p7);
    return out;
}

} // namespace

std::expected<void, std::string> verify_installer_signature(const fs::path& installer,
                                                            const SignatureCheck& check) {
    PrivateFolder folder;
    if (folder.path().empty()) return std::unexpected(std::string("no private temporary folder"));
    std::error_code ec;
    // A relative link target is resolved from the link's own folder, so "setup.sh" would point
    // into the private folder instead of the working directory.
    const fs::path target = fs::absolute(installer, ec);
    const fs::path link = folder.path() / "installer.ps1";
    // The comma expression creates the link only if the absolute path was found, then tests the
    // same `ec` again.
    if (ec || (fs::create_symlink(target, link, ec), ec))
        return std::unexpected("cannot link the installer: " + ec.message());

    std::vector<std::string> verify = {"verify"};
    if (check.ca_file) {
        verify.emplace_back("-CAfile");
        verify.push_back(check.ca_file->string());
    }
    verify.emplace_back("-in");
    verify.push_back(link.string());
    // The limit applies to each run, so with the default 60 seconds the two runs together may take
    // about 120.
    if (auto verified = run_osslsigncode(verify, check.time_limit); !verified)
        return std::unexpected(verified.error());

    const fs::path pem = folder.path() / "signature.pem";
    auto extracted = run_osslsigncode(
        {"extract-signature", "-pem", "-in", link.string(), "-out", pem.string()}, check.time_limit);
    if (!extracted) return std::unexpected(extracted.error());
    auto signer = signer_common_name(pem);
    if (!signer) return std::unexpected(signer.error());
    // The comparison is exact, including case and spaces.
    if (*signer != check.publisher)
        return std::unexpected("signed by \"" + *signer + "\", not by \"" + check.publisher + "\"");
    return {};
}

} // namespace zarn
