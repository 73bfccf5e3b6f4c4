#pragma once
// The model store's list of translation models (models.json) as the launcher reads it:
// its three records, their strict reader, and the choice of one model for a language pair.
#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace vexaro::translation_models {

// The files a model can have, in the order of every list this service returns.
inline constexpr std::array<std::string_view, 5> MODEL_FILE_PARTS = {"model", "vocab", "srcVocab", "trgVocab",
                                                                      "lexicalShortlist"};
// Preferred release channels, best first.
inline constexpr std::array<std::string_view, 2> RELEASE_CHANNELS = {"Release Desktop", "Release"};
// A cached list younger than this is used without asking the store.
inline constexpr std::chrono::seconds REGISTRY_MAX_AGE{86'400};

// The list is a few hundred kilobytes; anything near this bound is not a model list, and
// reading it whole would only cost memory.
inline constexpr std::size_t kMaxRegistryBytes = 16u * 1024 * 1024;
// The list nests six levels deep (document, models, a pair's array, a model, its files,
// a file); the bound leaves room for members the launcher does not read.
inline constexpr std::size_t kRegistryMaxDepth = 32;
// A list has some tens of thousands of values (pairs, records, files and their members);
// the bound keeps what a hostile list of tiny values costs to read near 50 MB.
inline constexpr std::size_t kRegistryMaxValues = 500'000;

inline constexpr const char* kNotALanguage = "Not a translation language";

struct RegistryAsset {
  std::string path;                              // gzip file, relative to the list's baseUrl
  std::optional<std::string> uncompressed_hash;  // SHA-256 of the decompressed file, hex
};

struct RegistryModel {
  std::optional<std::string> release_status;
  std::map<std::string, RegistryAsset> files;  // part name -> file
};

struct RegistryFile {
  std::string base_url;
  std::map<std::string, std::vector<RegistryModel>> models;  // "en-de" -> records
};

// Reads a whole list. Unknown members are ignored; a known member given twice in one
// object, a missing required member, a wrong type or a record array of the wrong length
// is an error naming the fault with its line and column. Within `models` and `files` a
// repeated key keeps the later value.
Result<RegistryFile> parse_registry(std::string_view text);

// Exactly two lower-case ASCII letters; anything else fails with kNotALanguage.
Result<void> check_language_code(std::string_view code);

bool is_model_file_part(std::string_view part);

// The record of the best release channel (first in array order), else the first record;
// none for an empty array.
const RegistryModel* pick_release_model(const std::vector<RegistryModel>& models);

// "en → de" (U+2192 with a space on each side), as messages write a pair.
std::string pair_text(std::string_view from, std::string_view to);

}  // namespace vexaro::translation_models
