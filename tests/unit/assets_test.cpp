// The packed page (the asset table linked into the program) and the asset helpers.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "framework/embedded.h"

namespace vexaro::fw {
namespace {

// One-shot Brotli encoding for building test streams. The buffer is sized from the encoder's own
// upper bound, so the call cannot fail for lack of room whatever the input, including an empty
// string.
std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  // In and out: the encoder reads the buffer's capacity here and writes back the number of bytes
  // produced, which the resize below needs to cut off the unused tail.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::optional<std::string> decompress(const std::string& stream, std::size_t size_hint) {
  return brotli_decompress(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(), size_hint);
}

// Builds a hash source as a content security policy spells it, single quotes included, so it
// compares directly with the table's entries.
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // A SHA-256 digest is 32 bytes, which becomes 44 base64 characters; EVP_EncodeBlock also writes
  // a terminating NUL, so 45 of the 64 bytes are used. The returned length leaves the NUL out.
  unsigned char base64[64];
  const int b64 = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(b64)) + "'";
}

const AssetTable& table() { return generated::asset_table(); }

// Paths match byte for byte: no case folding, no missing or doubled slash, no query stripping and
// no directory index. Both access paths are checked, since lookup() yields the inflated bytes and
// find() the raw entry.
TEST(AssetTable, FindsOnlyTheExactPath) {
  ASSERT_TRUE(table().lookup("/index.html").has_value());
  for (const char* miss : {"index.html", "/INDEX.HTML", "/", "", "/index.htm", "/index.html/", "//index.html",
                           "/index.html?x=1", "/assets", "/assets/"}) {
    EXPECT_FALSE(table().lookup(miss).has_value()) << miss;
    EXPECT_EQ(table().find(miss), nullptr) << miss;
  }
}

TEST(AssetTable, EveryEntryDecompressesToItsRecordedSize) {
  ASSERT_FALSE(table().entries().empty());
  // Starts empty, so the first entry must already have a non-empty path. The strict comparison
  // then rejects a duplicate as well as a wrong order.
  std::string previous;
  for (const AssetEntry& entry : table().entries()) {
    EXPECT_LT(previous, entry.path) << "entries must be sorted and unique";
    previous = std::string(entry.path);
    EXPECT_EQ(entry.path.substr(0, 1), "/");
    const auto bytes = table().lookup(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.raw_size) << entry.path;
    // Compares addresses: find() has to return the table's own element, not an equal one
    // elsewhere.
    EXPECT_EQ(table().find(entry.path), &entry);
  }
}

TEST(AssetTable, ScriptHashesAreThoseOfThePackedScripts) {
  // A multiset ignores the order of the hashes but keeps their count, so two packed scripts with
  // identical bytes need two listed hashes.
  std::multiset<std::string> expected;
  for (const AssetEntry& entry : table().entries())
    if (entry.path.ends_with(".js")) expected.insert(csp_hash(*table().lookup(entry.path)));
  const std::multiset<std::string> actual(table().script_hashes().begin(), table().script_hashes().end());
  EXPECT_EQ(actual, expected);
}

TEST(AssetTable, IndexHtmlLoadsOneModuleScriptAndOneStylesheetFromTheTable) {
  const std::string html = *table().lookup("/index.html");
  const std::regex script(R"re(<script\b[^>]*>)re");
  const std::regex stylesheet(R"re(<link\b[^>]*rel="stylesheet"[^>]*>)re");
  // Accepts only a double-quoted path below /assets/; capture 1 is that path without quotes, ready
  // to be used as a table key.
  const std::regex src(R"re(\b(?:src|href)="(/assets/[^"]+)")re");

  std::vector<std::string> scripts, sheets;
  for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) scripts.push_back(it->str());
  for (std::sregex_iterator it(html.begin(), html.end(), stylesheet), end; it != end; ++it) sheets.push_back(it->str());
  // Fatal checks, because scripts[0] and sheets[0] are read right after.
  ASSERT_EQ(scripts.size(), 1u) << html;
  ASSERT_EQ(sheets.size(), 1u) << html;

  const std::vector<std::pair<std::string, std::string_view>> tags = {{scripts[0], "text/javascript"},
                                                                     {sheets[0], "text/css"}};
  for (const auto& [tag, type] : tags) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tag, m, src)) << tag;
    EXPECT_NE(table().find(m[1].str()), nullptr) << m[1];
    EXPECT_EQ(mime_type_for_path(m[1].str()), type) << m[1];
    EXPECT_NE(tag.find("crossorigin"), std::string::npos) << tag;
  }
  EXPECT_NE(scripts[0].find(R"(type="module")"), std::string::npos);

  // The build filled in the content security policy.
  EXPECT_NE(html.find(R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self';)"), std::string::npos);
  // Strict on purpose of the search: a single percent sign anywhere in the page fails, so a
  // placeholder written with one cannot survive, and neither can an inline value such as 100%.
  EXPECT_EQ(html.find('%'), std::string::npos);
}

// Only searches the script's text for the two names; nothing is executed here.
TEST(PageScripts, BridgeReadsItsKeyFromTheWrapper) {
  const std::string_view bridge = generated::bridge_script();
  EXPECT_NE(bridge.find("__VEXARO_BRIDGE_KEY__"), std::string_view::npos);
  EXPECT_NE(bridge.find("__VEXARO_IPC__"), std::string_view::npos);
}

TEST(MimeType, ByExtension) {
  // The last extension decides and letter case does not matter: index-abc.js.map is JSON, not
  // JavaScript. A dot in a directory name does not count, so /assets.js/file falls back to the
  // binary type, as do a path without extension and one ending in a dot. A file named just .js
  // still has an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-abc.js", "text/javascript"},
      {"/assets/worker.mjs", "text/javascript"},
      {"/assets/index-abc.css", "text/css"},
      {"/manifest.json", "application/json"},
      {"/assets/index-abc.js.map", "application/json"},
      {"/appPublicAssets/svg/logo.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.jpeg", "image/jpeg"},
      {"/a.webp", "image/webp"},
      {"/a.gif", "image/gif"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/a.woff", "font/woff"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/fonts/a.ttf", "font/ttf"},
      {"/fonts/a.otf", "font/otf"},
      {"/fonts/a.eot", "application/vnd.ms-fontobject"},
      {"/assets/decoder.wasm", "application/wasm"},
      {"/robots.txt", "text/plain"},
      {"/a.mp4", "video/mp4"},
      {"/a.webm", "video/webm"},
      {"/INDEX.HTML", "text/html"},
      {"/assets/Font.WOFF2", "font/woff2"},
      {"/a.bin", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/assets.js/file", "application/octet-stream"},
      {"/a.", "application/octet-stream"},
      {"/.js", "text/javascript"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

TEST(BrotliDecompress, RefusesWhatIsNotOneWholeStream) {
  const std::string raw = "The main window's page, " + std::string(2000, 'x') + " and its end.";
  const std::string stream = compress(raw);
  // The 2037 bytes come back both with the exact size as hint and with 0, so a hint of 0 does not
  // limit the output to nothing.
  ASSERT_EQ(decompress(stream, raw.size()), raw);
  ASSERT_EQ(decompress(stream, 0), raw);
  // An empty text still compresses to a non-empty stream and inflates to an empty string. That
  // differs from the zero-byte input refused below, which is no stream at all.
  ASSERT_EQ(decompress(compress(""), 0), "");

  // One MiB of zeros shrinks to a tiny stream but inflates to more than 10,000 times the hint of
  // 100 given below, so this row exercises the output limit on an otherwise valid stream.
  const std::string zeros = compress(std::string(std::size_t{1} << 20, '\0'));
  const std::vector<std::pair<std::string, std::pair<std::string, std::size_t>>> refused = {
      {"truncated", {stream.substr(0, stream.size() - 3), raw.size()}},
      {"trailing bytes", {stream + "junk", raw.size()}},
      {"not Brotli", {std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), 0}},
      {"empty input", {"", 0}},
      {"far beyond the size hint", {zeros, 100}},
  };
  for (const auto& [name, input] : refused) EXPECT_FALSE(decompress(input.first, input.second).has_value()) << name;
}

// Uses a hand-made table, since the linked one holds only matching entries. The good text is 15
// bytes long, the swapped one 29, and all three records claim 15.
TEST(AssetTable, RefusesAnEntryWhoseStreamDoesNotMatchItsRecord) {
  const std::string good = compress("<!doctype html>");
  const std::string other = compress("<!doctype html><p>swapped</p>");
  // Returns a pointer into the string's own buffer, so the compressed strings must outlive every
  // use of the entries.
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  // Without its last byte the stream never reaches its end, which must fail even though the
  // record's compressed size agrees with the shortened data.
  const std::string cut = good.substr(0, good.size() - 1);
  const AssetEntry entries[] = {
      {"/a.html", bytes(good), good.size(), 15},
      {"/b.html", bytes(other), other.size(), 15},  // inflates to another size than recorded
      {"/c.html", bytes(cut), cut.size(), 15},
  };
  const AssetTable fixture(entries, {});
  EXPECT_EQ(fixture.lookup("/a.html"), "<!doctype html>");
  EXPECT_FALSE(fixture.lookup("/b.html").has_value());
  EXPECT_FALSE(fixture.lookup("/c.html").has_value());
}

}  // namespace
}  // namespace vexaro::fw

#include <fstream>
#include <iterator>

#include "auth/sign_in_logo.h"
#include "config/window_icon.h"

namespace vexaro {
namespace {

// Binary mode keeps the bytes untranslated. A file that cannot be opened yields an empty string,
// which then fails the comparison with the non-empty logo.
std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(VEXARO_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Images are linked in the same way as the page: byte for byte what the files hold.
TEST(EmbeddedBytes, TheLogoAndTheIconAreTheFilesBytes) {
  const auto logo = auth::sign_in_logo_png();
  EXPECT_EQ(as_text(logo), source_file("src/auth/sign_in_logo.png"));
  // Guards the slices below: they reach up to byte 24, and slicing a shorter span is undefined.
  ASSERT_GT(logo.size(), 24u);
  EXPECT_EQ(as_text(logo.first(8)), "\x89PNG\r\n\x1a\n");
  // A PNG stores width and height as big-endian 32-bit numbers at offsets 16 and 20: 0x0108 is 264
  // and 0x72 is 114. The explicit length is needed because the literal contains NUL bytes.
  EXPECT_EQ(as_text(logo.subspan(16, 8)), std::string("\0\0\x01\x08\0\0\0\x72", 8));  // 264 x 114

  const auto icon = config::window_icon_rgba();
  // Raw RGBA has no header, so the size is exactly four bytes per pixel; a side of 32 would give
  // 4096 bytes.
  EXPECT_EQ(icon.size(), 4u * config::kWindowIconSize * config::kWindowIconSize);
  EXPECT_EQ(as_text(icon), source_file("config/window-icon-32.rgba"));
}

}  // namespace
}  // namespace vexaro
