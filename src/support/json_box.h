#pragma once
// A JSON value held behind a pointer, for a member of a widely included struct: its
// header then declares JSON only (support/json_fwd.h), and the files that read or build
// the value include support/json.h. Copies are deep; a moved-from box holds null.
#include <memory>

#include "support/json_fwd.h"

namespace vexaro {

class JsonBox {
 public:
  JsonBox();  // null
  JsonBox(json value);
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  ~JsonBox();

  // An empty object.
  static JsonBox object();

  const json& value() const { return *value_; }
  json& value() { return *value_; }
  operator const json&() const { return *value_; }

  bool operator==(const JsonBox& other) const;

 private:
  std::unique_ptr<json> value_;
};

}  // namespace vexaro
