// The updater's pure parts: minisign signatures, versions, the feed, package unpacking,
// the install layout and its atomic switch, and the updater commands' registration.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "config/permissions.h"
#include "fakes/app_fixture.h"
#include "fakes/minisign_tool.h"
#include "fakes/tar_builder.h"
#include "framework/updater/commands.h"
#include "framework/updater/feed.h"
#include "framework/updater/install_layout.h"
#include "framework/updater/package_archive.h"
#include "framework/updater/updater.h"
#include "support/base64.h"
#include "support/minisign.h"
#include "support/semver.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;
using testing::MinisignTool;
using testing::tar_dir;
using testing::tar_file;
using testing::TarEntry;

// A file that cannot be opened gives an empty string, not an exception, so a caller that expects
// text sees a plain mismatch. Binary mode keeps the bytes as they are on disk.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent directories and replaces any earlier content. The mode is set after the write
// because a newly created file gets its mode through the umask. The temporary stream is destroyed
// at the end of its own statement, so the bytes are flushed before the mode changes.
void write_file(const fs::path& p, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, perms);
}

// ---- minisign ----

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& text, int index, const std::string& line) {
  // The text is split at newlines and joined again with a newline after each line, so the result
  // ends in a newline even if the input did not.
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // at() throws for an index past the last line, so a case built on a wrong index stops the test
  // instead of leaving the text unchanged.
  lines.at(static_cast<std::size_t>(index)) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Reads index + 1 lines and keeps the last one, without its newline. The reads are not checked, so
// the text must have that many lines.
std::string line_of(const std::string& text, int index) {
  std::stringstream in(text);
  std::string l;
  for (int i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

// The signature line re-encoded after `edit` changed its bytes.
std::string edited_signature_line(const std::string& sig_text, const std::function<void(std::string&)>& edit) {
  // Index 1 is the second line, below the untrusted comment. The decoded value is used unchecked,
  // so the line must hold valid Base64; the callers pass signatures fresh from the tool.
  auto bytes = *base64_decode(line_of(sig_text, 1));
  edit(bytes);
  return base64_encode(bytes);
}

// Each case goes through parsing and then verification. Malformed text fails in the first step; a
// wrong key, a changed file or a changed comment fails in the second. The messages differ, so each
// case also shows which check refused it.
TEST(Minisign, SignaturesMadeByTheToolVerifyOnlyWhenWhole) {
  MinisignTool tool;
  const auto key = tool.generate("publisher");
  const auto other = tool.generate("other");
  const std::string file = "the package bytes\n" + std::string(1000, '\x7f');
  const auto prehashed = tool.sign(key, file);
  const auto legacy = tool.sign(key, file, /*legacy=*/true);
  const auto by_other = tool.sign(other, file);
  // Two Base64 characters carry the first 12 bits: the whole first letter and the upper half of
  // the second. "D" is 0x44 and "d" is 0x64, so these differ there (0100 against 0110), and the
  // two prefixes are enough to tell the algorithms apart.
  ASSERT_EQ(line_of(prehashed, 1).substr(0, 2), "RU");  // "ED" in Base64
  ASSERT_EQ(line_of(legacy, 1).substr(0, 2), "RW");     // "Ed" in Base64
  std::string flipped = file;
  // Index 10 is the last letter of "package": "e" (0x65) becomes "d" (0x64). The length stays the
  // same, so only the content can make verification fail.
  flipped[10] ^= 1;

  // The message is part of each case because some cases change the signature and others change the
  // file.
  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    std::string expected_error;  // empty: verifies
  } cases[] = {
      {"good prehashed ED", prehashed, file, ""},
      {"good legacy Ed", legacy, file, ""},
      {"a flipped byte in the file (ED)", prehashed, flipped, "the signature does not match the file"},
      {"a flipped byte in the file (Ed)", legacy, flipped, "the signature does not match the file"},
      {"another key's signature", by_other, file, "the signature was made with key "},
      {"another key's signature under this key's id",
       with_line(by_other, 1, edited_signature_line(by_other, [&](std::string& b) {
                   // The decoded line starts with two algorithm bytes, then eight key id bytes,
                   // then the signature. Copying only bytes 2 to 9 from this key gets the forged
                   // line past the key id comparison, so the signature check itself has to refuse
                   // it.
                   b.replace(2, 8, base64_decode(line_of(key.public_file, 1))->substr(2, 8));
                 })),
       file, "the signature does not match the file"},
      {"altered trusted comment", with_line(prehashed, 2, "trusted comment: version 99.0.0"), file,
       "the trusted comment is not signed by the key"},
      {"garbled Base64", with_line(prehashed, 1, "RU!!" + line_of(prehashed, 1).substr(4)), file,
       "the signature line is not valid Base64"},
      {"garbled trusted-comment signature", with_line(prehashed, 3, "####"), file,
       "the trusted comment signature is not valid Base64"},
      {"unknown algorithm",
       with_line(prehashed, 1, edited_signature_line(prehashed, [](std::string& b) { b[1] = 'X'; })), file,
       "the signature uses an unknown algorithm"},
      {"missing trusted comment line", with_line(prehashed, 2, "comment: x"), file,
       "the signature's trusted comment line is missing"},
      {"not a signature", "hello", file, "the signature is not a minisign signature"},
  };
  const auto public_key = minisign::parse_public_key(key.public_file);
  // Parsing must have succeeded before the loop, which dereferences the key for each case that
  // parses.
  ASSERT_TRUE(public_key) << public_key.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = minisign::parse_signature(c.signature);
    // Errors from parsing and from verification end up in one result, so a case need not say which
    // step refuses it. The parsed signature is dereferenced only when parsing succeeded.
    Result<void> outcome = parsed ? minisign::verify(*public_key, *parsed, c.message) : Result<void>(make_error(parsed.error()));
    if (c.expected_error.empty()) {
      EXPECT_TRUE(outcome) << outcome.error();
    } else {
      ASSERT_FALSE(outcome);
      // Only the start of the message is compared, because some messages go on with a value made
      // at run time, such as the id of the freshly generated key.
      EXPECT_EQ(outcome.error().substr(0, c.expected_error.size()), c.expected_error) << outcome.error();
    }
  }
}

// Covers the accepted forms of a public key, the text form of its id, and the built-in key.
TEST(Minisign, PublicKeysAndTheBuiltInKeyId) {
  MinisignTool tool;
  const auto key = tool.generate("k");
  EXPECT_TRUE(minisign::parse_public_key(key.public_file));
  EXPECT_TRUE(minisign::parse_public_key(line_of(key.public_file, 1)));  // the key line alone
  // The comment line names the key id; minisign prints it without leading zeros.
  const auto parsed = minisign::parse_public_key(key.public_file);
  ASSERT_TRUE(parsed) << parsed.error();
  std::string id = minisign::key_id_text(parsed->key_id);
  // Drops leading zeros but keeps at least one digit: "0012" gives min(2, 3) = 2 and leaves "12",
  // while "0000" finds no other digit, gives min(npos, 3) = 3 and leaves "0".
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The space in front ties the match to the start of the printed id, so an id that lacks its
  // first digits would not be found inside a longer one.
  EXPECT_NE(line_of(key.public_file, 0).find(" " + id), std::string::npos) << line_of(key.public_file, 0);

  // The project's default key (whose secret half does not exist) is a valid key.
  const char* builtin =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg4QzMzOEQ0MEMzNjBFRDEKUldUUkRqWU0xRGpEaUJobzd0VWFGRUdiSFVVc2NFZDY0TVJ2STR5TXQ2RVFaSHVUbzZXRVZ0U2UK";
  // A Base64 text's length is a multiple of four, and 152 is 38 groups. The exact count shows a
  // cut or doubled literal before the decoder result is dereferenced below.
  EXPECT_EQ(std::string(builtin).size(), 152u);
  // There are two layers here: the outer Base64 holds the complete key text, comment line
  // included, and the parser then decodes the key line inside it.
  const auto builtin_key = minisign::parse_public_key(*base64_decode(builtin));
  ASSERT_TRUE(builtin_key) << builtin_key.error();
  EXPECT_EQ(minisign::key_id_text(builtin_key->key_id), "88C338D40C360ED1");

  // In order: empty text, a comment with no key line, text that is not Base64, a key line that
  // decodes to only two bytes, and a full-length key line under a comment that lacks the word
  // "untrusted".
  for (const char* bad : {"", "untrusted comment: x\n", "not base64!", "untrusted comment: x\nRWQ=\n",
                          "comment: x\nRWTRDjYM1DjDiBho7tUaFEGbHUUscEd64MRvI4yMt6EQZHuTo6WEVtSe\n"})
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
}

// Strict decoding gives each byte string one accepted spelling, so a signature or key line cannot
// be altered and still decode to the same bytes.
TEST(Base64, StrictStandardAlphabetWithFill) {
  EXPECT_EQ(base64_decode("Zm9v"), "foo");
  EXPECT_EQ(base64_decode("Zm8="), "fo");
  EXPECT_EQ(base64_decode("Zg=="), "f");
  // The values 62, 63 and 60 give the bits 111110 111111 111100. The first sixteen are 0xFB 0xFF,
  // and the two left over are zero, as they have to be.
  EXPECT_EQ(base64_decode("+/8="), "\xfb\xff");
  EXPECT_EQ(base64_decode(""), "");
  // "Zh==" has the right shape, but "h" is 33 (100001), and its four unused low bits are not zero;
  // "Zg==" has zeros there. The others have missing or surplus fill, a space, the URL alphabet, or
  // data after the fill.
  for (const char* bad : {"Zm8", "Zg=", "Zh==", "Zm9v=", "Z===", "====", "Zm 9v", "-_8=", "Zg==Zg=="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

// ---- versions ----

TEST(Versions, ParsingIsStrict) {
  // The last one is 2^64 - 1, the largest number that fits in 64 bits. A hyphen may stand inside a
  // pre-release identifier, as in "alpha-1".
  for (const char* good : {"0.1.46", "1.0.0-rc.1", "1.0.0-alpha-1.x", "1.0.0+build.5", "1.0.0-0.3.7+exp.sha.51",
                           "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_version(good)) << good;
  // These include leading zeros (also in a numeric pre-release part), empty identifiers, a path
  // separator and 2^64, one more than the largest accepted number. Strictness matters beyond
  // ordering, because the version text also names a directory in the install layout.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                          "1.0.0-a..b", "1.0.0+", "1.0.0-a_b", " 1.0.0", "1.0.0/..", "18446744073709551616.0.0",
                          "-1.0.0", "1.0.0-é"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // A number with 200 digits has to be refused and not wrap round to some small value.
  EXPECT_FALSE(parse_version(std::string(200, '1') + ".0.0"));
}

TEST(Versions, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ascending[] = {"0.1.9",        "0.1.45",          "0.1.46-rc.1",      "0.1.46",
                             "0.1.47",       "0.2.0",           "0.10.0",           "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",      "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0-rc.99999999999999999999999", "1.0.0-rc.a",
                             "1.0.0",        "2.0.0"};
  // Neighbours are compared in both directions, so a comparison that is not symmetric fails too.
  // The list has 0.1.9 below 0.1.45, where text order would differ, and a numeric identifier too
  // long for 64 bits that must still rank above rc.1 and below rc.a.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = *parse_version(ascending[i]), b = *parse_version(ascending[i + 1]);
    EXPECT_EQ(compare_versions(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(b, a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata has no part in precedence, so two different texts can compare equal. Code that
  // needs the very same release has to compare the text, as the signed comment check does.
  EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions(*parse_version("0.1.46"), *parse_version("0.1.46")), std::strong_ordering::equal);
}

// ---- the feed ----

TEST(Feed, PicksThisPlatformsPackage) {
  // The other platform comes first, so taking the first entry would give the wrong package.
  const std::string feed = R"({"version":"0.1.47","notes":"Faster tabs","pub_date":"2025-05-01T12:00:00Z",
    "platforms":{"darwin-aarch64":{"url":"https://cdn.test/mac.tar.gz","signature":"bWFj"},
                 "linux-x86_64":{"url":"https://cdn.test/linux.tar.gz","signature":"bGludXg="}}})";
  // Target and architecture are joined with a hyphen to form the key looked up under "platforms".
  auto r = fw::updater::parse_feed(feed, "linux", "x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version.text, "0.1.47");
  EXPECT_EQ(r->url, "https://cdn.test/linux.tar.gz");
  // The signature is handed on as the feed spells it, still in Base64; decoding is left to a later
  // step.
  EXPECT_EQ(r->signature, "bGludXg=");
  EXPECT_EQ(r->notes, "Faster tabs");
  EXPECT_EQ(r->pub_date, "2025-05-01T12:00:00Z");
  // The raw document is kept whole, with the entries for other platforms too.
  EXPECT_EQ(r->raw.at("platforms").size(), 2u);

  // Without "platforms", the url and signature are read from the top level. Notes are optional,
  // and when missing they stay unset and do not become an empty string.
  auto flat = fw::updater::parse_feed(R"({"version":"1.0.0","url":"https://cdn.test/p.tar.gz","signature":"eA=="})",
                                      "linux", "x86_64");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->url, "https://cdn.test/p.tar.gz");
  EXPECT_FALSE(flat->notes);
}

TEST(Feed, RefusesWhatIsNotAUsableFeed) {
  // The messages are compared whole, since they end in values taken from the feed or the arguments
  // and not in anything made at run time.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[]", "the update feed is not a JSON object"},
      {"{", "the update feed is not a JSON object"},
      {R"({"url":"https://a/b","signature":"x"})", "the update feed names no version"},
      {R"({"version":"v1.0.0","url":"https://a/b","signature":"x"})", "the update feed's version is not a semantic version: v1.0.0"},
      {R"({"version":"1.0.0","platforms":{"linux-aarch64":{"url":"https://a/b","signature":"x"}}})",
       "the update feed has no package for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://a/b","signature":"x"}}})",
       "the update package is not offered over https: http://a/b"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
       "the update feed gives no \"signature\" for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":""}}})",
       "the update feed gives no \"signature\" for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":[]})", "the update feed's \"platforms\" is not an object"},
      {R"({"version":"1.0.0","notes":7,"url":"https://a/b","signature":"x"})", "the update feed's \"notes\" is not text"},
      {R"({"version":"1.0.0","x":)" + std::string(20, '[') + std::string(20, ']') + "}",
       "the update feed is nested too deeply"},
  };
  for (const auto& c : cases) {
    auto r = fw::updater::parse_feed(c.text, "linux", "x86_64");
    // The assertion has to come first, because error() is meaningful only on a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // One byte over the size limit is refused.
  EXPECT_FALSE(fw::updater::parse_feed(std::string(fw::updater::kMaxFeedBytes + 1, ' '), "linux", "x86_64"));
}

TEST(Feed, EndpointTemplatesAreFilledForThisBuild) {
  // Both placeholders are filled here; the next template has only the target and must come out
  // without the architecture.
  EXPECT_EQ(fw::updater::fill_endpoint("https://cdn.test/desktop/latest-{{target}}-{{arch}}.json", "linux", "x86_64"),
            "https://cdn.test/desktop/latest-linux-x86_64.json");
  EXPECT_EQ(fw::updater::fill_endpoint("https://site.test/download/desktop/latest-{{target}}.json", "linux", "x86_64"),
            "https://site.test/download/desktop/latest-linux.json");
  // This compares characters, where EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(fw::updater::kTarget, "linux");
}

// The signed trusted comment must name the release the feed offers, on this platform.
TEST(Feed, TheSignedCommentNamesTheOfferedReleaseAndPlatform) {
  // The package signature alone proves who signed the bytes, not which release they are. Without
  // this comparison, a correctly signed 0.1.40 package could be offered as 0.1.47.
  const auto version = *parse_version("0.1.47");
  EXPECT_EQ(fw::updater::expected_trusted_comment(version, "linux", "x86_64"), "vexaro-desktop 0.1.47 linux-x86_64");
  // The comment must have its exact shape: a trailing or doubled space already makes it name no
  // release. A well-formed comment is then checked for version and platform, each with its own
  // message.
  struct Case {
    const char* comment;
    const char* error;  // empty: accepted
  } cases[] = {
      {"vexaro-desktop 0.1.47 linux-x86_64", ""},
      {"vexaro-desktop 0.1.40 linux-x86_64", "the update's signature is for version 0.1.40, but the feed offers 0.1.47"},
      {"vexaro-desktop 0.1.47+build.7 linux-x86_64",
       "the update's signature is for version 0.1.47+build.7, but the feed offers 0.1.47"},
      {"vexaro-desktop 0.1.47 linux-aarch64", "the update's signature is for linux-aarch64, not for linux-x86_64"},
      {"vexaro-desktop 0.1.47 linux-x86_64 ", "the update's signature does not name a release of vexaro-desktop"},
      {"vexaro-desktop  0.1.47 linux-x86_64", "the update's signature does not name a release of vexaro-desktop"},
      {"other-program 0.1.47 linux-x86_64", "the update's signature does not name a release of vexaro-desktop"},
      {"timestamp:1714564800\tfile:vexaro-desktop-0.1.47-linux-x86_64.tar.gz",
       "the update's signature does not name a release of vexaro-desktop"},
      {"", "the update's signature does not name a release of vexaro-desktop"},
  };
  for (const auto& c : cases) {
    // The version is compared as text, so 0.1.47+build.7 is refused for 0.1.47 although the two
    // have equal precedence.
    auto r = fw::updater::check_trusted_comment(c.comment, version, "linux", "x86_64");
    // Acceptance is mapped to an empty string, so one comparison covers both accepted and refused
    // cases.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.comment;
  }
}

// ---- packages and the install layout ----

TEST(Package, EntryNamesAreCleanedOrRefused) {
  // An unset value means refused, while an empty string means the package's root directory itself,
  // as for "./". A ".." component is refused even where it would stay inside, as in "a/..", but
  // "..a" is an ordinary name because whole components are compared.
  struct Case {
    const char* name;
    std::optional<std::string> clean;
  } cases[] = {
      {"bin/vexaro-desktop", "bin/vexaro-desktop"}, {"./bin/x", "bin/x"}, {"./", ""}, {".", ""},
      {"a//b/./c/", "a/b/c"}, {"/etc/passwd", std::nullopt}, {"../x", std::nullopt}, {"a/../../x", std::nullopt},
      {"a/..", std::nullopt}, {"", std::nullopt}, {"..a/b", "..a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::updater::clean_entry_name(c.name), c.clean) << c.name;
}

TEST(Package, UnsafeOrOversizedPackagesAreRefusedAndNothingLeavesTheDirectory) {
  testing::ScratchDir scratch("vexaro-package");
  // This directory is a sibling of the ones unpacked into, so "../outside/evil" would land exactly
  // here if a climbing name were followed.
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string error;  // empty: unpacks
  } cases[] = {
      {"a plain package", {tar_dir("./"), tar_dir("./bin"), tar_file("./bin/app", "run", 0755)}, ""},
      {"a climbing name", {tar_file("bin/app", "x"), tar_file("../outside/evil", "x")},
       "the update package holds an unsafe name: ../outside/evil"},
      {"an absolute name", {tar_file((outside / "abs").string(), "x")}, "the update package holds an unsafe name: /"},
      {"a symbolic link", {TarEntry{"lib", "", TarEntry::Kind::Symlink, 0777, outside.string()}},
       "the update package holds an entry that is not a file or a directory: lib"},
      {"a hard link", {tar_file("a", "x"), TarEntry{"b", "", TarEntry::Kind::Hardlink, 0644, "a"}},
       "the update package holds an entry that is not a file or a directory: b"},
      {"a pipe", {TarEntry{"p", "", TarEntry::Kind::Fifo, 0644, ""}},
       "the update package holds an entry that is not a file or a directory: p"},
      {"too large", {tar_file("a", std::string(600, 'a')), tar_file("b", std::string(600, 'b'))},
       "the update package is too large"},
      {"too many entries", {tar_file("1", ""), tar_file("2", ""), tar_file("3", ""), tar_file("4", ""), tar_file("5", "")},
       "the update package holds too many entries"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a directory of its own, so files from an earlier case cannot make a later one
    // pass.
    const fs::path into = scratch.path() / ("into-" + std::to_string(n++));
    fs::create_directories(into);
    // The limits are 1000 bytes of content and 4 entries. Two files of 600 bytes are each below
    // the first limit but make 1200 together, so the total is what counts; five empty files break
    // only the second.
    auto r = fw::updater::extract_package(testing::make_tar_gz(c.entries), into, {1000, 4});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(into / "bin/app"), "run");
      EXPECT_EQ(fs::status(into / "bin/app").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    } else {
      ASSERT_FALSE(r);
      // A prefix is enough here: the absolute name goes on with the scratch directory's path,
      // which the table cannot spell out.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
    }
    // This is checked after refusals as well, because entries before the bad one may already have
    // been unpacked when the error comes.
    EXPECT_TRUE(fs::is_empty(outside));
  }
  EXPECT_FALSE(fw::updater::extract_package("not an archive at all", scratch.path() / "into-0"));
}

TEST(Package, ModesAreReducedToPlainOnes) {
  testing::ScratchDir scratch("vexaro-package-modes");
  // No limits are passed, so the defaults apply.
  auto r = fw::updater::extract_package(
      testing::make_tar_gz({tar_file("setuid", "x", 04755), tar_file("world", "x", 0666), tar_file("plain", "x", 0600)}),
      scratch.path());
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat((scratch.path() / "setuid").c_str(), &st), 0);
  // The mask 07000 covers the setuid, setgid and sticky bits; the packaged mode 04755 has the
  // first of them set.
  EXPECT_EQ(st.st_mode & 07000, 0u);
  ASSERT_EQ(::stat((scratch.path() / "world").c_str(), &st), 0);
  // The mask 0022 is write permission for group and others, both set in the packaged 0666.
  EXPECT_EQ(st.st_mode & 0022, 0u);
}

// A per-user install of version 0.1.46 in a scratch directory.
struct Layout {
  // Builds the tree that the updater recognises: one directory for each version under "versions",
  // and a "current" link that selects one of them.
  explicit Layout(const std::string& name) : scratch(name), root(scratch.path() / "opt" / "vexaro-desktop") {
    write_file(root / "versions/0.1.46/bin/vexaro-desktop", "old program", fs::perms(0755));
    // The link's target is relative, so it is resolved from the directory that holds the link and
    // does not depend on where the root lies.
    fs::create_directory_symlink("versions/0.1.46", root / "current");
  }
  fs::path executable(const std::string& version) const { return root / "versions" / version / "bin/vexaro-desktop"; }
  // Returns the link's own text without resolving it, which is why the tests compare with
  // "versions/..." and not with a full path.
  std::string current() const { return fs::read_symlink(root / "current").string(); }
  // Lists hidden names too, so a staging directory left behind shows up in the comparisons.
  // Directory order is unspecified, hence the sort.
  std::vector<std::string> versions() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "versions")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Must stay declared before root: members are initialised in declaration order, and root's
  // initialiser calls scratch.path().
  testing::ScratchDir scratch;
  fs::path root;
};

// Bytes that do not compress, so that cutting the package cuts this file.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  // A xorshift generator needs a state other than zero, since zero would only produce zeros. The
  // fixed start makes the same bytes on each run.
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string good_package(const std::string& marker) {
  // The program comes before 512 KiB of noise, so a package cut in half breaks in the data file,
  // after the program's entry. That is the case where a partial unpack could look complete.
  return testing::make_tar_gz({tar_dir("./"), tar_dir("./bin"), tar_file("./bin/vexaro-desktop", marker, 0755),
                               tar_dir("./share"), tar_file("./share/data", noise(512 * 1024))});
}

TEST(InstallLayout, FoundOnlyForAPerUserInstallThisUserMayChange) {
  Layout layout("vexaro-layout-find");
  // The root and the program's relative path are both worked out from the executable's own path,
  // by way of the "versions" directory above it.
  auto found = fw::updater::find_install_layout(layout.executable("0.1.46"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, layout.root);
  // This path is relative to the version directory. Installing uses it again to look for the
  // program in the new package.
  EXPECT_EQ(found->program, fs::path("bin/vexaro-desktop"));

  // Three paths that do not fit: one outside any such tree, one with no "versions" directory, and
  // one that is relative.
  EXPECT_FALSE(fw::updater::find_install_layout("/usr/bin/vexaro-desktop"));
  EXPECT_FALSE(fw::updater::find_install_layout(layout.scratch.path() / "build/vexaro-desktop"));
  EXPECT_FALSE(fw::updater::find_install_layout(fs::path("versions/0.1.46/bin/vexaro-desktop")));

  // Without a current link it is not an install.
  fs::rename(layout.root / "current", layout.root / "was-current");
  EXPECT_FALSE(fw::updater::find_install_layout(layout.executable("0.1.46")));
  // The link is put back so that the refusal checked next can only come from the ownership or the
  // permissions.
  fs::rename(layout.root / "was-current", layout.root / "current");

  // A system-wide install: another owner (or, for an ordinary user, no write permission).
  if (::geteuid() == 0) {
    // Root may write whatever the mode bits say, so taking away write permission would prove
    // nothing; the directory is given to another owner instead.
    ASSERT_EQ(::chown(layout.root.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(layout.root, fs::perms(0555));
  }
  auto refused = fw::updater::find_install_layout(layout.executable("0.1.46"));
  ASSERT_FALSE(refused);
  // The message has to name the directory, so that the user can see which install cannot be
  // changed.
  EXPECT_NE(refused.error().find(layout.root.string()), std::string::npos) << refused.error();
  // Without write permission on this directory, an ordinary user could not remove its entries
  // afterwards.
  fs::permissions(layout.root, fs::perms(0755));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(layout.root.c_str(), 0, 0), 0);
  }
}

TEST(InstallLayout, InstallSwitchesCurrentToTheWholeNewVersion) {
  Layout layout("vexaro-layout-install");
  const auto found = *fw::updater::find_install_layout(layout.executable("0.1.46"));
  auto installed = fw::updater::install_version(found, "0.1.47", good_package("new program"));
  ASSERT_TRUE(installed) << installed.error();
  // The returned path goes through the version directory and not through "current", so it keeps
  // naming this version after later switches.
  EXPECT_EQ(*installed, layout.executable("0.1.47"));
  EXPECT_EQ(layout.current(), "versions/0.1.47");
  EXPECT_EQ(read_file(layout.root / "current/bin/vexaro-desktop"), "new program");
  EXPECT_EQ(read_file(layout.executable("0.1.46")), "old program");  // the running version stays
  EXPECT_EQ(layout.versions(), (std::vector<std::string>{"0.1.46", "0.1.47"}));
  EXPECT_EQ(fs::status(layout.root / "versions/0.1.47").permissions(), fs::perms(0755));

  // A leftover copy of the same version (an install that never switched) is replaced whole.
  write_file(layout.root / "versions/0.1.48/bin/vexaro-desktop", "partial", fs::perms(0755));
  // The new package has no such file. Unpacking over the old directory would leave it there, so
  // its absence below shows that the directory was replaced.
  write_file(layout.root / "versions/0.1.48/stale", "stale");
  // The layout was found while 0.1.46 was current and is used again after the switch; it describes
  // where the install lies, not which version is current.
  installed = fw::updater::install_version(found, "0.1.48", good_package("newer program"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(layout.root / "current/bin/vexaro-desktop"), "newer program");
  EXPECT_FALSE(fs::exists(layout.root / "versions/0.1.48/stale"));
  EXPECT_EQ(layout.versions(), (std::vector<std::string>{"0.1.46", "0.1.47", "0.1.48"}));
  // Apart from these two names nothing may remain in the root, such as a temporary link used for
  // the switch.
  for (const auto& e : fs::directory_iterator(layout.root))
    EXPECT_TRUE(e.path().filename() == "versions" || e.path().filename() == "current") << e.path();
}

TEST(InstallLayout, CurrentNeverMovesBackAndLeftoversOfACrashGo) {
  Layout layout("vexaro-layout-back");
  const auto found = *fw::updater::find_install_layout(layout.executable("0.1.46"));
  // The layout still comes from the 0.1.46 program, but "current" now points at 0.1.48. That is
  // the state of an old process that outlives an update made elsewhere.
  ASSERT_TRUE(fw::updater::install_version(found, "0.1.48", good_package("0.1.48")));
  // The 0.1.46 program, started again by its own path, is offered 0.1.47.
  auto r = fw::updater::install_version(found, "0.1.47", good_package("0.1.47"));
  ASSERT_FALSE(r);
  // The offered version is measured against the "current" link, not against the running program.
  // 0.1.47 is newer than 0.1.46 and is refused all the same.
  EXPECT_EQ(r.error(), "a newer version is already current: 0.1.48");
  EXPECT_EQ(layout.current(), "versions/0.1.48");

  // Stands for an unpack that was interrupted; the temporary link below stands for an interrupted
  // switch. The next successful install has to clear both.
  fs::create_directories(layout.root / "versions/.incoming-abc123/bin");
  fs::create_symlink("versions/0.1.46", layout.root / ".current-0011");
  ASSERT_TRUE(fw::updater::install_version(found, "0.1.49", good_package("0.1.49")));
  // 0.1.47 is missing as well, so the refused install above left no directory behind.
  EXPECT_EQ(layout.versions(), (std::vector<std::string>{"0.1.46", "0.1.48", "0.1.49"}));
  // is_symlink looks at the link itself, where exists() would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(layout.root / ".current-0011"));
}

TEST(InstallLayout, AFailureMidwayLeavesTheOldVersionCurrentAndRunnable) {
  const std::string whole = good_package("new program");
  // The cases fail at different depths: while unpacking, after unpacking when the program is
  // missing or not executable, and on the version name, where ".." under "versions" would mean the
  // root itself.
  struct Case {
    const char* name;
    std::string package;
    std::string version;
    std::string error;
  } cases[] = {
      {"cut off in the middle", whole.substr(0, whole.size() / 2), "0.1.47", "the update package is damaged"},
      {"an unsafe entry after the program",
       testing::make_tar_gz({tar_dir("bin"), tar_file("bin/vexaro-desktop", "new", 0755), tar_file("../../escape", "x")}),
       "0.1.47", "the update package holds an unsafe name: ../../escape"},
      {"no program in it", testing::make_tar_gz({tar_dir("bin"), tar_file("bin/other", "x", 0755)}), "0.1.47",
       "the update package holds no bin/vexaro-desktop"},
      {"a program that cannot run", testing::make_tar_gz({tar_dir("bin"), tar_file("bin/vexaro-desktop", "x", 0644)}),
       "0.1.47", "the update package holds no bin/vexaro-desktop"},
      {"not an archive", "garbage", "0.1.47", "the update package is"},
      {"a version that names no directory", whole, "..", "the version cannot name a directory: .."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh install for each case keeps the effects of one failure out of the next.
    Layout layout("vexaro-layout-fail");
    const auto found = *fw::updater::find_install_layout(layout.executable("0.1.46"));
    auto r = fw::updater::install_version(found, c.version, c.package);
    ASSERT_FALSE(r);
    // The prefix lets the case with garbage bytes accept any message that begins this way, as it
    // does not matter how the bytes are found to be bad.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
    EXPECT_EQ(layout.current(), "versions/0.1.46");
    // Reading through the link shows that it still leads to a complete program, and not only that
    // its text is unchanged.
    EXPECT_EQ(read_file(layout.root / "current/bin/vexaro-desktop"), "old program");
    EXPECT_EQ(layout.versions(), std::vector<std::string>{"0.1.46"});  // no leftover staging directory
    EXPECT_FALSE(fs::exists(layout.scratch.path() / "escape"));
  }
}

// ---- the commands ----

// The updater's commands as the program dispatches them: registered in the command table,
// behind the permissions.
struct UpdaterCommandsFixture : testing::AppFixture {
  explicit UpdaterCommandsFixture(const std::string& prefix) : testing::AppFixture(prefix) {
    fw::updater::register_commands(table);
    // The handler keeps a pointer to this fixture, so a fixture must not be copied or moved, and
    // must outlive the calls made through its app.
    app.set_invoke_handler([this](fw::Invoke& call) { return fw::invoke_handler(app, table, call); });
  }
  std::string call(const std::string& label, const std::string& command, json args, const std::string& page_url) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    // Entering here, and not at the table, sends the call through the access check first. The
    // label and the page URL are what a test varies to act as a different page.
    app.handle_page_command(fw::Invoke{label, command, std::move(args), responder}, "main", page_url);
    // The answer comes back as one string, "ok:" with the result or "err:" with the message, so
    // tests compare a single value.
    return responder->wait();
  }
  fw::CommandTable table;
};

// Every updater command is granted to the main page and answered there, and every granted
// updater command is one the module registers.
TEST(UpdaterCommands, GrantedAndRegisteredBothWays) {
  const auto policy = config::build_access_policy();
  std::set<std::string> granted;
  // rfind with position 0 can match only at the start, which makes it a prefix test that does not
  // search the rest of the key.
  for (const auto& [key, grants] : policy.allowed)
    if (key.rfind("plugin:updater|", 0) == 0) granted.insert(key);
  UpdaterCommandsFixture f("vexaro-updater-commands");
  const auto keys = f.table.names();
  // Comparing as sets finds a difference in either direction: a grant for a command that does not
  // exist, or a command that no page was granted.
  EXPECT_EQ(granted, std::set<std::string>(keys.begin(), keys.end()));

  for (const auto& key : keys) {
    // No updater is managed and no arguments are given, so a command may well answer with an
    // error. The two checks only rule out the errors that mean it was not registered or not
    // granted.
    const auto answer = f.call("main", key, json::object(), "vexaro-app://localhost/index.html");
    EXPECT_EQ(answer.find("not found"), std::string::npos) << key << ": " << answer;
    EXPECT_EQ(answer.find("not allowed"), std::string::npos) << key << ": " << answer;

    // A product page never reaches them.
    EXPECT_EQ(f.call("tab-1", key, json::object(), "https://vexaro.test/editor"),
              "err:Command " + key + " not allowed by ACL");
  }
}

TEST(UpdaterCommands, ArgumentsAndAProgramOutsideAPerUserInstall) {
  UpdaterCommandsFixture f("vexaro-updater-args");
  auto call = [&](const std::string& command, json args) {
    return f.call("main", command, std::move(args), "vexaro-app://localhost/index.html");
  };
  // This has to run before an updater is managed below; the commands are registered by then, but
  // have nothing to work with.
  EXPECT_EQ(call("plugin:updater|check", json::object()), "err:the updater is not available");

  fw::updater::Updater::Options options;
  options.current_version = "0.1.46";
  // The endpoint is on the loopback interface, so a request made by mistake would not leave this
  // machine.
  options.settings.endpoints = {"https://127.0.0.1:9/never-asked.json"};
  // The layout option carries either a layout or the reason there is none, and here it is the
  // reason.
  options.layout = make_error("/usr/bin/vexaro-desktop is not in a per-user install");
  f.app.manage(std::make_shared<fw::updater::Updater>(options));

  // A system-wide program has nothing to replace: no update, and the feed is not asked.
  EXPECT_EQ(call("plugin:updater|check", json::object()), "ok:null");
  EXPECT_EQ(call("plugin:updater|download_and_install", json::object()),
            "err:invalid args `rid` for command `plugin:updater|download_and_install`: command "
            "plugin:updater|download_and_install missing required key rid");
  // No update with id 1 exists, yet the complaint is about the event name, so the arguments are
  // checked before the update is looked up. The space and the "!" are what make the name invalid.
  EXPECT_EQ(call("plugin:updater|download", json{{"rid", 1}, {"onEvent", "bad name!"}}),
            "err:invalid args `onEvent` for command `plugin:updater|download`: Event name must include only "
            "alphanumeric characters, `-`, `/`, `:` and `_`.");
  // The arguments are valid this time, so the lookup itself fails: the check above found no
  // update, and none has been stored.
  EXPECT_EQ(call("plugin:updater|install", json{{"rid", 7}}), "err:no update with id 7");
  // With no new version installed, a restart runs the program that is running now, through the
  // link Linux keeps for each process.
  EXPECT_EQ(fw::updater::restart_executable(f.app), fs::path("/proc/self/exe"));
}

}  // namespace
}  // namespace vexaro
