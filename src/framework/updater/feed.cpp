/*
 * Turns the text of an update feed into a Release for one platform, and fills in endpoint
 * templates. Parsing goes from cheap checks to specific ones: size, nesting, version, optional
 * texts, then the platform's package. The first failure ends it with a message, so a caller gets
 * either a complete Release or an error. The pieces are copied out of the parsed document before
 * the document itself moves into the Release.
 */
#include "framework/updater/feed.h"

#include "support/json_reader.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::fw::updater {
namespace {

// The feed nests three levels deep; anything much deeper is not a feed.
constexpr std::size_t kMaxNesting = 8;

// Has three outcomes: an absent key or a null gives success with an empty optional, a string gives
// its text, and another type is an error.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("the update feed's \"") + key + "\" is not text");
  return std::optional<std::string>(it->get<std::string>());
}

// Missing, null, non-text and empty values all give the same error; `where` only serves its
// wording.
Result<std::string> required_text(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
    return make_error("the update feed gives no \"" + std::string(key) + "\" for " + where);
  return it->get<std::string>();
}

}  // namespace

std::string platform_key(std::string_view target, std::string_view arch) {
  return std::string(target) + "-" + std::string(arch);
}

Result<Release> parse_feed(std::string_view text, std::string_view target, std::string_view arch) {
  if (text.size() > kMaxFeedBytes) return make_error("the update feed is too large");
  auto read = parse_json(text, kMaxNesting);
  // Tested before the general failure below, which would otherwise report deep nesting as not
  // being a JSON object.
  if (!read && is_nesting_error(read.error())) return make_error("the update feed is nested too deeply");
  if (!read || !read->is_object()) return make_error("the update feed is not a JSON object");
  json doc = std::move(*read);

  Release release;
  auto version_text = doc.find("version");
  if (version_text == doc.end() || !version_text->is_string())
    return make_error("the update feed names no version");
  auto version = parse_version(version_text->get<std::string>());
  if (!version) return make_error("the update feed's version is not a semantic version: " + echoed(version_text->get<std::string>()));
  release.version = std::move(*version);

  auto notes = optional_text(doc, "notes");
  if (!notes) return make_error(notes.error());
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return make_error(pub_date.error());
  release.notes = std::move(*notes);
  release.pub_date = std::move(*pub_date);

  const std::string key = platform_key(target, arch);
  // `entry` points into `doc`, so `doc` must stay in place until the url and signature are read.
  // Once "platforms" is present, even as null, the top-level url and signature are not used as a
  // fallback. For "linux" and "x86_64" the entry looked up is "linux-x86_64".
  const json* entry = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return make_error("the update feed's \"platforms\" is not an object");
    auto it = platforms->find(key);
    if (it == platforms->end()) return make_error("the update feed has no package for " + echoed(key));
    if (!it->is_object()) return make_error("the update feed's entry for " + key + " is not an object");
    entry = &*it;
  }
  auto url = required_text(*entry, "url", key);
  if (!url) return make_error(url.error());
  auto signature = required_text(*entry, "signature", key);
  if (!signature) return make_error(signature.error());
  const auto parsed = parse_url(*url);
  if (!parsed || parsed->scheme != "https") return make_error("the update package is not offered over https: " + echoed(*url));
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  // Must come after the last use of `entry` and `version_text`, which refer into `doc`.
  release.raw = std::move(doc);
  return release;
}

std::string fill_endpoint(std::string endpoint, std::string_view target, std::string_view arch) {
  auto replace_all = [&endpoint](std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value containing its own placeholder cannot
    // loop forever. In "{{target}}/{{arch}}", "linux" replaces the match at 0 and the next search
    // starts at 5.
    for (auto at = endpoint.find(from); at != std::string::npos; at = endpoint.find(from, at + to.size()))
      endpoint.replace(at, from.size(), to);
  };
  replace_all("{{target}}", target);
  replace_all("{{arch}}", arch);
  return endpoint;
}

}  // namespace vexaro::fw::updater
