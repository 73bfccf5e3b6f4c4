#pragma once
// Translation models for product pages: the store's model list, cached for a day and
// used at any age when the store cannot be reached, and the model files themselves,
// downloaded once, checked (size, gzip, SHA-256), kept in the user's cache directory and
// handed to the page as raw bytes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/commands.h"
#include "support/result.h"
#include "translation_models/model_files.h"
#include "translation_models/model_http_client.h"
#include "translation_models/model_locks.h"
#include "translation_models/registry.h"

namespace vexaro::translation_models {

inline constexpr const char* kNotAModelFile = "Not a translation model file";

struct ServiceSettings {
  StoreLocation store;
  ModelHttpOptions http;
  // The user's application cache directory; none when it cannot be determined.
  std::function<std::optional<std::filesystem::path>()> cache_root;
  // The current time on the file system's clock, against which the list's age is taken.
  std::function<std::filesystem::file_time_type()> now;
};

// Polled while a transfer runs; true abandons it (the program is closing).
using Cancelled = std::function<bool()>;

class TranslationModels {
 public:
  explicit TranslationModels(ServiceSettings settings);

  // The cache directory ("translation-models" in the application cache directory),
  // created with its parents when missing.
  Result<std::filesystem::path> translation_models_dir() const;

  // The model list: the cached registry.json while it is younger than a day, else a fresh
  // download (cached on success), else the cached list of any age, else the download's error.
  Result<RegistryFile> load_model_registry(const Cancelled& cancelled = {});

  // The cached list at `path`; none when it cannot be read or does not parse.
  static std::optional<RegistryFile> read_registry_cache(const std::filesystem::path& path);

  // The part names of the pair's model, in MODEL_FILE_PARTS order.
  Result<std::vector<std::string>> translation_model_parts(const std::string& from, const std::string& to,
                                                           const Cancelled& cancelled = {});

  // One model file's decompressed bytes, from the cache or downloaded and stored. Requests
  // for the same file run one at a time, in arrival order.
  Result<std::vector<std::uint8_t>> translation_model(const std::string& from, const std::string& to,
                                                      const std::string& part, const Cancelled& cancelled = {});

  // The service's one HTTP client, built by the first request that needs it.
  ModelHttpClient& client();

  const ServiceSettings& settings() const { return settings_; }

 private:
  Result<std::vector<std::uint8_t>> download_model_list(const Cancelled& cancelled);
  Result<std::vector<std::uint8_t>> fetch_model_file(const std::string& from, const std::string& to,
                                                     const RegistryAsset& asset, const std::string& base_url,
                                                     const Cancelled& cancelled);

  ServiceSettings settings_;
  std::once_flag client_once_;
  std::unique_ptr<ModelHttpClient> client_;
  ModelLocks locks_;
};

// The service of this process: the build's model store and the user's cache directory.
TranslationModels& process_service();

// translation_model_parts and translation_model.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::translation_models
