#include "translation_models/registry.h"

#include <algorithm>
#include <functional>

#include "translation_models/json_reader.h"

namespace vexaro::translation_models {
namespace {

// One record kind: its name for messages and a reader per field, in field order. A record
// is an object with those keys or an array of exactly that many values in that order.
struct Field {
  std::string_view key;
  bool required;
  std::function<void(JsonReader&)> read;
};

void read_record(JsonReader& r, std::string_view record, std::vector<Field> fields) {
  const std::string record_name = "struct " + std::string(record);
  const auto kind = r.peek();
  if (kind == JsonReader::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    r.begin_object();
    std::string key;
    while (r.next_key(key)) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
      if (it == fields.end()) {
        r.skip_value();
        continue;
      }
      const auto i = static_cast<std::size_t>(it - fields.begin());
      if (seen[i]) r.fail("duplicate field `" + key + "`");
      seen[i] = true;
      it->read(r);
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) r.fail("missing field `" + std::string(fields[i].key) + "`");
    return;
  }
  if (kind == JsonReader::Kind::Array) {
    r.begin_array();
    std::size_t count = 0;
    while (r.has_next()) {
      if (count < fields.size())
        fields[count].read(r);
      else
        r.skip_value();
      ++count;
    }
    if (count != fields.size())
      r.fail("invalid length " + std::to_string(count) + ", expected " + record_name + " with " +
             std::to_string(fields.size()) + " elements");
    return;
  }
  r.fail_type(record_name);
}

std::optional<std::string> read_optional_string(JsonReader& r) {
  if (r.peek() == JsonReader::Kind::Null) {
    r.read_null();
    return std::nullopt;
  }
  return r.read_string();
}

RegistryAsset read_asset(JsonReader& r) {
  RegistryAsset asset;
  read_record(r, "RegistryAsset",
              {{"path", true, [&](JsonReader& j) { asset.path = j.read_string(); }},
               {"uncompressedHash", false, [&](JsonReader& j) { asset.uncompressed_hash = read_optional_string(j); }}});
  return asset;
}

RegistryModel read_model(JsonReader& r) {
  RegistryModel model;
  auto read_files = [&](JsonReader& j) {
    model.files.clear();  // an array form after nothing, or a repeated key already refused
    j.begin_object();
    std::string part;
    while (j.next_key(part)) model.files[part] = read_asset(j);  // a repeated part keeps the later file
  };
  read_record(r, "RegistryModel",
              {{"releaseStatus", false, [&](JsonReader& j) { model.release_status = read_optional_string(j); }},
               {"files", true, read_files}});
  return model;
}

RegistryFile read_file(JsonReader& r) {
  RegistryFile file;
  auto read_models = [&](JsonReader& j) {
    j.begin_object();
    std::string pair;
    while (j.next_key(pair)) {
      std::vector<RegistryModel> records;
      j.begin_array();
      while (j.has_next()) records.push_back(read_model(j));
      file.models[pair] = std::move(records);  // a repeated pair keeps the later array
    }
  };
  read_record(r, "RegistryFile",
              {{"baseUrl", true, [&](JsonReader& j) { file.base_url = j.read_string(); }},
               {"models", true, read_models}});
  return file;
}

}  // namespace

Result<RegistryFile> parse_registry(std::string_view text) {
  try {
    JsonReader reader(text, kRegistryMaxDepth);
    RegistryFile file = read_file(reader);
    reader.finish();
    return file;
  } catch (const JsonError& e) {
    return make_error(e.what());
  }
}

Result<void> check_language_code(std::string_view code) {
  if (code.size() != 2 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return make_error(kNotALanguage);
  return ok();
}

bool is_model_file_part(std::string_view part) {
  return std::find(MODEL_FILE_PARTS.begin(), MODEL_FILE_PARTS.end(), part) != MODEL_FILE_PARTS.end();
}

const RegistryModel* pick_release_model(const std::vector<RegistryModel>& models) {
  for (std::string_view channel : RELEASE_CHANNELS)
    for (const auto& m : models)
      if (m.release_status && *m.release_status == channel) return &m;
  return models.empty() ? nullptr : &models.front();
}

std::string pair_text(std::string_view from, std::string_view to) {
  return std::string(from) + " \u2192 " + std::string(to);
}

}  // namespace vexaro::translation_models
