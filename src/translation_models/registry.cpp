#include "translation_models/registry.h"

#include <algorithm>
#include <functional>

#include "support/json_reader.h"

namespace vexaro::translation_models {
namespace {

// Reads the records from the shared reader's tree, in document order, so the first fault
// found is the first in the text; each fault names the place where its value ends.
class RegistryReader {
 public:
  explicit RegistryReader(std::string_view text) : text_(text) {}

  Result<RegistryFile> read_file(const JsonNode& node) {
    RegistryFile file;
    auto read_models = [&](const JsonNode& models) -> Result<void> {
      if (models.kind != JsonNode::Kind::Object) return type_error(models, "a map");
      for (const auto& [pair, records] : models.members) {
        if (records.kind != JsonNode::Kind::Array) return type_error(records, "a sequence");
        std::vector<RegistryModel> list;
        for (const auto& item : records.items) {
          auto model = read_model(item);
          if (!model) return make_error(model.error());
          list.push_back(std::move(*model));
        }
        file.models[pair] = std::move(list);  // a repeated pair keeps the later array
      }
      return ok();
    };
    auto r = read_record(node, "RegistryFile",
                         {{"baseUrl", true, [&](const JsonNode& v) { return read_string(v, file.base_url); }},
                          {"models", true, read_models}});
    if (!r) return make_error(r.error());
    return file;
  }

 private:
  // One field of a record: its key, whether it must be there, and its reader.
  struct Field {
    std::string_view key;
    bool required;
    std::function<Result<void>(const JsonNode&)> read;
  };

  // A record is an object with the fields' keys (others ignored, a field given twice
  // refused) or an array of exactly as many values, in field order.
  Result<void> read_record(const JsonNode& node, std::string_view record, const std::vector<Field>& fields) {
    const std::string record_name = "struct " + std::string(record);
    if (node.kind == JsonNode::Kind::Object) {
      std::vector<bool> seen(fields.size(), false);
      for (const auto& member : node.members) {
        const std::string& key = member.first;
        const JsonNode& value = member.second;
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
        if (it == fields.end()) continue;
        const auto i = static_cast<std::size_t>(it - fields.begin());
        if (seen[i]) return fail("duplicate field `" + key + "`", value.start);
        seen[i] = true;
        if (auto r = it->read(value); !r) return r;
      }
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`", node.end);
      return ok();
    }
    if (node.kind == JsonNode::Kind::Array) {
      for (std::size_t i = 0; i < node.items.size() && i < fields.size(); ++i)
        if (auto r = fields[i].read(node.items[i]); !r) return r;
      if (node.items.size() != fields.size())
        return fail("invalid length " + std::to_string(node.items.size()) + ", expected " + record_name + " with " +
                        std::to_string(fields.size()) + " elements",
                    node.end);
      return ok();
    }
    return type_error(node, record_name);
  }

  Result<RegistryModel> read_model(const JsonNode& node) {
    RegistryModel model;
    auto read_files = [&](const JsonNode& files) -> Result<void> {
      if (files.kind != JsonNode::Kind::Object) return type_error(files, "a map");
      model.files.clear();  // an array form after nothing, or a repeated key already refused
      for (const auto& [part, asset] : files.members) {
        auto read = read_asset(asset);
        if (!read) return make_error(read.error());
        model.files[part] = std::move(*read);  // a repeated part keeps the later file
      }
      return ok();
    };
    auto r = read_record(
        node, "RegistryModel",
        {{"releaseStatus", false, [&](const JsonNode& v) { return read_optional_string(v, model.release_status); }},
         {"files", true, read_files}});
    if (!r) return make_error(r.error());
    return model;
  }

  Result<RegistryAsset> read_asset(const JsonNode& node) {
    RegistryAsset asset;
    auto r = read_record(
        node, "RegistryAsset",
        {{"path", true, [&](const JsonNode& v) { return read_string(v, asset.path); }},
         {"uncompressedHash", false,
          [&](const JsonNode& v) { return read_optional_string(v, asset.uncompressed_hash); }}});
    if (!r) return make_error(r.error());
    return asset;
  }

  Result<void> read_string(const JsonNode& node, std::string& out) {
    if (!node.is_string()) return type_error(node, "a string");
    out = node.text();
    return ok();
  }

  Result<void> read_optional_string(const JsonNode& node, std::optional<std::string>& out) {
    if (node.is_null()) {
      out.reset();
      return ok();
    }
    std::string text;
    if (auto r = read_string(node, text); !r) return r;
    out = std::move(text);
    return ok();
  }

  // The list's messages name a value as the shared reader does, without its backticks:
  // "integer 5", "boolean true", "string \"x\"", "map".
  Error type_error(const JsonNode& node, std::string_view expected) const {
    std::string named = json_unexpected(node);
    if (!node.is_string()) std::erase(named, '`');
    return fail("invalid type: " + named + ", expected " + std::string(expected), node.start);
  }

  Error fail(const std::string& message, std::size_t at) const {
    return make_error(message + json_place(text_, at));
  }

  std::string_view text_;
};

}  // namespace

Result<RegistryFile> parse_registry(std::string_view text) {
  auto tree = read_json(text, JsonReadOptions{.max_depth = kRegistryMaxDepth, .max_values = kRegistryMaxValues});
  if (!tree) return make_error(tree.error());
  return RegistryReader(text).read_file(*tree);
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
