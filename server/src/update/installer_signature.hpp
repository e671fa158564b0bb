#pragma once
// The installer's Authenticode signature, checked before anything runs it: valid (osslsigncode
// verify against the trust anchors) and made by the publisher's certificate.
//
// Our installer is a self-extracting sh script whose signature is the "# SIG #" comment block of
// Authenticode's script form; osslsigncode tells that form by the ".ps1" name, so it reads the
// file through a link of that name in a private folder.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

struct SignatureCheck {
    std::string publisher;                          // the signer's certificate's common name
    std::optional<std::filesystem::path> ca_file{}; // trust anchors; unset: osslsigncode's default
    std::chrono::milliseconds time_limit = std::chrono::seconds(60); // for each osslsigncode run
};

// Nothing when the signature is valid and its signer is `check.publisher`; otherwise the reason.
// Blocking.
std::expected<void, std::string> verify_installer_signature(const std::filesystem::path& installer,
                                                            const SignatureCheck& check);

} // namespace zarn
