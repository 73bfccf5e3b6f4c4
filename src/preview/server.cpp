/*
 * Turns a request for a custom URL scheme into one file on disk and streams it, whole or as a
 * single byte range. preview_request_from reduces the framework's request to label, raw path and
 * range; serve_preview_request decodes the path, picks either the tab's previewed file or a file
 * of the player bundle, and passes it to file_response. That opens the file and attaches a
 * FileBodySource, which owns the descriptor and supplies the bytes as read is called. A path that
 * leads to no readable file ends in a bare 404.
 */
#include "preview/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "support/file_body.h"
#include "support/log.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::preview {
namespace {

constexpr std::string_view kOctetStream = OCTET_STREAM;

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The extension of a path's last component: after its last ".", none for a name without
// one, a leading-dot-only name or "..".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // In ".." the last dot is at index 1, so the dot == 0 test does not catch it and the name is
  // compared directly.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  // A name ending in a dot, such as "clip.", gives an empty extension, which mime_for_extension
  // treats differently from none.
  return name.substr(dot + 1);
}

std::string_view trim_ascii_space(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first non-digit, so the end test refuses "12x"; a sign gives an error
  // code, as does a number too large for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string system_error(int err) { return to_valid_utf8(std::strerror(err)); }

// A file body read with pread from an open descriptor: `length` bytes from `offset`.
class FileBodySource : public fw::BodySource {
 public:
  // Takes ownership of fd: the destructor closes it, so the caller must not.
  FileBodySource(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), remaining_(length), length_(length) {}
  ~FileBodySource() override { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t max) override {
    auto n = read_file_body(fd_, offset_, remaining_, buffer, max);
    if (n) {
      // Both move by the same count, so their sum stays at the end of the requested range. They
      // advance here only after a successful read.
      offset_ += *n;
      remaining_ -= *n;
    }
    return n;
  }
  // The full length, not what is left: it stays the same while the body is being read.
  std::optional<std::uint64_t> length() const override { return length_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::uint64_t length_;
};

// Opens a regular file for reading without blocking on a FIFO put in its place.
Result<int> open_regular_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec while a body is still being
  // streamed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(system_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return make_error(system_error(err));
  }
  // The type is checked on the descriptor, so the answer holds for the very file that will be
  // read, even if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("not a regular file");
  }
  return fd;
}

// The file's length following links; 0 when its metadata cannot be read.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

fw::SchemeResponse streamed(int status, const std::string& content_type, fw::HeaderList headers,
                            std::shared_ptr<fw::BodySource> source) {
  fw::SchemeResponse response;
  response.status = status;
  response.content_type = content_type;
  response.headers = std::move(headers);
  response.exact_headers = true;
  response.source = std::move(source);
  return response;
}

// True when `path` lies inside `root` (both canonical), compared component by component.
bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // Whole components are compared, so /a/bc is not inside /a/b, although its text starts the same
  // way. A path equal to root counts as inside.
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fw::SchemeResponse answer_not_found(const PreviewRequest& request) {
  log_line("preview 404 " + request.path);
  return not_found_response();
}

}  // namespace

PreviewRequest preview_request_from(const fw::SchemeRequest& request) {
  PreviewRequest out;
  out.webview_label = request.webview_label;
  out.path = request_path_of(request.uri);
  for (const auto& [name, value] : request.headers) {
    if (ascii_lower(name) != "range") continue;
    bool printable = true;
    for (const unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) printable = false;
    if (printable) out.range = value;
    // Stops even when the value was refused, so a later Range header does not stand in for the
    // first.
    break;
  }
  return out;
}

std::string request_path_of(std::string_view uri) {
  std::string_view rest = uri;
  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && rest.find_first_of("/?#") > colon) rest.remove_prefix(colon + 1);
  if (rest.substr(0, 2) == "//") {
    const auto path_start = rest.find_first_of("/?#", 2);
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? "/" : std::string(rest);
}

// Decoding comes first because escapes can produce bytes that are not UTF-8. It runs once, so
// "%2541" becomes "%41", not "A".
std::string decode_request_path(std::string_view raw) { return to_valid_utf8(percent_decode(raw)); }

// With size 1000, "bytes=0-499" gives 0 to 499, "bytes=500-" gives 500 to 999, "bytes=-200" gives
// 800 to 999, and "bytes=900-5000" is cut to 900 to 999.
std::optional<ByteRange> decide_byte_range(const std::optional<std::string>& range, std::uint64_t size) {
  if (!range) return std::nullopt;
  const std::string_view value = trim_ascii_space(*range);
  if (value.size() < 6 || value.substr(0, 6) != "bytes=") return std::nullopt;
  const std::string_view rest = value.substr(6);
  // An empty file must leave here: size - 1 below is unsigned and would wrap around.
  if (rest.find(',') != std::string_view::npos || size == 0) return std::nullopt;
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = trim_ascii_space(rest.substr(0, dash));
  const std::string_view last = trim_ascii_space(rest.substr(dash + 1));
  ByteRange out;
  if (!first.empty()) {
    const auto a = parse_u64(first);
    if (!a) return std::nullopt;
    out.start = *a;
    if (last.empty()) {
      out.end = size - 1;
    } else {
      const auto b = parse_u64(last);
      if (!b) return std::nullopt;
      out.end = std::min(*b, size - 1);
    }
  } else {
    if (last.empty()) return std::nullopt;
    const auto n = parse_u64(last);
    if (!n) return std::nullopt;
    // A suffix longer than the file means the whole file; without the min the subtraction would
    // wrap. "bytes=-0" gives start == size and is refused below.
    out.start = size - std::min(*n, size);
    out.end = size - 1;
  }
  if (out.start >= size || out.start > out.end) return std::nullopt;
  return out;
}

std::optional<std::string> mime_for_extension(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  if (extension->empty()) return std::string(kOctetStream);
  return mime_for_lowercase_extension(ascii_lower(*extension));
}

std::string mime_for_path(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return std::string(kOctetStream);
  return mime_for_lowercase_extension(ascii_lower(*ext));
}

bool is_media_type(std::string_view content_type) {
  return content_type.substr(0, 6) == "video/" || content_type.substr(0, 6) == "audio/";
}

fw::SchemeResponse not_found_response() {
  fw::SchemeResponse response;
  response.status = 404;
  response.content_type.clear();
  response.exact_headers = true;
  return response;
}

std::optional<fw::SchemeResponse> file_response(const std::filesystem::path& path, const std::string& content_type,
                                                const std::optional<std::string>& range) {
  const std::uint64_t size = size_or_zero(path);
  // A failed stat gives size 0, which yields no range, so the request goes on to the whole-file
  // branch and the open failure is logged there.
  if (const auto bytes = decide_byte_range(range, size)) {
    auto fd = open_regular_file(path);
    if (fd) {
      // Both ends are inclusive: 0 to 499 is 500 bytes.
      const std::uint64_t length = bytes->end - bytes->start + 1;
      return streamed(206, content_type,
                      {{"Content-Type", content_type},
                       {"Content-Length", std::to_string(length)},
                       {"Content-Range", "bytes " + std::to_string(bytes->start) + "-" + std::to_string(bytes->end) +
                                             "/" + std::to_string(size)},
                       {"Accept-Ranges", "bytes"}},
                      std::make_shared<FileBodySource>(*fd, bytes->start, length));
    }
    // Not final: the code falls through and tries to open the file again for a 200 answer.
    log_line("preview range failed on " + to_valid_utf8(path.native()) + ": " + fd.error());
  }
  auto fd = open_regular_file(path);
  if (!fd) {
    log_line("preview unreadable " + to_valid_utf8(path.native()) + ": " + fd.error());
    return std::nullopt;
  }
  // The length of the file that is sent: the one just opened.
  struct stat st {};
  const std::uint64_t length = ::fstat(*fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : size;
  return streamed(200, content_type,
                  {{"Content-Type", content_type}, {"Content-Length", std::to_string(length)}, {"Accept-Ranges", "bytes"}},
                  std::make_shared<FileBodySource>(*fd, 0, length));
}

fw::SchemeResponse serve_preview_request(PreviewState& previews, const PreviewRequest& request) {
  const std::string decoded = decode_request_path(request.path);
  // A NUL would cut the path short at the system call and name another file.
  if (decoded.find('\0') != std::string::npos) return answer_not_found(request);

  std::filesystem::path file;
  std::string content_type;
  // Only the prefix matters here. The rest of the path is ignored, and the file is chosen by the
  // webview label.
  if (decoded.substr(0, PREVIEWED_PREFIX.size()) == PREVIEWED_PREFIX) {
    auto previewed = previews.previewed_file(request.webview_label);
    if (!previewed) return answer_not_found(request);
    file = std::move(*previewed);
    content_type = mime_for_path(file);
  } else {
    const auto bundle = find_player_bundle();
    if (!bundle) return answer_not_found(request);
    // Leading slashes must go, because joining a path that starts with "/" would discard the
    // bundle directory. What is then empty means index.html.
    std::string_view relative = decoded;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    std::error_code ec;
    // canonical resolves links and ".." and fails for a missing file, so the inside test below
    // sees the real location.
    const auto canonical_file =
        std::filesystem::canonical(*bundle / (relative.empty() ? std::string_view("index.html") : relative), ec);
    if (ec) return answer_not_found(request);
    // The bundle is resolved too; if it were reached through a link, its components would not
    // match those of the resolved file.
    const auto canonical_bundle = std::filesystem::canonical(*bundle, ec);
    if (ec) return answer_not_found(request);
    if (!inside(canonical_bundle, canonical_file) || !std::filesystem::is_regular_file(canonical_file, ec))
      return answer_not_found(request);
    file = canonical_file;
    const auto ext = extension_of(file);
    // An extension that is not UTF-8 is treated as none, and value_or turns none into
    // octet-stream.
    content_type = mime_for_extension(ext && is_valid_utf8(*ext) ? ext : std::nullopt).value_or(std::string(kOctetStream));
  }
  auto response = file_response(file, content_type, request.range);
  if (!response) return not_found_response();
  return std::move(*response);
}

}  // namespace vexaro::preview
