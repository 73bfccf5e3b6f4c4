/*
 * Confines model downloads to one store, unpacks and hashes the bytes, and replaces files on disk
 * by renaming finished temporary ones. The functions share no state and none runs the whole chain,
 * so the caller passes data along: model_file_url before a request, is_allowed_model_url on the
 * address it ended at, then gunzip_model, sha256, to_hex_lower and hex_digest_matches, and last
 * store_model_file, which checks no content itself. Both write_durably overloads end in
 * finish_durable_write; they differ in how the temporary file is named and whether a failure
 * removes it.
 */
#include "translation_models/model_files.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/random.h"
#include "support/unique_fd.h"

namespace vexaro::translation_models {
namespace {

// "%2e" is a dot to every URL parser that normalises paths, so it is one here too.
bool has_dot_dot(std::string_view text) {
  // Decodes only the encoded dot, in one pass, so ".%2E/x" becomes "../x" while "%252e" stays as
  // it is. Two adjacent dots count wherever they stand, even inside a name such as "a..b".
  std::string dots;
  dots.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '2' && (text[i + 2] == 'e' || text[i + 2] == 'E')) {
      dots.push_back('.');
      i += 2;
    } else {
      dots.push_back(text[i]);
    }
  }
  return dots.find("..") != std::string::npos;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // write may take fewer bytes than asked, so the loop resumes at off; an interrupted call is
    // retried with nothing counted.
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes, flushes and renames an open temporary file; 0 or the failing call's errno.
int finish_durable_write(UniqueFd& fd, const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::span<const std::uint8_t> bytes) {
  // The order matters: the data is flushed before the rename makes it visible, and close also
  // comes first because it can still report a write error. A failure after the rename returns an
  // errno although target already holds the new bytes.
  if (int err = write_all(fd.get(), bytes)) return err;
  if (::fsync(fd.get()) != 0) return errno;
  if (int err = fd.close()) return err;
  if (std::rename(temp.c_str(), target.c_str()) != 0) return errno;
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The rename is an entry in the directory, which needs its own fsync to survive a crash.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return errno;
  if (::fsync(dfd.get()) != 0) return errno;
  return 0;
}

}  // namespace

std::string StoreLocation::model_list_url() const { return "https://" + host + "/" + bucket + "/db/models.json"; }

std::string StoreLocation::model_path_prefix() const { return "/" + bucket + "/models/"; }

std::string StoreLocation::host_name() const {
  // Parsing drops a port, so "store:8443" yields "store" and can equal the host of a parsed URL. A
  // host that does not parse is used as it stands.
  auto parsed = parse_url("https://" + host + "/");
  return parsed && parsed->host ? *parsed->host : host;
}

Result<Url> model_file_url(const StoreLocation& store, std::string_view base_url, std::string_view path) {
  // The empty test comes first because front() needs a character; an empty path goes on to the
  // tests on the joined URL.
  if (!path.empty() && (has_dot_dot(path) || path.find('\\') != std::string_view::npos || path.front() == '/'))
    return make_error(kRefusedModelFile);
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  auto url = parse_url(std::string(base) + "/" + std::string(path));
  if (!url) return make_error(url.error());
  // Tests the parsed result rather than the path alone, since base_url comes from the list too and
  // could name another host. A URL without a host compares unequal and is refused.
  if (url->scheme != "https" || url->host != store.host_name() || !starts_with(url->path, store.model_path_prefix()))
    return make_error(kRefusedModelFile);
  return url;
}

// Looks for dots again because a redirect can bring a path that model_file_url never saw.
bool is_allowed_model_url(const StoreLocation& store, const Url& url) {
  return url.scheme == "https" && url.host == store.host_name() && starts_with(url.path, store.model_path_prefix()) &&
         !has_dot_dot(url.path);
}

bool is_allowed_model_url(const StoreLocation& store, std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && is_allowed_model_url(store, *parsed);
}

Result<std::vector<std::uint8_t>> gunzip_model(std::span<const std::uint8_t> bytes, std::size_t max_output) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip wrapper only, whose trailer zlib checks (CRC-32 and length).
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return make_error("Could not decompress the translation model: " +
                                                                    std::string(zs.msg ? zs.msg : "out of memory"));
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  // One byte of room past the limit tells "exactly the limit" from "more".
  const std::size_t cap = max_output + 1;
  // Guesses a fourfold expansion, with 1 MiB as the floor and cap as the ceiling: at the default
  // limit, 100 KB of input starts with 1 MiB and 1 MiB of input with 4 MiB.
  std::vector<std::uint8_t> out(std::min<std::size_t>(cap, std::max<std::size_t>(bytes.size() * 4, 1 << 20)));
  std::size_t in_off = 0;
  std::size_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && in_off < bytes.size()) {
      // zlib counts in unsigned int, so longer input is handed over in pieces of at most UINT_MAX
      // bytes.
      const std::size_t n = std::min<std::size_t>(bytes.size() - in_off, UINT_MAX);
      zs.next_in = const_cast<Bytef*>(bytes.data() + in_off);
      zs.avail_in = static_cast<uInt>(n);
      in_off += n;
    }
    if (produced == out.size()) {
      if (out.size() == cap) return make_error(kTooLarge);
      out.resize(std::min(cap, out.size() * 2));
    }
    const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    // Set anew each round, because resize may have moved the buffer.
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out now holds the room inflate left unused, so the difference is what it wrote.
    produced += room - zs.avail_out;
    if (produced > max_output) return make_error(kTooLarge);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR means no progress was possible. There is output room in each round, so with all
    // input spent the file is cut short; empty input ends here too.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_off == bytes.size())
      return make_error("Could not decompress the translation model: unexpected end of file");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return make_error("Could not decompress the translation model: " +
                        std::string(zs.msg ? zs.msg : rc == Z_MEM_ERROR ? "out of memory" : "corrupt deflate stream"));
  }
  out.resize(produced);
  return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF gives "af".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

bool hex_digest_matches(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  // Applied to both sides, so either argument may be in upper or mixed case.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (lower(expected[i]) != lower(actual[i])) return false;
  return true;
}

std::filesystem::path with_partial_extension(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  // Only the last extension goes: "model.en.bin" becomes "model.en.partial".
  out.replace_extension("partial");
  return out;
}

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<void> write_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::span<const std::uint8_t> bytes) {
  // The name is fixed, so a file left by an earlier failure is reused, and O_TRUNC empties it
  // first.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  if (int err = finish_durable_write(fd, temp, target, bytes)) return make_error(os_error_text(err));
  return ok();
}

Result<void> write_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  // The temporary file sits beside target because rename cannot cross file systems. A bare file
  // name has an empty parent, hence ".".
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // O_EXCL on a random name: never another writer's file, never a planted link. Created
  // 0666 less the umask, as a file written in place would be.
  const std::filesystem::path temp = dir / ("." + target.filename().string() + "." + random_hex(8));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  // err keeps the first failure's code, which the unlink below could overwrite in errno. After a
  // completed rename the temporary name is already gone, so that unlink does not touch target.
  if (int err = finish_durable_write(fd, temp, target, bytes)) {
    ::unlink(temp.c_str());
    return make_error(os_error_text(err));
  }
  return ok();
}

Result<void> store_registry_cache(const std::filesystem::path& path, std::span<const std::uint8_t> list) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows in the write
  return write_durably(path, list);
}

Result<void> store_model_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Unlike store_registry_cache, stops here with the directory's own error instead of letting the
  // write fail.
  if (ec) return make_error(os_error_text(ec.value()));
  return write_durably(path, with_partial_extension(path), bytes);
}

}  // namespace vexaro::translation_models
