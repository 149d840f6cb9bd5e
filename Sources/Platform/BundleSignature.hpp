#pragma once
// The signature of our own application bundles. A bundle's
// Contents/_CodeSignature/ holds three files:
//   Manifest.json  every other entry of the bundle: its relative path, its type
//                  (file, folder or link), the permission bits of files and folders,
//                  the SHA-256 of each file and the target of each link;
//   Signature      the 64-byte Ed25519 signature over the exact bytes of Manifest.json;
//   PublicKey      the signer's 32-byte Ed25519 public key.
// A bundle verifies when the signature holds under a key the caller trusts and
// the bundle on disk is exactly what the manifest lists: nothing missing, changed
// or extra. The signer's identity (the "team") is its key's fingerprint.
// scripts/sign-release.py writes the three files.

#include "Platform/Errors.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

namespace BundleSignature {

inline constexpr std::string_view folder = "Contents/_CodeSignature";
inline constexpr std::string_view manifestName = "Manifest.json";
inline constexpr std::string_view signatureName = "Signature";
inline constexpr std::string_view publicKeyName = "PublicKey";

struct PublicKey {
    std::array<uint8_t, 32> bytes{};

    // From 64 hexadecimal digits; absent for any other text.
    static std::optional<PublicKey> fromHex(std::string_view hex);
    // The lowercase hexadecimal SHA-256 of the key's bytes.
    std::string fingerprint() const;
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// One entry of a bundle, as the manifest lists it and as the disk shows it.
struct Entry {
    enum class Type { file, folder, link, other };
    std::string path; // relative to the bundle, "/" between components
    Type type = Type::file;
    uint32_t mode = 0;  // permission bits (07777) of files and folders; 0 for links
    std::string sha256; // files: lowercase hexadecimal
    std::string target; // links: the link's text
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Why a bundle failed: the description names the first problem found.
class Failure : public UserError {
public:
    using UserError::UserError;
};

// Every entry below `bundle` (links never followed) except the signature folder
// and its three files, in path order; files are hashed on the way. Anything that
// is neither file, folder nor link is listed as `other`. Throws Failure when a
// folder or file cannot be read.
std::vector<Entry> describe(const std::filesystem::path& bundle);

// The manifest's entries; absent when the text is not a well-formed manifest
// (unknown format, a path that is absolute, empty, has "." or ".." components or
// lies in the signature folder, a path listed twice, a field missing or malformed).
std::optional<std::vector<Entry>> decodeManifest(std::string_view text);

// The fingerprint of the key whose signature over the bundle's manifest holds,
// whether or not anyone trusts that key; absent when there is no such signature.
// The files are not compared.
std::optional<std::string> signer(const std::filesystem::path& bundle);

// Verifies the bundle against the trusted keys and returns the signer's
// fingerprint; throws Failure naming the first problem.
std::string verify(const std::filesystem::path& bundle, const std::vector<PublicKey>& trusted);

} // namespace BundleSignature

} // namespace orvo::platform
