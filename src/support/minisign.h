#pragma once
// minisign signatures (Ed25519), read and checked with OpenSSL.
//
// A public key is a comment line and a Base64 line of 42 bytes: the algorithm "Ed", an
// 8-byte key id and the 32-byte Ed25519 key. A signature file is four lines:
//   untrusted comment: <text>
//   Base64 of 74 bytes: the algorithm, the signer's key id and the 64-byte signature
//   trusted comment: <text>
//   Base64 of the 64-byte signature of (the signature bytes followed by the trusted comment)
// The algorithm "ED" signs the BLAKE2b-512 digest of the file; the legacy "Ed" signs the
// file itself. A signature holds only when the key ids agree and both the file signature
// and the trusted-comment signature verify.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vexaro::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key file's text (comment line and key line) or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// Reads a signature file's text.
Result<Signature> parse_signature(std::string_view text);

// Checks `signature` over `message` against `key`.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);

// A key id as minisign prints it: the little-endian number in upper-case hex.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace vexaro::minisign
