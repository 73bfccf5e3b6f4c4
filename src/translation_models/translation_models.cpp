/*
 * Answers two commands, one naming the files that make up a language pair's model and one
 * returning the bytes of a single file. Both depend on the registry, the store's list of models,
 * which load_model_registry takes from disk or from the store. A file request looks on disk first
 * under a lock for that file; on a miss it consults the registry, downloads, unpacks, checks and
 * stores. Failures travel back as Result errors whose text reaches the caller of the command. The
 * command handlers share one process-wide object, so its HTTP client is built under a once flag.
 */
#include "translation_models/translation_models.h"

#include <system_error>

#include "build_settings.h"
#include "framework/app.h"
#include "framework/invoke.h"
#include "framework/task_runtime.h"
#include "support/app_dirs.h"
#include "support/http_client.h"
#include "support/regular_file.h"

namespace vexaro::translation_models {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// The two bytes that open a gzip stream. Comparing them before unpacking gives a clear message
// when, say, an HTML page arrives with status 200.
constexpr std::uint8_t kGzipMagic[2] = {0x1F, 0x8B};

}  // namespace

TranslationModels::TranslationModels(ServiceSettings settings) : settings_(std::move(settings)) {}

// Several threads may ask at once: one builds the client while the others wait. client_ is not
// replaced afterwards, so the reference holds for as long as this object lives. If construction
// throws, the flag stays unset and the next call tries again.
ModelHttpClient& TranslationModels::client() {
  std::call_once(client_once_, [this] { client_ = std::make_unique<ModelHttpClient>(settings_.http); });
  return *client_;
}

Result<std::filesystem::path> TranslationModels::translation_models_dir() const {
  auto root = settings_.cache_root();
  if (!root) return make_error("The cache directory is unknown: neither XDG_CACHE_HOME nor a home directory is set");
  auto dir = *root / "translation-models";
  std::error_code ec;
  // The error_code form reports failure without throwing. A directory that already exists is not
  // an error, so each request can call this again.
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  return dir;
}

// A failed read and a failed parse both become nullopt, so to load_model_registry a damaged cache
// file looks like a missing one and leads to a download instead of an error.
std::optional<RegistryFile> TranslationModels::read_registry_cache(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxRegistryBytes);
  if (!bytes) return std::nullopt;
  auto parsed = parse_registry(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<std::vector<std::uint8_t>> TranslationModels::download_model_list(const Cancelled& cancelled) {
  auto response = client().get(
      settings_.store.model_list_url(), kMaxRegistryBytes, [](long status, const std::string&) { return is_success(status); },
      cancelled);
  const std::string failed = "Could not download the translation model list";
  if (!response) return make_error(failed + ": " + response.error());
  // The status is tested before the body's own flags, so a 404 is reported as a 404 even when its
  // body was also cut short.
  if (!is_success(response->status))
    return make_error(failed + " (" + http::status_line_text(response->status) + ")");
  if (response->too_large)
    return make_error(failed + ": the list is larger than " + std::to_string(kMaxRegistryBytes) + " bytes");
  if (response->body_error) return make_error(failed + ": " + *response->body_error);
  // The body is a member, which a return statement does not move by itself; without std::move the
  // whole list would be copied.
  return std::move(response->body);
}

Result<RegistryFile> TranslationModels::load_model_registry(const Cancelled& cancelled) {
  auto dir = translation_models_dir();
  if (!dir) return make_error(dir.error());
  const auto cache = *dir / "registry.json";

  // A missing cache file sets ec, which skips the age test and leads straight to the download.
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(cache, ec);
  if (!ec) {
    const auto now = settings_.now();
    // A file time in the future, as after the clock was set back, would give a negative age that
    // passes the second test, so it is ruled out first. The limit is strict: with a maximum of one
    // day, a list 23 hours old is used and one exactly 24 hours old is fetched again. A recent
    // file that does not parse also falls through to the download.
    if (modified <= now && now - modified < REGISTRY_MAX_AGE)
      if (auto cached = read_registry_cache(cache)) return std::move(*cached);
  }

  // Gathers download and parse failures in one Result, so that either one leads to the old cached
  // list below while the error is kept in case that fails too.
  auto fetched = [&]() -> Result<RegistryFile> {
    auto body = download_model_list(cancelled);
    if (!body) return make_error(body.error());
    // Parsing comes before storing: a list that does not parse must not replace the cached one,
    // which the fallback below may still need.
    auto parsed = parse_registry(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!parsed) return make_error("Could not read the translation model list: " + parsed.error());
    // A list that cannot be kept is still good for this call.
    (void)store_registry_cache(cache, *body);
    return parsed;
  }();
  if (fetched) return fetched;
  // Offline, or the store answered badly: a list of any age beats none.
  if (auto cached = read_registry_cache(cache)) return std::move(*cached);
  return fetched;
}

Result<std::vector<std::string>> TranslationModels::translation_model_parts(const std::string& from,
                                                                            const std::string& to,
                                                                            const Cancelled& cancelled) {
  if (auto r = check_language_code(from); !r) return make_error(r.error());
  if (auto r = check_language_code(to); !r) return make_error(r.error());
  auto registry = load_model_registry(cancelled);
  if (!registry) return make_error(registry.error());
  // The key joins the codes in order, so "en" and "de" look up "en-de"; the opposite direction is
  // a separate entry.
  auto it = registry->models.find(from + "-" + to);
  // An unknown pair and a pair for which pick_release_model finds nothing both end as a null
  // pointer and share one error.
  const RegistryModel* model = it == registry->models.end() ? nullptr : pick_release_model(it->second);
  if (!model) return make_error("No translation model for " + pair_text(from, to));
  std::vector<std::string> parts;
  // Walking the fixed part list instead of model->files sets the order of the result and leaves
  // out registry files with other names.
  for (std::string_view part : MODEL_FILE_PARTS)
    if (model->files.count(std::string(part))) parts.emplace_back(part);
  if (parts.empty()) return make_error("No translation model files for " + pair_text(from, to));
  return parts;
}

// The arguments are checked before anything else because they become the lock's key and the file's
// path; a malformed request takes no lock and touches no disk.
Result<std::vector<std::uint8_t>> TranslationModels::translation_model(const std::string& from, const std::string& to,
                                                                       const std::string& part,
                                                                       const Cancelled& cancelled) {
  if (auto r = check_language_code(from); !r) return make_error(r.error());
  if (auto r = check_language_code(to); !r) return make_error(r.error());
  if (!is_model_file_part(part)) return make_error(kNotAModelFile);

  // Held for the whole request, cache hit or download, so a second request for the same
  // file waits and then finds it stored.
  const auto lock = locks_.lock_for(from + "-" + to + "-" + part);
  std::lock_guard guard(*lock);

  auto dir = translation_models_dir();
  if (!dir) return make_error(dir.error());
  // Every component is checked above (two letters, two letters, a known part name), so
  // the path stays inside the cache directory.
  const auto cache_file = *dir / "files" / (from + "-" + to) / part;
  // An empty file counts as a miss and is fetched again. A hit returns before the registry is
  // read, so a stored file needs no network, and its checksum is not computed again.
  if (auto cached = read_regular_file(cache_file, MAX_MODEL_BYTES); cached && !cached->empty())
    return std::move(*cached);

  auto registry = load_model_registry(cancelled);
  if (!registry) return make_error(registry.error());
  auto it = registry->models.find(from + "-" + to);
  const RegistryModel* model = it == registry->models.end() ? nullptr : pick_release_model(it->second);
  if (!model) return make_error("No translation model for " + pair_text(from, to));
  auto asset = model->files.find(part);
  if (asset == model->files.end())
    return make_error("No translation model file '" + part + "' for " + pair_text(from, to));

  auto bytes = fetch_model_file(from, to, asset->second, registry->base_url, cancelled);
  if (!bytes) return bytes;

  // Unlike the model list, a model file that cannot be stored fails the request, even though its
  // bytes are at hand.
  if (auto stored = store_model_file(cache_file, *bytes); !stored) return make_error(stored.error());
  return bytes;
}

// Turns a registry entry into checked, unpacked bytes and writes nothing to disk.
// translation_model stores only what this returns, so a file that fails its checksum does not
// enter the cache.
Result<std::vector<std::uint8_t>> TranslationModels::fetch_model_file(const std::string& from, const std::string& to,
                                                                      const RegistryAsset& asset,
                                                                      const std::string& base_url,
                                                                      const Cancelled& cancelled) {
  const StoreLocation& store = settings_.store;
  auto url = model_file_url(store, base_url, asset.path);
  if (!url) return make_error(url.error());

  auto response = client().get(
      url->href, MAX_MODEL_DOWNLOAD_BYTES,
      [&](long status, const std::string& final_url) {
        return is_success(status) && is_allowed_model_url(store, final_url);
      },
      cancelled);
  const std::string failed = "Could not download the translation model";
  if (!response) return make_error(failed + ": " + response.error());
  if (!is_success(response->status)) return make_error(failed + " (" + http::status_line_text(response->status) + ")");
  // The same address test as in the callback above, repeated here to give a download that ended
  // elsewhere its own message. The status is tested first, so a 404 from another address is still
  // reported as a 404.
  if (!is_allowed_model_url(store, response->final_url))
    return make_error("The translation model download left the model bucket");
  if (response->too_large) return make_error(kTooLarge);
  if (response->body_error) return make_error(failed + ": " + *response->body_error);

  const auto& body = response->body;
  // The size test has to come first, since a body of zero or one byte has no second byte to
  // compare.
  if (body.size() < 2 || body[0] != kGzipMagic[0] || body[1] != kGzipMagic[1])
    return make_error("The translation model download was not a gzip file");
  auto bytes = gunzip_model(body);
  if (!bytes) return bytes;
  // The name body refers to this same vector, so it must not be read below this line.
  response->body = {};  // the compressed copy is no longer needed

  // The digest covers the unpacked bytes, not the download, so it can only be compared after
  // gunzip_model. An entry without a hash skips the comparison.
  if (asset.uncompressed_hash && !hex_digest_matches(*asset.uncompressed_hash, to_hex_lower(sha256(*bytes))))
    return make_error("The translation model for " + pair_text(from, to) + " failed its checksum");
  return bytes;
}

TranslationModels& process_service() {
  // Built once and never destroyed: tasks that outlive the event loop may still use it.
  static TranslationModels* const service = [] {
    ServiceSettings settings;
    settings.store = StoreLocation{build::kModelStoreHost, build::kModelStoreBucket};
#ifdef VEXARO_MODEL_STORE_TEST_CA_FILE
    // Test builds only: the loopback store's certificate authority, made by the tests.
    settings.http.ca_file = VEXARO_MODEL_STORE_TEST_CA_FILE;
#endif
    settings.cache_root = [] { return app_cache_dir(); };
    settings.now = [] { return std::filesystem::file_time_type::clock::now(); };
    return new TranslationModels(std::move(settings));
  }();
  return *service;
}

void register_commands(fw::CommandTable& table) {
  table.add("translation_model_parts", fw::CommandKind::Async,
            fw::reply_command([](fw::App& app, const fw::Invoke& call) -> Result<fw::Reply> {
              const auto from = fw::arg<std::string>(call, "from");
              const auto to = fw::arg<std::string>(call, "to");
              // stopping() is asked anew at each poll, so a shutdown that begins in the middle of
              // a transfer is noticed.
              auto parts = process_service().translation_model_parts(from, to, [&app] { return app.tasks().stopping(); });
              if (!parts) return make_error(parts.error());
              return fw::Reply(std::move(*parts));
            }));
  // Added without reply_command because it answers through call.responder itself. Each path must
  // therefore end in exactly one of resolve_bytes or reject.
  table.add("translation_model", fw::CommandKind::Async, [](fw::App& app, fw::Invoke& call) {
    const auto from = fw::arg<std::string>(call, "from");
    const auto to = fw::arg<std::string>(call, "to");
    const auto part = fw::arg<std::string>(call, "part");
    auto bytes = process_service().translation_model(from, to, part, [&app] { return app.tasks().stopping(); });
    // The file travels as a raw byte reply, never inside JSON.
    if (bytes)
      call.responder->resolve_bytes(std::move(*bytes));
    else
      call.responder->reject(bytes.error());
  });
}

}  // namespace vexaro::translation_models
