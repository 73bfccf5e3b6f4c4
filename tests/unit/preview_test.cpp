// The preview scheme's server, the page global of a preview, where the player bundle is
// found, and the loopback media origin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/app_fixture.h"
#include "fakes/loopback_client.h"
#include "framework/embedded.h"
#include "framework/schemes.h"
#include "preview/media_origin.h"
#include "preview/preview_tab.h"
#include "preview/previewable.h"
#include "preview/server.h"
#include "support/player_bundle.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;
using preview::PreviewRequest;

// Gives the whole body whether the response holds it as a string or streams it from a source. A
// chunk of 0 bytes marks the end; a failed read is recorded as a test failure and ends the loop
// with what has arrived. Reading uses up the source, so call this once for each response.
std::string body_of(fw::SchemeResponse& response) {
  if (!response.source) return response.body;
  std::string out;
  char buffer[fw::kBodyChunkSize];
  for (;;) {
    auto n = fw::read_body_chunk(*response.source, buffer, sizeof buffer);
    EXPECT_TRUE(n.ok()) << (n ? "" : n.error());
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

// The byte at offset i is the digit i % 10, so digits(12) is "012345678901". A slice taken one
// byte too early or too late therefore differs from the expected one.
std::string digits(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>('0' + i % 10));
  return out;
}

// The stream is a temporary and closes at the end of its statement, so the bytes are in the file
// before the caller goes on. Missing parent directories are created and an existing file is
// replaced.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets an environment variable for the length of a scope and removes it at the end. Only the
// pointer to the name is kept, so the name must outlive the guard; the string literals passed here
// do.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvGuard() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// ---------------------------------------------------------------------------------------
// Byte ranges

TEST(PreviewRanges, ForAThousandByteFile) {
  // Both ends of a range are inclusive: "bytes= 10 - 20 " is 20 - 10 + 1 = 11 bytes, with the
  // blanks ignored. "bytes=-100" starts at 1000 - 100 = 900. An end past the file is cut to 999,
  // and a suffix longer than the file means all of it, both still with 206. A start at or beyond
  // 1000, an empty suffix, several ranges or a malformed number drop the range altogether. The
  // largest 64-bit number is still a valid end, while one more is no number at all.
  struct Case {
    const char* range;
    int status;
    const char* content_range;  // 206 only
    std::size_t from, length;
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=0-99999", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes= 10 - 20 ", 206, "bytes 10-20/1000", 10, 11},
      {"  bytes=10-20\t", 206, "bytes 10-20/1000", 10, 11},
      {"bytes=\t5-\t6", 206, "bytes 5-6/1000", 5, 2},
      // Everything else: the whole file with 200, never 416.
      {"bytes=-0", 200, "", 0, 1000},
      {"bytes=500-100", 200, "", 0, 1000},
      {"bytes=1000-", 200, "", 0, 1000},
      {"bytes=-", 200, "", 0, 1000},
      {"bytes=a-5", 200, "", 0, 1000},
      {"bytes=5-b", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"bytes=0-1,", 200, "", 0, 1000},
      {"Bytes=0-1", 200, "", 0, 1000},
      {"items=0-1", 200, "", 0, 1000},
      {"bytes=", 200, "", 0, 1000},
      {"bytes", 200, "", 0, 1000},
      {"bytes=5", 200, "", 0, 1000},
      {"bytes=+5-6", 200, "", 0, 1000},
      {"bytes=-+5", 200, "", 0, 1000},
      {"bytes=0x1-2", 200, "", 0, 1000},
      {"bytes=18446744073709551616-", 200, "", 0, 1000},  // 2^64 does not fit
      {"bytes=0-18446744073709551615", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=1-2-3", 200, "", 0, 1000},
  };
  testing::ScratchDir dir("preview-ranges");
  const fs::path file = dir.path() / "clip.mp4";
  const std::string bytes = digits(1000);
  write_file(file, bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = preview::file_response(file, "video/mp4", std::string(c.range));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    // Content-Length is the size of the part that is sent, and the full size appears only after
    // the slash in Content-Range. A 200 answer carries no Content-Range but still announces that
    // ranges are accepted.
    fw::HeaderList expected;
    if (c.status == 206)
      expected = {{"Content-Type", "video/mp4"},
                  {"Content-Length", std::to_string(c.length)},
                  {"Content-Range", c.content_range},
                  {"Accept-Ranges", "bytes"}};
    else
      expected = {{"Content-Type", "video/mp4"}, {"Content-Length", "1000"}, {"Accept-Ranges", "bytes"}};
    EXPECT_EQ(response->headers, expected);
    EXPECT_EQ(fw::response_headers(*response), expected) << "nothing is added to the headers";
    // from and length describe the expected slice of the file; for the 200 rows they are 0 and
    // 1000, the whole file.
    EXPECT_EQ(body_of(*response), bytes.substr(c.from, c.length));
  }
}

// An empty file has no byte 0, so even "bytes=0-" cannot be met and gives 200 with length 0, not a
// 206 with an impossible Content-Range. A missing file and a directory give no response at all,
// which leaves the choice of an error answer to the caller.
TEST(PreviewRanges, NoRangeAndEmptyFiles) {
  testing::ScratchDir dir("preview-ranges-empty");
  write_file(dir.path() / "empty.glb", "");
  write_file(dir.path() / "a.glb", "abc");
  auto empty = preview::file_response(dir.path() / "empty.glb", "model/gltf-binary", std::string("bytes=0-"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->headers, (fw::HeaderList{{"Content-Type", "model/gltf-binary"}, {"Content-Length", "0"}, {"Accept-Ranges", "bytes"}}));
  EXPECT_EQ(body_of(*empty), "");
  auto whole = preview::file_response(dir.path() / "a.glb", "model/gltf-binary", std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(body_of(*whole), "abc");
  EXPECT_FALSE(preview::file_response(dir.path() / "missing.glb", "x", std::nullopt));
  EXPECT_FALSE(preview::file_response(dir.path(), "x", std::string("bytes=0-1"))) << "a directory is not read";
}

// The header name is matched without regard to case. A tab is allowed in the value, but DEL, a
// line feed or a byte outside ASCII makes the request count as one without a range, so it is
// answered with the whole file. Of two Range headers the first is used.
TEST(PreviewRanges, OnlyAPrintableRangeHeaderCounts) {
  struct Case {
    fw::HeaderList headers;
    std::optional<std::string> range;
  } cases[] = {
      {{}, std::nullopt},
      {{{"Range", "bytes=0-1"}}, "bytes=0-1"},
      {{{"range", "bytes=\t0-1"}}, "bytes=\t0-1"},
      {{{"Range", "bytes=0-1\x7f"}}, std::nullopt},
      {{{"Range", "bytes=0-\xc3\xa9"}}, std::nullopt},
      {{{"Range", "bytes=0-1\n"}}, std::nullopt},
      {{{"Range", "bytes=0-1"}, {"Range", "bytes=5-6"}}, "bytes=0-1"},  // the first one
  };
  for (const auto& c : cases) {
    const auto got = preview::preview_request_from(fw::SchemeRequest{"vexaro-quicklook://preview/a", "GET", "tab-1", c.headers});
    EXPECT_EQ(got.range, c.range);
  }
}

TEST(PreviewRanges, AFileThatShrinksWhileSentFailsTheBody) {
  testing::ScratchDir dir("preview-shrink");
  const fs::path file = dir.path() / "a.ply";
  // The size is fixed when the response is made, so the file must still have its 200000 bytes then
  // and may shrink only afterwards.
  write_file(file, digits(200000));
  auto response = preview::file_response(file, "application/octet-stream", std::nullopt);
  ASSERT_TRUE(response);
  fs::resize_file(file, 10);
  char buffer[fw::kBodyChunkSize];
  auto first = fw::read_body_chunk(*response->source, buffer, sizeof buffer);
  ASSERT_TRUE(first.ok());
  // The 10 bytes that are left show that the body is read from the file while it is being sent,
  // not when the response is created.
  EXPECT_EQ(*first, 10u);
  // The end of the file comes 199990 bytes early and must be an error: a result of 0 would look
  // like a complete body to the reader.
  EXPECT_FALSE(fw::read_body_chunk(*response->source, buffer, sizeof buffer).ok());
}

// ---------------------------------------------------------------------------------------
// Paths

class PreviewServerTest : public ::testing::Test {
 protected:
  // The initialisers build on each other: root_ is taken from scratch_ and env_ from root_.
  // Members are initialised in the order of their declaration, so that order must stay. The
  // variable makes the "player" directory below the bundle for each test of this fixture.
  PreviewServerTest() : scratch_("preview-server"), root_(scratch_.path()), env_("VEXARO_PLAYER_BUNDLE", (root_ / "player").string()) {
    write_file(root_ / "player" / "index.html", "<!doctype html>");
    write_file(root_ / "player" / "app.js", "js");
    write_file(root_ / "player" / "assets" / "x.wasm", "wasm");
    write_file(root_ / "player" / "assets" / "a b#c.css", "css");
    // The name really contains a percent sign. It can be reached only if a broken escape in a
    // request is left as it stands.
    write_file(root_ / "player" / "assets" / "%zz", "percent");
    write_file(root_ / "player" / "noext", "noext");
    // This file and the one in player2 lie outside the bundle; they exist so that a path that
    // escapes would return visible content instead of failing for lack of a file.
    write_file(root_ / "secret.txt", "secret");
    write_file(root_ / "player2" / "a.txt", "sibling");
    // One link leads out of the bundle and the next one stays inside, so the tests can tell a
    // check of the link's target from a general refusal of links.
    fs::create_symlink(root_ / "secret.txt", root_ / "player" / "out.txt");
    fs::create_symlink(root_ / "player" / "app.js", root_ / "player" / "in.js");
    // The upper case extensions show that the content type of a previewed file does not depend on
    // case.
    write_file(root_ / "scan.PLY", "ply");
    write_file(root_ / "clip.MOV", "mov");
  }

  struct Answer {
    int status;
    std::string content_type;
    std::string body;
  };
  // Sends a request without a range as the given tab. With no Content-Type header the type stays
  // empty, which is what the 404 rows expect.
  Answer get(const std::string& path, const std::string& label = "tab-1") {
    auto response = preview::serve_preview_request(previews_, PreviewRequest{label, path, std::nullopt});
    std::string type;
    for (const auto& [name, value] : response.headers)
      if (name == "Content-Type") type = value;
    return {response.status, type, body_of(response)};
  }

  testing::ScratchDir scratch_;
  fs::path root_;
  EnvGuard env_;
  // GoogleTest builds a new fixture object for each test, so no registered file is carried over
  // from one test to the next.
  preview::PreviewState previews_;
};

TEST_F(PreviewServerTest, BundleFilesTable) {
  // The place a path leads to decides, not its spelling. "/assets/../app.js" ends inside the
  // bundle and is served, while "/out.txt" looks harmless and is refused because its link ends
  // outside. Escaped dots and slashes get the same answer as plain ones. The player2 row needs a
  // comparison by whole path components: as text, ".../player2/a.txt" does begin with
  // ".../player". Extra leading slashes are ignored, and only the root stands for index.html;
  // other directories are 404.
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"//", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "js"},
      {"///app.js", 200, "text/javascript; charset=utf-8", "js"},
      {"/assets/x.wasm", 200, "application/wasm", "wasm"},
      {"/assets/a%20b%23c.css", 200, "text/css; charset=utf-8", "css"},
      {"/assets/%zz", 200, "application/octet-stream", "percent"},  // a broken escape stays as it is
      {"/noext", 200, "application/octet-stream", "noext"},
      {"/in.js", 200, "text/javascript; charset=utf-8", "js"},  // a link that stays inside
      {"/assets/../app.js", 200, "text/javascript; charset=utf-8", "js"},
      // Out of the bundle, or not a file.
      {"/../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/%2E%2E%2Fsecret.txt", 404, "", ""},
      {"/..%2fsecret.txt", 404, "", ""},
      {"/assets/../../secret.txt", 404, "", ""},
      {"/out.txt", 404, "", ""},  // a link inside that points outside
      {"/../player2/a.txt", 404, "", ""},  // a sibling whose name begins with the bundle's
      {"/assets", 404, "", ""},
      {"/assets/", 404, "", ""},
      {"/.", 404, "", ""},
      {"/missing.js", 404, "", ""},
      {"/app.js%00.png", 404, "", ""},
      {"/%00", 404, "", ""},
      {"/%ff%fe", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = get(c.path);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.content_type, c.type);
    EXPECT_EQ(got.body, c.body);
  }
}

// Also looks at the content_type field and at the headers the framework would finally send,
// neither of which get() examines.
TEST_F(PreviewServerTest, NotFoundHasNoHeadersAndNoBody) {
  auto response = preview::serve_preview_request(previews_, PreviewRequest{"tab-1", "/../secret.txt", std::nullopt});
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(fw::response_headers(response).empty());
  EXPECT_TRUE(response.content_type.empty());
  EXPECT_EQ(body_of(response), "");
}

TEST_F(PreviewServerTest, WithoutABundleEverythingButPreviewedFilesIs404) {
  ::setenv("VEXARO_PLAYER_BUNDLE", (root_ / "assets-none").c_str(), 1);
  // The variable now names a directory that does not exist, in place of the fixture's bundle. The
  // fixture's guard still removes it at the end.
  previews_.register_previewed_file("tab-1", root_ / "scan.PLY");
  // Other candidates, such as a bundle beside the test executable, may still be found on a
  // developer's machine. The 404 is expected only when there is none.
  if (!preview::find_player_bundle()) {
    EXPECT_EQ(get("/").status, 404);
  }
  // The previewed file is looked up by tab and needs no bundle, so this holds in either case.
  EXPECT_EQ(get("/__previewed__/x").status, 200);
}

// The label of the asking tab chooses the file; the name after the prefix is decoration. That is
// why tab-1 gets scan.PLY under "anything.glb" and why a label with nothing registered gets 404
// for the very same path. The prefix is compared after decoding, so "/__previewed__%2Fx" counts as
// "/__previewed__/x", but a decoded NUL is refused even though the name is otherwise unused.
TEST_F(PreviewServerTest, PreviewedFileByRequestingTab) {
  previews_.register_previewed_file("tab-1", root_ / "scan.PLY");
  previews_.register_previewed_file("tab-2", root_ / "clip.MOV");
  previews_.register_previewed_file("tab-3", root_ / "scan.PLY");
  struct Case {
    const char* label;
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"tab-1", "/__previewed__/scan.PLY", 200, "application/octet-stream", "ply"},
      {"tab-1", "/__previewed__/anything.glb", 200, "application/octet-stream", "ply"},
      {"tab-1", "/__previewed__/", 200, "application/octet-stream", "ply"},
      {"tab-1", "/__previewed__%2Fx", 200, "application/octet-stream", "ply"},
      {"tab-2", "/__previewed__/clip.MOV", 200, "video/quicktime", "mov"},
      {"tab-3", "/__previewed__/scan.PLY", 200, "application/octet-stream", "ply"},
      {"main", "/__previewed__/scan.PLY", 404, "", ""},
      {"tab-9", "/__previewed__/scan.PLY", 404, "", ""},
      {"", "/__previewed__/scan.PLY", 404, "", ""},
      {"tab-1", "/__previewed__/x%00", 404, "", ""},
      {"tab-1", "/__previewed__", 404, "", ""},  // no prefix: a bundle path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.path);
    const auto got = get(c.path, c.label);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.content_type, c.type);
    EXPECT_EQ(got.body, c.body);
  }
  // A closed tab's file is no longer served; the other tab of the same file still is.
  previews_.forget_previewed_file("tab-1");
  // Tabs 1 and 3 were registered with the same path. Forgetting goes by label, so it must not take
  // the file away from the tab that is still open.
  EXPECT_EQ(get("/__previewed__/scan.PLY", "tab-1").status, 404);
  EXPECT_EQ(get("/__previewed__/scan.PLY", "tab-3").status, 200);
}

TEST_F(PreviewServerTest, RangesOnThePreviewedFile) {
  write_file(root_ / "big.glb", digits(1000));
  previews_.register_previewed_file("tab-1", root_ / "big.glb");
  // The range travels in the request next to the label and the path, and must reach the same range
  // handling that bundle files use.
  auto response =
      preview::serve_preview_request(previews_, PreviewRequest{"tab-1", "/__previewed__/big.glb", "bytes=100-199"});
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.headers, (fw::HeaderList{{"Content-Type", "model/gltf-binary"},
                                              {"Content-Length", "100"},
                                              {"Content-Range", "bytes 100-199/1000"},
                                              {"Accept-Ranges", "bytes"}}));
  EXPECT_EQ(body_of(response), digits(1000).substr(100, 100));
}

// Everything between the host and the first "?" or "#" is the path, whatever the host is, and an
// empty path becomes "/". Escapes are left alone at this stage: "/a%20b.js" keeps its %20 until
// decode_request_path() is called.
TEST(PreviewRequestPath, FromTheUrl) {
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"vexaro-quicklook://preview/", "/"},
      {"vexaro-quicklook://preview", "/"},
      {"vexaro-quicklook://preview//", "//"},
      {"vexaro-quicklook://preview/app.js?v=3", "/app.js"},
      {"vexaro-quicklook://preview/a%20b.js#frag", "/a%20b.js"},
      {"vexaro-quicklook://other/x/y", "/x/y"},
      {"vexaro-quicklook://preview?q", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview::request_path_of(c.uri), c.path) << c.uri;
  // An escaped slash becomes a real one, so checks on the path have to come after decoding. "%zz"
  // and the cut-off "%4" are no valid escapes and stay as text.
  EXPECT_EQ(preview::decode_request_path("/a%2Fb%zz%4"), "/a/b%zz%4");
  // %C3%A9 decodes to one valid UTF-8 character. The lone %FF is not UTF-8 and is replaced by
  // U+FFFD, written EF BF BD in bytes.
  EXPECT_EQ(preview::decode_request_path("/%C3%A9%FF"), "/\xc3\xa9\xef\xbf\xbd");
}

// ---------------------------------------------------------------------------------------
// Content types

TEST(PreviewMime, Table) {
  // This lookup compares the whole extension as it is given, so "js2" and "PNG" both fall through
  // to the default type. Callers have to convert to lower case first.
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {
      {"js", "text/javascript; charset=utf-8"},  {"mjs", "text/javascript; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},       {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},        {"json", "application/json; charset=utf-8"},
      {"webmanifest", "application/json; charset=utf-8"}, {"wasm", "application/wasm"},
      {"png", "image/png"},                      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                    {"webp", "image/webp"},
      {"svg", "image/svg+xml"},                  {"ico", "image/x-icon"},
      {"hdr", "image/vnd.radiance"},             {"exr", "image/aces"},
      {"ktx2", "image/ktx2"},                    {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},               {"ttf", "font/ttf"},
      {"woff", "font/woff"},                     {"woff2", "font/woff2"},
      {"mp3", "audio/mpeg"},                     {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},                      {"webm", "video/webm"},
      {"mov", "video/quicktime"},                {"txt", "text/plain; charset=utf-8"},
      {"ply", "application/octet-stream"},       {"splat", "application/octet-stream"},
      {"spz", "application/octet-stream"},       {"sog", "application/octet-stream"},
      {"ksplat", "application/octet-stream"},    {"obj", "application/octet-stream"},
      // No row matches a prefix or a suffix, and the lookup is of lower case only.
      {"js2", "application/octet-stream"},       {"j", "application/octet-stream"},
      {"xhtml", "application/octet-stream"},     {"woff3", "application/octet-stream"},
      {"PNG", "application/octet-stream"},       {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview::mime_for_lowercase_extension(c.extension), c.type) << c.extension;

  // No extension and an empty one are different: the first gives no type, the second the default.
  // Other text is put into lower case before the lookup, so "PNG" works here.
  EXPECT_EQ(preview::mime_for_extension(std::nullopt), std::nullopt);
  EXPECT_EQ(preview::mime_for_extension(std::string("")), "application/octet-stream");
  EXPECT_EQ(preview::mime_for_extension(std::string("PNG")), "image/png");
  EXPECT_EQ(preview::mime_for_extension(std::string("WOFF2")), "font/woff2");

  // A path always gets a type, even where there is no extension. "/a/.mp4" is a hidden file's
  // name, not an extension, and an extension that is not UTF-8 cannot match a row.
  EXPECT_EQ(preview::mime_for_path("/a/scan.PLY"), "application/octet-stream");
  EXPECT_EQ(preview::mime_for_path("/a/clip.MOV"), "video/quicktime");
  EXPECT_EQ(preview::mime_for_path("/a/noext"), "application/octet-stream");
  EXPECT_EQ(preview::mime_for_path("/a/.mp4"), "application/octet-stream");
  EXPECT_EQ(preview::mime_for_path("/a/x.\xff"), "application/octet-stream");
  // Audio and video count as media and images do not. The last test of this file shows the effect:
  // a media file gets its address from the media origin.
  EXPECT_TRUE(preview::is_media_type("video/mp4"));
  EXPECT_TRUE(preview::is_media_type("audio/mpeg"));
  EXPECT_FALSE(preview::is_media_type("image/png"));
}

// ---------------------------------------------------------------------------------------
// The page global

// The fixed script with the file's description and address as JSON in ASCII.
std::string preview_script(const json& file, const std::string& url) {
  // The third argument of dump() escapes everything outside ASCII. The address needs no such flag,
  // as it is percent-encoded already. The function around the script keeps both constants out of
  // the page's global scope.
  return "(function(){const __VEXARO_PREVIEW_FILE__=" + file.dump(-1, ' ', true) +
         ";const __VEXARO_PREVIEW_FILE_URL__=" + json(url).dump() + ";" + std::string(generated::preview_info_script()) +
         "\n})();";
}

TEST(PreviewScript, Golden) {
  testing::ScratchDir dir("preview-script");
  // Each name needs different care: a space, a "#" that would start a fragment, characters that
  // must not be escaped, a letter outside ASCII, and a quote with a backslash that could end the
  // string literal.
  const fs::path spaced = dir.path() / "My Scan.ply";
  const fs::path hashed = dir.path() / "a b#c.glb";
  const fs::path plain = dir.path() / "~x-y_z.1.ply";
  const fs::path accented = dir.path() / "caf\xc3\xa9.png";
  const fs::path quoted = dir.path() / "q\"\\.glb";
  // The files differ in length (1234, 2, 0, 3 and 1 bytes), so a size taken from the wrong file
  // would show.
  write_file(spaced, std::string(1234, 'x'));
  write_file(hashed, "ab");
  write_file(plain, "");
  write_file(accented, "abc");
  write_file(quoted, "a");
  const std::string d = dir.path().string();
  auto file = [](const std::string& name, const std::string& path, int size) {
    return json{{"fileName", name}, {"filePath", path}, {"fileSize", size}};
  };
  // Without an address the file name is percent-encoded byte by byte behind the preview prefix, so
  // the accented letter turns into %C3%A9. An address that is passed in is used unchanged. The
  // last two files do not exist: the script is still built, with size 0.
  struct Case {
    fs::path path;
    std::optional<std::string> url;
    json file;
    std::string file_url;
  } cases[] = {
      {spaced, std::nullopt, file("My Scan.ply", d + "/My Scan.ply", 1234), "/__previewed__/My%20Scan.ply"},
      {hashed, std::nullopt, file("a b#c.glb", d + "/a b#c.glb", 2), "/__previewed__/a%20b%23c.glb"},
      {plain, std::nullopt, file("~x-y_z.1.ply", d + "/~x-y_z.1.ply", 0), "/__previewed__/~x-y_z.1.ply"},
      {accented, std::nullopt, file("caf\xc3\xa9.png", d + "/caf\xc3\xa9.png", 3), "/__previewed__/caf%C3%A9.png"},
      {quoted, std::nullopt, file("q\"\\.glb", d + "/q\"\\.glb", 1), "/__previewed__/q%22%5C.glb"},
      // Not UTF-8: the name is "file" and the path carries U+FFFD; a file that cannot be read has size 0.
      {"/nowhere/sc\xff" "an.ply", std::nullopt, file("file", "/nowhere/sc\xef\xbf\xbd" "an.ply", 0), "/__previewed__/file"},
      {"/tmp/\x01.mp4", "http://127.0.0.1:4000/media/abc/%01.mp4", file("\x01.mp4", "/tmp/\x01.mp4", 0),
       "http://127.0.0.1:4000/media/abc/%01.mp4"},
  };
  for (const auto& c : cases) {
    const auto script = preview::build_quicklook_script(c.path, c.url);
    EXPECT_EQ(script, preview_script(c.file, c.file_url)) << c.path;
    EXPECT_TRUE(std::all_of(script.begin(), script.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        << "the arguments are written in ASCII";
  }
}

// ---------------------------------------------------------------------------------------
// Where the bundle is

TEST(PlayerBundle, Candidates) {
  testing::ScratchDir dir("player-bundle");
  const fs::path d = dir.path();
  // Lays out one directory for each kind of candidate. Only an index.html that is a regular file,
  // directly or through a link, makes a directory a bundle, so "empty" and "dir-index" have to be
  // skipped.
  write_file(d / "env" / "index.html", "x");
  fs::create_directories(d / "empty");
  fs::create_directories(d / "dir-index" / "index.html");
  write_file(d / "linked-target.html", "x");
  fs::create_directories(d / "linked");
  fs::create_symlink(d / "linked-target.html", d / "linked" / "index.html");
  // The executables named below are never created. Only the directory of their path matters, and
  // "player" is looked for beside it.
  write_file(d / "build" / "player" / "index.html", "x");
  write_file(d / "prefix" / "share" / "vexaro-desktop" / "player" / "index.html", "x");
  fs::create_directories(d / "prefix" / "bin");
  write_file(d / "dev" / "index.html", "x");

  using C = preview::PlayerBundleCandidates;
  // Candidates are tried in a fixed order: the environment, the places derived from the
  // executable, then the development location. For "prefix/bin/vexaro-desktop" there is no
  // "prefix/bin/player", so the search goes on to "prefix/share/vexaro-desktop/player". A
  // candidate that fails never ends the search, not even one set through the environment.
  struct Case {
    const char* name;
    C where;
    std::optional<fs::path> found;
  } cases[] = {
      {"the environment first", C{d / "env", (d / "build/vexaro-desktop").string(), d / "dev"}, d / "env"},
      {"a link to a regular file counts", C{d / "linked", std::nullopt, {}}, d / "linked"},
      {"no index.html: next", C{d / "empty", (d / "build/vexaro-desktop").string(), {}}, d / "build/player"},
      {"index.html a directory: next", C{d / "dir-index", (d / "build/vexaro-desktop").string(), {}}, d / "build/player"},
      {"beside the executable", C{std::nullopt, (d / "build/vexaro-desktop").string(), d / "dev"}, d / "build/player"},
      {"installed under share", C{std::nullopt, (d / "prefix/bin/vexaro-desktop").string(), d / "dev"},
       d / "prefix/share/vexaro-desktop/player"},
      {"the development location last", C{d / "empty", (d / "elsewhere/bin/x").string(), d / "dev"}, d / "dev"},
      {"a relative executable is not used", C{std::nullopt, std::string("build/vexaro-desktop"), {}}, std::nullopt},
      {"nothing", C{d / "missing", std::nullopt, d / "missing-dev"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preview::find_player_bundle_in(c.where), c.found) << c.name;

  // These are the parent directories in search order, without the final "player". An unknown
  // executable, given as an empty string, yields none.
  EXPECT_EQ(player_resource_directories("/opt/vx/bin/vexaro-desktop"),
            (std::vector<std::string>{"/opt/vx/bin", "/opt/vx/share/vexaro-desktop"}));
  EXPECT_TRUE(player_resource_directories("").empty());

  // Here the real lookup runs, which reads the variable itself. As the environment comes first,
  // the result does not depend on where the test is installed.
  EnvGuard env("VEXARO_PLAYER_BUNDLE", (d / "env").string());
  EXPECT_EQ(preview::find_player_bundle(), d / "env");
}

// ---------------------------------------------------------------------------------------
// The media origin, over real loopback sockets

struct HttpAnswer {
  // A status of 0 means that there was no usable answer: the connection failed, or what arrived
  // has no complete head.
  int status = 0;
  std::string head;
  std::string body;
};

// Sends one raw request and reads until the other side closes. It relies on the origin closing the
// connection after its answer; on a connection kept open, recv() would go on waiting. The request
// is sent exactly as written, so tests can leave out headers or send something that is not HTTP.
HttpAnswer http_request(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  HttpAnswer out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto end = all.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long, with the status code at offset 9. Shorter input is
  // turned away before stoi() could throw on it.
  if (all.size() < 12 || end == std::string::npos) return out;
  out.status = std::stoi(all.substr(9, 3));
  out.head = all.substr(0, end);
  // Skips the four characters of the blank line that ends the head.
  out.body = all.substr(end + 4);
  return out;
}

TEST(MediaOrigin, ServesATabsFileUnderItsOwnPathUntilForgotten) {
  testing::ScratchDir dir("media-origin");
  const fs::path file = dir.path() / "my clip.mp4";
  write_file(file, digits(1000));
  preview::MediaOrigin media;
  // The listener is started by the first serve(), so an origin without media previews opens no
  // port.
  EXPECT_EQ(media.origin(), std::nullopt) << "nothing listens before the first media preview";
  auto url = media.serve("tab-1", file);
  ASSERT_TRUE(url.ok()) << url.error();
  const auto origin = media.origin();
  ASSERT_TRUE(origin);
  // The address has three parts: the origin, "/media/" with a token for this registration, and the
  // encoded file name. The token is unpredictable to the test, so only the start and the end are
  // compared.
  ASSERT_EQ(url->rfind(*origin + "/media/", 0), 0u) << *url;
  ASSERT_TRUE(url->ends_with("/my%20clip.mp4")) << *url;
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(origin->substr(origin->rfind(':') + 1)));
  const std::string path = url->substr(origin->size());
  // Requests must name this very host and port. Without the line even a correct path is answered
  // with 404, as the table further down shows.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  auto whole = http_request(port, "GET " + path + " HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(whole.status, 200);
  EXPECT_NE(whole.head.find("Content-Type: video/mp4\r\nContent-Length: 1000\r\nAccept-Ranges: bytes"), std::string::npos)
      << whole.head;
  EXPECT_EQ(whole.body, digits(1000));

  // The request names the preview page as its origin, and still no header allows it to read the
  // answer from script. Playing media in an element needs no such permission. The suffix of 100
  // bytes starts at 1000 - 100 = 900.
  auto part = http_request(port, "GET " + path + " HTTP/1.1\r\n" + host + "Range: bytes=-100\r\nOrigin: vexaro-quicklook://preview\r\n\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_NE(part.head.find("Content-Range: bytes 900-999/1000"), std::string::npos) << part.head;
  EXPECT_EQ(part.head.find("Access-Control-Allow-Origin"), std::string::npos) << "no page may read the file";
  EXPECT_EQ(part.body, digits(1000).substr(900));

  // HEAD is answered like GET but without the bytes.
  auto head = http_request(port, "HEAD " + path + " HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  // A wrong token and a wrong or absent Host all give 404, so the answer does not reveal which
  // part was wrong. The Host check matters because another name can be made to resolve to the
  // loopback address. Other methods, OPTIONS included, give 405, and text that is not a request
  // gives 400.
  struct Refused {
    const char* name;
    std::string request;
    int status;
  } refused[] = {
      {"another token", "GET /media/0123456789abcdef0123456789abcdef/x.mp4 HTTP/1.1\r\n" + host + "\r\n", 404},
      {"no token", "GET /media/ HTTP/1.1\r\n" + host + "\r\n", 404},
      {"another name for the host", "GET " + path + " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) + "\r\n\r\n", 404},
      {"no host", "GET " + path + " HTTP/1.1\r\n\r\n", 404},
      {"a method that writes", "PUT " + path + " HTTP/1.1\r\n" + host + "\r\n", 405},
      {"not HTTP", "hello\r\n\r\n", 400},
      {"no preflight", "OPTIONS " + path + " HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\n\r\n", 405},
  };
  for (const auto& r : refused) {
    auto got = http_request(port, r.request);
    EXPECT_EQ(got.status, r.status) << r.name;
    EXPECT_EQ(got.head.find("Access-Control-Allow-Origin"), std::string::npos) << r.name;
    EXPECT_EQ(got.body, "") << r.name;
  }

  // A second file for the same tab replaces the first path; forgetting ends the second.
  auto again = media.serve("tab-1", file);
  ASSERT_TRUE(again.ok());
  // Even the same file for the same tab gets a new path, so an old address cannot come back to
  // life.
  EXPECT_NE(*again, *url);
  // The replaced path ends at once, while the listener and its port stay the same; that is why the
  // first port is used throughout.
  EXPECT_EQ(http_request(port, "GET " + path + " HTTP/1.1\r\n" + host + "\r\n").status, 404);
  const std::string second = again->substr(origin->size());
  EXPECT_EQ(http_request(port, "GET " + second + " HTTP/1.1\r\n" + host + "\r\n").status, 200);
  media.forget("tab-1");
  EXPECT_EQ(http_request(port, "GET " + second + " HTTP/1.1\r\n" + host + "\r\n").status, 404);
}

// Strangers that open connections and send their heads a byte at a time (or nothing)
// neither take the origin's connections nor its threads from the tab: the tab's own
// request is answered while every later stranger still holds its connection.
TEST(MediaOrigin, SlowStrangersDoNotLockTheTabOut) {
  testing::ScratchDir dir("media-flood");
  const fs::path file = dir.path() / "clip.webm";
  write_file(file, digits(1000));
  preview::MediaOrigin media;
  auto url = media.serve("tab-1", file);
  ASSERT_TRUE(url.ok()) << url.error();
  const std::string origin = *media.origin();
  const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const std::string path = url->substr(origin.size());

  // The descriptors are kept so that the connections stay open while the tab makes its request;
  // closing them early would leave nothing to compete with.
  std::vector<int> strangers;
  // Connections with an even number send the start of a head and then stall; those with an odd
  // number send nothing at all. Both kinds would hold a thread that waits for a full head.
  for (int i = 0; i < 200; ++i) {
    const int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    if (i % 2 == 0) testing::send_all(fd, "GET /media/");  // a head that never ends
    strangers.push_back(fd);
  }
  // This request comes after all 200 strangers, so it is answered only if the origin neither waits
  // for them nor runs out of connections.
  const auto answer = http_request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                             "\r\nRange: bytes=0-9\r\n\r\n");
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.body, digits(1000).substr(0, 10));
  // The newest stranger is still connected, unanswered: the tab did not wait for it.
  char byte;
  // The last stranger has number 199 and sent nothing. Without waiting, recv() gives -1 with
  // EAGAIN on an open connection that has no data; 0 would mean that the origin had closed it.
  EXPECT_EQ(::recv(strangers.back(), &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  for (const int fd : strangers) ::close(fd);
}

// Header names are matched without regard to case and the first Range is used, so "range:
// bytes=0-" wins over the later "Range: bytes=9-".
TEST(MediaOrigin, RequestHeads) {
  auto a = preview::parse_media_request("GET /media/x HTTP/1.1\r\nHost: 127.0.0.1:5\r\nrange: bytes=0-\r\nRange: bytes=9-\r\n\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->method, "GET");
  EXPECT_EQ(a->target, "/media/x");
  EXPECT_EQ(a->host, "127.0.0.1:5");
  EXPECT_EQ(a->range, "bytes=0-");
  // Lines that end in a bare line feed and the older HTTP/1.0 are accepted too.
  auto lf = preview::parse_media_request("HEAD /a HTTP/1.0\nHost: h\n\n");
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->method, "HEAD");
  // In order: nothing at all, a head without its closing blank line, a request line without a
  // version, a protocol other than HTTP, a header line without a colon, and an empty method.
  for (const char* bad : {"", "GET /a HTTP/1.1\r\n", "GET /a\r\n\r\n", "GET /a SPDY/3\r\n\r\n", "GET /a HTTP/1.1\r\nno colon\r\n\r\n",
                          " /a HTTP/1.1\r\n\r\n"})
    EXPECT_FALSE(preview::parse_media_request(bad)) << bad;
  // A Range value with a byte outside ASCII is dropped, but the request itself remains valid and
  // would get the whole file. The preview scheme treats such a header the same way.
  auto odd = preview::parse_media_request("GET /a HTTP/1.1\r\nRange: bytes=0-\x80\r\n\r\n");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->range, std::nullopt);
}

// A preview tab's script: media files get the media origin's address, others the scheme's;
// the tab's going ends both.
TEST(PreviewTab, MediaFilesPlayFromTheMediaOrigin) {
  testing::AppFixture fx("preview-tab");
  // Both objects are handed to the app before any tab is prepared, because prepare_preview_tab()
  // is given only the app, the label and the file, and works with the states managed there.
  fx.app.manage(std::make_shared<preview::PreviewState>());
  fx.app.manage(std::make_shared<preview::MediaOrigin>());
  write_file(fx.dir / "clip.webm", "webm");
  write_file(fx.dir / "scan.ply", "ply");
  const std::string video = preview::prepare_preview_tab(fx.app, "tab-1", fx.dir / "clip.webm");
  const std::string model = preview::prepare_preview_tab(fx.app, "tab-2", fx.dir / "scan.ply");
  // The origin exists by now because preparing the video started it; the model alone would not
  // have needed it.
  const auto origin = fx.app.state<preview::MediaOrigin>().origin();
  ASSERT_TRUE(origin);
  // Only the beginning of the address is compared, since the token after "/media/" differs from
  // run to run. The model's address is fixed and is compared in full.
  EXPECT_NE(video.find("const __VEXARO_PREVIEW_FILE_URL__=\"" + *origin + "/media/"), std::string::npos) << video;
  EXPECT_NE(model.find("const __VEXARO_PREVIEW_FILE_URL__=\"/__previewed__/scan.ply\";"), std::string::npos) << model;
  auto& previews = fx.app.state<preview::PreviewState>();
  // A media file is registered with the scheme's state as well, although its page plays it from
  // the media origin.
  EXPECT_EQ(previews.previewed_file("tab-1"), fx.dir / "clip.webm");
  // Only tab-1 is forgotten, and the entry of tab-2 has to survive.
  preview::forget_preview_tab(fx.app, "tab-1");
  EXPECT_EQ(previews.previewed_file("tab-1"), std::nullopt);
  EXPECT_EQ(previews.previewed_file("tab-2"), fx.dir / "scan.ply");
}

}  // namespace
}  // namespace vexaro
