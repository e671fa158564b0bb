/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. The constructor
 * makes a P-256 key and a self-signed authority certificate; the issue functions then make a fresh
 * key and certificate and sign it with the authority's key. Each certificate goes through the same
 * order: common fields, extensions for its purpose, signature, PEM. An OpenSSL failure that is
 * checked ends in a runtime_error from fail.
 */
#include "test_certificates.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "temp_dir.hpp"

namespace zarn::testkit {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test certificates: " + what);
}

// Lets unique_ptr release the key with OpenSSL's own function, also when fail throws halfway
// through.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation failed");
    return key;
}

// Takes over the BIO and frees it. The pointer from BIO_get_mem_data refers to the BIO's own
// memory, so the bytes are copied out first.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!PEM_write_bio_X509(bio, x)) fail("PEM_write_bio_X509 failed");
    return bio_text(bio);
}

std::string pem_of(EVP_PKEY* k) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr))
        fail("PEM_write_bio_PrivateKey failed");
    return bio_text(bio);
}

void add_name(X509_NAME* name, const char* field, const std::string& value) {
    // An empty value adds no entry, which is how a certificate comes to have no organisation.
    if (value.empty()) return;
    if (!X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0))
        fail(std::string("bad name field ") + field);
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid:always" are computed from the subject and issuer
    // certificates, so the context must name both.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("bad extension " + value);
    // The certificate stores its own copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` with the subject's fields; self-signed when `issuer` is null.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, const std::string& organisation,
                      X509* issuer) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means version 3, the version that may carry extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial encodes as a positive integer in at most 16 bytes, with no
    // extra sign byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past tolerates a clock that runs slightly behind; the end is 30 days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    add_name(subject, "O", organisation);
    add_name(subject, "CN", common_name);
    // A self-signed certificate copies its own subject as issuer, so the subject has to be filled
    // in before this point.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // This one goes first: when the certificate signs itself, the authority identifier below is
    // taken from the subject identifier added here. The hash is over the public key, which must
    // therefore already be set.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    return cert;
}

// The signature covers the fields and extensions, so this comes after the last add_extension; a
// later change would invalidate it.
void sign(X509* cert, EVP_PKEY* key) {
    if (!X509_sign(cert, key, EVP_sha256())) fail("X509_sign failed");
}

} // namespace

void Credential::write(const std::filesystem::path& certificate, const std::filesystem::path& key) const {
    write_file(certificate, certificate_pem);
    write_file(key, key_pem);
}

struct TestCertificateAuthority::Impl {
    Key key;
    Cert cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name)
    : impl_(std::make_unique<Impl>()) {
    impl_->key = new_key();
    impl_->cert = make_certificate(impl_->key.get(), common_name, "ZARN Tests", nullptr);
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(impl_->cert.get(), impl_->key.get());
    certificate_pem_ = pem_of(impl_->cert.get());
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
TestCertificateAuthority::~TestCertificateAuthority() = default;

void TestCertificateAuthority::write_certificate(const std::filesystem::path& file) const {
    write_file(file, certificate_pem_);
}

Credential TestCertificateAuthority::issue_server(const std::vector<std::string>& alt_names) {
    Key key = new_key();
    Cert cert = make_certificate(key.get(), "localhost", "", impl_->cert.get());
    add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    std::string names;
    for (const auto& n : alt_names) names += (names.empty() ? "" : ",") + n;
    if (!names.empty()) add_extension(cert.get(), impl_->cert.get(), NID_subject_alt_name, names);
    sign(cert.get(), impl_->key.get());
    // The certificate is signed with the authority's key, but the key returned is the new one that
    // matches the certificate.
    return {pem_of(cert.get()), pem_of(key.get())};
}

Credential TestCertificateAuthority::issue_code_signing(const std::string& common_name,
                                                        const std::string& organisation) {
    Key key = new_key();
    Cert cert = make_certificate(key.get(), common_name, organisation, impl_->cert.get());
    add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "codeSigning");
    sign(cert.get(), impl_->key.get());
    return {pem_of(cert.get()), pem_of(key.get())};
}

} // namespace zarn::testkit
