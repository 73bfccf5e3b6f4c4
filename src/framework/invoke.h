#pragma once
// One page command as it reaches a handler, and the way it is answered.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/json.h"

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
  json args = json::object();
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

// Supported argument types.
extern template std::string arg<std::string>(const Invoke&, const std::string&);
extern template bool arg<bool>(const Invoke&, const std::string&);
extern template double arg<double>(const Invoke&, const std::string&);
extern template std::uint32_t arg<std::uint32_t>(const Invoke&, const std::string&);
extern template std::vector<std::uint32_t> arg<std::vector<std::uint32_t>>(const Invoke&, const std::string&);
extern template std::vector<std::string> arg<std::vector<std::string>>(const Invoke&, const std::string&);
extern template json arg<json>(const Invoke&, const std::string&);
extern template std::optional<std::string> optional_arg<std::string>(const Invoke&, const std::string&);
extern template std::optional<std::uint32_t> optional_arg<std::uint32_t>(const Invoke&, const std::string&);

}  // namespace vexaro::fw
