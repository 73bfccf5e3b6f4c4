#pragma once
// One page command as it reaches a handler: its arguments, and the way it is answered.
//
// Command bodies include this header widely, so it stays light: JSON is only declared
// (support/json_fwd.h). A body that reads plain arguments (texts, booleans, numbers, lists
// of them) and answers a plain value (Reply) needs nothing else; one that reads an
// argument as a JSON value, or answers a JSON value it builds, includes framework/json.h.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json_box.h"
#include "support/json_fwd.h"
#include "support/result.h"

namespace vexaro::fw {

// Answers a page's promise. Exactly one of the three calls takes effect; later calls are
// ignored. Any thread may answer; the backend delivers the answer on the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const json& value) = 0;
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void reject(const std::string& message) = 0;
};

struct PageCommand;

struct Invoke {
  std::string label;    // the calling webview's label, bound by the backend, never read from the page
  std::string command;  // command key: a program command, or "plugin:<family>|<command>"
  JsonBox args = JsonBox::object();
  std::shared_ptr<Responder> responder;
  // The command's entry in the page command list, set by the dispatcher: the argument
  // readers refuse keys and types the list does not give the command.
  const PageCommand* declared = nullptr;
};

// Thrown by the argument readers; the dispatcher turns it into a rejection.
class InvalidArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The framework's invalid-argument text: names the argument and the command.
std::string invalid_args_message(const std::string& command, const std::string& key, const std::string& reason);

// Reads a required argument; a missing key, null or a value of the wrong type throws
// InvalidArgs, and so does a key or type that the call's `declared` entry does not list.
template <class T>
T arg(const Invoke& call, const std::string& key);

// Reads an optional argument; absent or null gives none, a wrong type throws InvalidArgs.
template <class T>
std::optional<T> optional_arg(const Invoke& call, const std::string& key);

// Supported argument types. `json` and `JsonBox` read any value (the list's "json"): the
// value itself, or boxed for a file that only passes it on.
extern template std::string arg<std::string>(const Invoke&, const std::string&);
extern template bool arg<bool>(const Invoke&, const std::string&);
extern template double arg<double>(const Invoke&, const std::string&);
extern template std::uint32_t arg<std::uint32_t>(const Invoke&, const std::string&);
extern template std::vector<std::uint32_t> arg<std::vector<std::uint32_t>>(const Invoke&, const std::string&);
extern template std::vector<std::string> arg<std::vector<std::string>>(const Invoke&, const std::string&);
extern template json arg<json>(const Invoke&, const std::string&);
extern template JsonBox arg<JsonBox>(const Invoke&, const std::string&);
extern template std::optional<std::string> optional_arg<std::string>(const Invoke&, const std::string&);
extern template std::optional<std::uint32_t> optional_arg<std::uint32_t>(const Invoke&, const std::string&);

// A plain answer: null, a boolean, an integer, a number, a text, a list of texts, or a
// JSON value built elsewhere. It is answered as the JSON value of the same kind: an
// unsigned integer as an unsigned JSON integer, a double as a JSON number with a
// fraction ("1.0"), as the JSON library writes each.
class Reply {
 public:
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
                             std::vector<std::string>, JsonBox>;

  // Each kind is placed by its type, never by the variant's choice among conversions.
  Reply() = default;
  Reply(std::nullptr_t) {}
  Reply(bool value) : value_(std::in_place_type<bool>, value) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Reply(T value) {
    if constexpr (std::is_signed_v<T>)
      value_.emplace<std::int64_t>(value);
    else
      value_.emplace<std::uint64_t>(value);
  }
  Reply(double value) : value_(std::in_place_type<double>, value) {}
  Reply(std::string value) : value_(std::in_place_type<std::string>, std::move(value)) {}
  Reply(const char* value) : value_(std::in_place_type<std::string>, value) {}
  Reply(std::vector<std::string> value) : value_(std::in_place_type<std::vector<std::string>>, std::move(value)) {}
  Reply(JsonBox value) : value_(std::in_place_type<JsonBox>, std::move(value)) {}

  const Value& value() const { return value_; }
  // The JSON value it answers (framework/invoke.cpp).
  json to_json() const;

 private:
  Value value_;
};

// Answers with the value, or rejects with the error text.
void answer(Responder& responder, const Result<Reply>& result);
// Answers null, or rejects with the error text.
void answer(Responder& responder, const Result<void>& result);

}  // namespace vexaro::fw
