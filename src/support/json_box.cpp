/*
 * Gives value_ a live json from construction onwards, in a moved-from box too, so the accessors
 * and the comparison dereference it without a check.
 */
#include "support/json_box.h"

#include <utility>

#include "support/json.h"

namespace vexaro {

JsonBox::JsonBox() : value_(std::make_unique<json>()) {}
JsonBox::JsonBox(json value) : value_(std::make_unique<json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<json>(*other.value_)) {}
JsonBox::JsonBox(JsonBox&& other) noexcept : value_(std::exchange(other.value_, std::make_unique<json>())) {}
JsonBox::~JsonBox() = default;

JsonBox& JsonBox::operator=(const JsonBox& other) {
  *value_ = *other.value_;
  return *this;
}

// The boxes trade pointers, so nothing is allocated; the old value of this box is then dropped in
// `other`.
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept {
  std::swap(value_, other.value_);
  *other.value_ = nullptr;
  return *this;
}

JsonBox JsonBox::object() { return JsonBox(json::object()); }

bool JsonBox::operator==(const JsonBox& other) const { return *value_ == *other.value_; }

}  // namespace vexaro
