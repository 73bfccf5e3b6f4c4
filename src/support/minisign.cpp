/*
 * Turns the text of minisign keys and signatures into fixed-size arrays and checks them with
 * OpenSSL. Both parsers split the text into lines, decode the Base64 and check the decoded length
 * before they copy any bytes out. verify then takes the parsed values and compares the key ids,
 * checks the signature over the message and last the one over the trusted comment, so
 * `trusted_comment` is proven only once verify has succeeded.
 */
#include "support/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/base64.h"

namespace vexaro::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Lines separated by "\n"; one final line end is allowed, and so is "\r" before each.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text and last no longer than it. Empty text gives one empty
  // line, and a blank line at the end counts: "a\n\n" gives "a" and "".
  std::vector<std::string_view> lines;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  for (;;) {
    const auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) return lines;
    text.remove_prefix(at + 1);
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Copies exactly N bytes without looking at the size of `bytes`, so the caller must have checked
// the length first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `sig` must point to 64 bytes. A key or context that cannot be made gives false, the same as a
// signature that does not match.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; for the same reason OpenSSL takes the
  // message only in the one-shot call below, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() == 2) {
    if (!starts_with(lines[0], kUntrustedPrefix)) return make_error("the public key's comment line is missing");
    // Without its comment line a key file looks like a bare key line, so both forms go through the
    // same checks below.
    lines.erase(lines.begin());
  }
  if (lines.size() != 1) return make_error("the public key is not a minisign public key");
  const auto bytes = base64_decode(lines[0]);
  if (!bytes || bytes->size() != kPublicKeyBytes) return make_error("the public key is not valid Base64 of a minisign key");
  if (bytes->substr(0, 2) != "Ed") return make_error("the public key is not an Ed25519 minisign key");
  PublicKey key;
  // Bytes 0-1 hold the algorithm, 2-9 the key id and 10-41 the key, which makes up the 42 bytes
  // checked above.
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return make_error("the signature is not a minisign signature");
  if (!starts_with(lines[0], kUntrustedPrefix)) return make_error("the signature's untrusted comment line is missing");
  if (!starts_with(lines[2], kTrustedPrefix)) return make_error("the signature's trusted comment line is missing");
  const auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != kSignatureBytes) return make_error("the signature line is not valid Base64 of a minisign signature");
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return make_error("the trusted comment signature is not valid Base64");

  Signature out;
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm == "ED")
    out.prehashed = true;
  else if (algorithm != "Ed")
    return make_error("the signature uses an unknown algorithm");
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  // Only the prefix is cut off. The rest must stay byte for byte, since the global signature
  // covers it.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(out.global_signature, *global);
  return out;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (signature.key_id != key.key_id)
    return make_error("the signature was made with key " + key_id_text(signature.key_id) + ", not with key " +
                      key_id_text(key.key_id));
  // Declared outside the block because `message` becomes a view into it and is still read after
  // the block ends.
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b512(message);
    if (!digest) return make_error("the BLAKE2b-512 digest could not be computed");
    message = *digest;
  }
  if (!ed25519_verify(key, signature.signature.data(), message))
    return make_error("the signature does not match the file");

  // The comment is signed together with the 64 signature bytes, which ties it to this signature: a
  // comment taken from another signature by the same key fails here.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), signed_comment))
    return make_error("the trusted comment is not signed by the key");
  return ok();
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored lowest byte first, so it is walked backwards: the bytes 01 02 03 04 05 06 07
  // 08 print as 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    out.push_back(kHex[*it >> 4]);
    out.push_back(kHex[*it & 15]);
  }
  return out;
}

}  // namespace vexaro::minisign
