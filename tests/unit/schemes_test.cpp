// The portable half of custom URL schemes: bounded reads of a body source, the
// response's length and reason phrase, and the asset origin's answers.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/schemes.h"

namespace vexaro::fw {
namespace {

// A body of `size` bytes in a fixed pattern, read as asked; records what it was asked.
class PatternSource : public BodySource {
 public:
  // The advertised length is separate from the real size, so a source can hold bytes while
  // reporting that its length is unknown.
  PatternSource(std::size_t size, std::optional<std::uint64_t> advertised) : size_(size), advertised_(advertised) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override {
    // Recorded before the failure check, so a read that fails is counted too.
    asked.push_back(max);
    // The check looks at the offset before the read. With a limit of two chunks, two full reads
    // succeed and the third fails.
    if (fail_at && offset_ >= *fail_at) return make_error("disk gone");
    // The claimed count stays within the bytes left, so the subtraction cannot wrap and a finished
    // source returns 0. With a size of 10, a request for 4 and an overshoot of 5, it claims 9.
    const std::size_t n = std::min(max + overshoot, size_ - offset_);
    // Writing stops at max even when more is claimed, so the faulty case does not overrun the
    // caller's buffer. The pattern repeats after 251 bytes, so a piece lost or read twice shifts
    // the later values unless its length is a multiple of that.
    for (std::size_t i = 0; i < std::min(n, max); ++i) buffer[i] = static_cast<char>((offset_ + i) * 7 % 251);
    offset_ += n;
    return n;
  }
  std::optional<std::uint64_t> length() const override { return advertised_; }

  std::vector<std::size_t> asked;
  // Offset from which reads fail; unset means they do not fail.
  std::optional<std::size_t> fail_at;
  std::size_t overshoot = 0;  // a faulty source claims this much more than it was asked

 private:
  std::size_t size_;
  std::size_t offset_ = 0;
  std::optional<std::uint64_t> advertised_;
};

// Reads the whole body as the toolkit would, with a buffer of `capacity` bytes.
Result<std::string> drain(BodySource& source, std::size_t capacity) {
  std::string out;
  std::vector<char> buffer(capacity);
  for (;;) {
    auto n = read_body_chunk(source, buffer.data(), buffer.size());
    // An error discards the bytes gathered so far, so a caller gets either the whole body or the
    // error.
    if (!n) return make_error(n.error());
    // A count of zero is the sole end marker, which is why a complete read takes one call more
    // than the data needs.
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

TEST(BodySource, ReadInBoundedChunks) {
  // The extra 123 bytes force a short last chunk: three full reads, one of 123 bytes, and one that
  // returns 0.
  const std::size_t size = 3 * kBodyChunkSize + 123;
  PatternSource source(size, size);
  auto body = drain(source, 1 << 20);  // a buffer larger than a chunk
  ASSERT_TRUE(body) << body.error();
  ASSERT_EQ(body->size(), size);
  // Samples the body at intervals instead of comparing each byte. The cast matters because pattern
  // values go up to 250, which a signed char would show as negative.
  for (std::size_t i = 0; i < size; i += 4099) ASSERT_EQ(static_cast<unsigned char>((*body)[i]), i * 7 % 251) << i;
  // The request is capped at the chunk size, not the buffer size, and it does not shrink near the
  // end of the body.
  for (std::size_t asked : source.asked) EXPECT_EQ(asked, kBodyChunkSize);
  EXPECT_EQ(source.asked.size(), 5u);  // four with bytes, one at the end

  // Here the buffer is the smaller limit, so the requests follow it: three reads of 256, one that
  // yields 232, then the end.
  PatternSource small(1000, std::nullopt);
  ASSERT_EQ(drain(small, 256)->size(), 1000u);
  for (std::size_t asked : small.asked) EXPECT_EQ(asked, 256u);
}

TEST(BodySource, ErrorsEndTheBody) {
  PatternSource failing(10 * kBodyChunkSize, std::nullopt);
  failing.fail_at = 2 * kBodyChunkSize;
  auto body = drain(failing, kBodyChunkSize);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "disk gone");

  // The source claims 9 bytes for a 4-byte buffer. The count has to be refused, because a caller
  // like drain would otherwise append 9 bytes from a buffer holding 4.
  PatternSource lying(10, std::nullopt);
  lying.overshoot = 5;
  std::vector<char> buffer(4);
  auto n = read_body_chunk(lying, buffer.data(), buffer.size());
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "the body source returned more than it was asked for");
}

// Without a source the length is that of the in-memory body, and zero is a known length. With a
// source, its own answer is used, even when that is "unknown".
TEST(SchemeResponse, LengthAndReason) {
  SchemeResponse in_memory{200, "text/plain", "hello", {}, nullptr};
  EXPECT_EQ(response_length(in_memory), 5u);
  SchemeResponse empty{204, "text/plain", "", {}, nullptr};
  EXPECT_EQ(response_length(empty), 0u);
  SchemeResponse known{206, "video/mp4", "", {{"Content-Range", "bytes 0-99/1000"}},
                       std::make_shared<PatternSource>(100, 100)};
  EXPECT_EQ(response_length(known), 100u);
  // A source's length wins over an in-memory body it replaces.
  SchemeResponse unknown{200, "video/mp4", "ignored", {}, std::make_shared<PatternSource>(100, std::nullopt)};
  EXPECT_EQ(response_length(unknown), std::nullopt);

  // Codes without a known phrase, such as 299 or 0, fall back to "Error".
  struct Case {
    int status;
    const char* reason;
  } cases[] = {{200, "OK"}, {206, "Partial Content"}, {404, "Not Found"}, {416, "Range Not Satisfiable"},
               {500, "Internal Server Error"}, {299, "Error"}, {0, "Error"}};
  for (const auto& c : cases) EXPECT_EQ(status_reason(c.status), c.reason) << c.status;
}

// The handler's headers come first and unchanged, followed by Content-Type and Content-Length
// where the handler did not set them. Names are compared without regard to case, so "content-type"
// prevents a second entry. An unknown length adds no Content-Length. The expected lists fix the
// order as well.
TEST(SchemeResponse, HeaderFields) {
  using H = HeaderList;
  struct Case {
    const char* name;
    SchemeResponse response;
    H headers;
  } cases[] = {
      {"in memory", {200, "text/html", "<p>", {}, nullptr}, H{{"Content-Type", "text/html"}, {"Content-Length", "3"}}},
      {"partial, known length",
       {206, "video/mp4", "", {{"Content-Range", "bytes 0-9/50"}}, std::make_shared<PatternSource>(10, 10)},
       H{{"Content-Range", "bytes 0-9/50"}, {"Content-Type", "video/mp4"}, {"Content-Length", "10"}}},
      {"unknown length", {200, "video/mp4", "", {}, std::make_shared<PatternSource>(10, std::nullopt)},
       H{{"Content-Type", "video/mp4"}}},
      {"the handler's own, in any case",
       {200, "text/plain", "abc", {{"content-type", "text/plain; charset=utf-8"}, {"CONTENT-LENGTH", "3"}}, nullptr},
       H{{"content-type", "text/plain; charset=utf-8"}, {"CONTENT-LENGTH", "3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(response_headers(c.response), c.headers) << c.name;
}

// Produces the Brotli form in which the asset table holds its files. The size variable carries the
// buffer's capacity in and the written length out, so the string must be cut to it afterwards.
std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AssetOrigin, Answers) {
  const std::string page = compress("<!doctype html>");
  const std::string script = compress("export {};");
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  // Each entry holds the path, the compressed bytes and their count, then the uncompressed size:
  // 10 for "export {};" and 15 for the page. The pointers lead into the two strings above, which
  // must outlive the table's use.
  const AssetEntry entries[] = {
      {"/assets/app.JS", bytes(script), script.size(), 10},
      {"/index.html", bytes(page), page.size(), 15},
  };
  const AssetTable assets(entries, {});
  struct Case {
    const char* uri;
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"vexaro-app://localhost/", "/", 200, "text/html", "<!doctype html>"},
      {"vexaro-app://localhost/", "", 200, "text/html", "<!doctype html>"},
      {"vexaro-app://localhost/index.html", "/index.html", 200, "text/html", "<!doctype html>"},
      {"vexaro-app://localhost/assets/app.JS", "/assets/app.JS", 200, "text/javascript", "export {};"},
      {"vexaro-app://localhost/assets/app.js", "/assets/app.js", 404, "text/plain", "not found"},
      {"vexaro-app://localhost/missing.png", "/missing.png", 404, "text/plain", "not found"},
      {"vexaro-app://other/index.html", "/index.html", 404, "text/plain", "not found"},
      {"vexaro-app://localhost", "/", 404, "text/plain", "not found"},
      {"https://localhost/index.html", "/index.html", 404, "text/plain", "not found"},
  };
  for (const auto& c : cases) {
    // The URI decides whether the request belongs to the asset origin, and the separate path picks
    // the file. "/" and an empty path both mean the index page. A URI without the slash after the
    // host is refused even with path "/". Paths are case-sensitive, so "app.js" misses "app.JS",
    // yet the upper-case extension still yields the JavaScript type.
    const auto r = serve_asset(assets, c.uri, c.path);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
    // Assets are answered with the decompressed body in memory, so no source is set, for a 404 as
    // well.
    EXPECT_EQ(r.source, nullptr);
  }
}

}  // namespace
}  // namespace vexaro::fw
