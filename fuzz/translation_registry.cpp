// The model store's list (models.json) on arbitrary contents. What the reader accepts is
// written out again as JSON and read back to the same records; the pair names and file
// parts it holds go through the checks the downloads apply to them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "framework/json.h"
#include "translation_models/registry.h"

namespace {

using namespace vexaro::translation_models;
using vexaro::json;

// A missing text is written as an explicit null, which the reader has to take back as missing for
// the round trip to hold.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Rebuilds the nesting parse_registry reads: pair, then a list of records, then files by part. The
// key names must match the reader's, and the list keeps the order of the records because same_list
// compares them by position.
std::string written_out(const RegistryFile& file) {
  json models = json::object();
  for (const auto& [pair, records] : file.models) {
    json list = json::array();
    for (const auto& model : records) {
      json files = json::object();
      for (const auto& [part, asset] : model.files)
        files[part] = {{"path", asset.path}, {"uncompressedHash", optional_text(asset.uncompressed_hash)}};
      list.push_back({{"releaseStatus", optional_text(model.release_status)}, {"files", files}});
    }
    models[pair] = list;
  }
  return json{{"baseUrl", file.base_url}, {"models", models}}.dump();
}

// With equal sizes, finding each of a's parts in b is enough: b has no room for a part that a
// lacks.
bool same_files(const RegistryModel& a, const RegistryModel& b) {
  if (a.release_status != b.release_status || a.files.size() != b.files.size()) return false;
  for (const auto& [part, asset] : a.files) {
    const auto it = b.files.find(part);
    if (it == b.files.end() || it->second.path != asset.path || it->second.uncompressed_hash != asset.uncompressed_hash)
      return false;
  }
  return true;
}

// Pairs are matched by key, but the records under a pair must also come in the same order.
bool same_list(const RegistryFile& a, const RegistryFile& b) {
  if (a.base_url != b.base_url || a.models.size() != b.models.size()) return false;
  for (const auto& [pair, records] : a.models) {
    const auto it = b.models.find(pair);
    if (it == b.models.end() || it->second.size() != records.size()) return false;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (!same_files(records[i], it->second[i])) return false;
  }
  return true;
}

}  // namespace

// Input the reader refuses ends the run early; the checks on records need an accepted list. The
// round trip comes first, then each pair's name, the release choice and the file parts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The same bytes as a language code and a file part name.
  (void)check_language_code(text);
  (void)is_model_file_part(text);

  auto file = parse_registry(text);
  if (!file) return 0;
  auto again = parse_registry(written_out(*file));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(same_list(*file, *again));

  for (const auto& [pair, records] : file->models) {
    const auto dash = pair.find('-');
    // The test for npos must come first, since npos + 1 wraps to 0 and the second substr would
    // return the whole name. Two accepted codes around the first dash must make five characters,
    // as in en-de: 2 + 1 + 2.
    if (dash != std::string::npos && check_language_code(pair.substr(0, dash)) &&
        check_language_code(pair.substr(dash + 1)))
      FUZZ_CHECK(pair.size() == 5);
    // The choice must be null exactly when there are no records, and otherwise point into this
    // very list, not to a copy.
    const RegistryModel* picked = pick_release_model(records);
    FUZZ_CHECK((picked == nullptr) == records.empty());
    if (picked) FUZZ_CHECK(picked >= records.data() && picked < records.data() + records.size());
    for (const auto& model : records)
      for (const auto& entry : model.files) (void)is_model_file_part(entry.first);
  }
  return 0;
}
