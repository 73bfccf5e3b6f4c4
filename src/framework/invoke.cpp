/*
 * Turns the JSON arguments of a page call into C++ values and a command's outcome back into JSON.
 * A read checks the command's declared entry, looks the key up, then converts through the
 * specialization for the requested type; the first mismatch throws InvalidArgs. Answers go the
 * other way, from a Result to one call on the responder.
 */
#include "framework/invoke.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "framework/json.h"
#include "framework/page_commands.h"

namespace vexaro::fw {
namespace {

[[noreturn]] void fail(const Invoke& call, const std::string& key, const std::string& reason) {
  throw InvalidArgs(invalid_args_message(call.command, key, reason));
}

// Signed and unsigned integers share one word, while 3.0 is a floating point number. Whatever
// passes none of the tests is reported as null.
std::string type_name(const json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) return "integer";
  if (v.is_number_float()) return "floating point number";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

// Has no general body, so a type without a specialization fails the build instead of converting by
// some default.
template <class T>
T convert(const Invoke& call, const std::string& key, const json& v);

template <>
std::string convert<std::string>(const Invoke& call, const std::string& key, const json& v) {
  if (!v.is_string()) fail(call, key, "invalid type: " + type_name(v) + ", expected a string");
  return v.get<std::string>();
}

template <>
bool convert<bool>(const Invoke& call, const std::string& key, const json& v) {
  if (!v.is_boolean()) fail(call, key, "invalid type: " + type_name(v) + ", expected a boolean");
  return v.get<bool>();
}

template <>
double convert<double>(const Invoke& call, const std::string& key, const json& v) {
  if (!v.is_number()) fail(call, key, "invalid type: " + type_name(v) + ", expected f64");
  return v.get<double>();
}

template <>
std::uint32_t convert<std::uint32_t>(const Invoke& call, const std::string& key, const json& v) {
  // The JSON library tells signed and unsigned integers apart, so each is read at 64 bits before
  // the range test: 4294967296 fails here and -1 in the signed branch, both as a bad value. 3.0
  // matches neither and fails as a bad type.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      fail(call, key, "invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    fail(call, key, "invalid value: integer `" + std::to_string(n) + "`, expected u32");
  }
  fail(call, key, "invalid type: " + type_name(v) + ", expected u32");
}

template <>
json convert<json>(const Invoke&, const std::string&, const json& v) {
  return v;
}

template <>
JsonBox convert<JsonBox>(const Invoke&, const std::string&, const json& v) {
  return JsonBox(v);
}

// Elements go through the single-value converter under the list's own key: [1, "a"] read as u32
// fails on "a" with a message that names the argument, not the position. An empty array gives an
// empty list.
template <class E>
std::vector<E> convert_vector(const Invoke& call, const std::string& key, const json& v) {
  if (!v.is_array()) fail(call, key, "invalid type: " + type_name(v) + ", expected a sequence");
  std::vector<E> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(convert<E>(call, key, e));
  return out;
}

template <>
std::vector<std::uint32_t> convert<std::vector<std::uint32_t>>(const Invoke& call, const std::string& key, const json& v) {
  return convert_vector<std::uint32_t>(call, key, v);
}

template <>
std::vector<std::string> convert<std::vector<std::string>>(const Invoke& call, const std::string& key, const json& v) {
  return convert_vector<std::string>(call, key, v);
}

// These words are compared with the type text of the page command list, so they must match its
// spelling. Both json and JsonBox end in the last branch.
template <class T>
constexpr const char* list_type() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, double>) return "number";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) return "u32[]";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return "string[]";
  else return "json";
}

// A command of the table reads only the arguments the page command list gives it, as
// the list gives them: a body and the list that disagree fail every call of the command.
template <class T>
void check_declared(const Invoke& call, const std::string& key, bool optional) {
  if (!call.declared) return;
  const PageCommandArgument* declared = call.declared->find_arg(key);
  if (!declared) fail(call, key, "not an argument of " + call.command + " in the page command list");
  if (declared->type != list_type<T>() || declared->optional != optional)
    fail(call, key,
         std::string("read as ") + list_type<T>() + (optional ? "?" : "") + ", the page command list declares " +
             declared->type + (declared->optional ? "?" : ""));
}

// Arguments that are not an object count as having no keys. A key present with null still gives a
// pointer; the callers test for that.
const json* find_key(const Invoke& call, const std::string& key) {
  const json& args = call.args;
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string invalid_args_message(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

template <class T>
T arg(const Invoke& call, const std::string& key) {
  // Comes before the lookup, so a disagreement with the list shows even when the page left the
  // argument out.
  check_declared<T>(call, key, false);
  const json* v = find_key(call, key);
  // Null is refused before conversion, so even a json read never returns a top-level null.
  if (!v || v->is_null()) fail(call, key, "command " + call.command + " missing required key " + key);
  return convert<T>(call, key, *v);
}

template <class T>
std::optional<T> optional_arg(const Invoke& call, const std::string& key) {
  check_declared<T>(call, key, true);
  const json* v = find_key(call, key);
  if (!v || v->is_null()) return std::nullopt;
  return convert<T>(call, key, *v);
}

// Other files link against these instantiations, as the template bodies are visible only here. A
// new argument type needs a converter, a word in list_type, a line here and its extern line in the
// header.
template std::string arg<std::string>(const Invoke&, const std::string&);
template bool arg<bool>(const Invoke&, const std::string&);
template double arg<double>(const Invoke&, const std::string&);
template std::uint32_t arg<std::uint32_t>(const Invoke&, const std::string&);
template std::vector<std::uint32_t> arg<std::vector<std::uint32_t>>(const Invoke&, const std::string&);
template std::vector<std::string> arg<std::vector<std::string>>(const Invoke&, const std::string&);
template json arg<json>(const Invoke&, const std::string&);
template JsonBox arg<JsonBox>(const Invoke&, const std::string&);
template std::optional<std::string> optional_arg<std::string>(const Invoke&, const std::string&);
template std::optional<std::uint32_t> optional_arg<std::uint32_t>(const Invoke&, const std::string&);

json Reply::to_json() const {
  return std::visit(
      [](const auto& v) -> json {
        // A box is opened to the value inside it; the other kinds build their JSON directly. A
        // default Reply holds the variant's first alternative and so gives null.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, JsonBox>)
          return v.value();
        else
          return json(v);
      },
      value_);
}

void answer(Responder& responder, const Result<Reply>& result) {
  if (result)
    responder.resolve(result->to_json());
  else
    responder.reject(result.error());
}

void answer(Responder& responder, const Result<void>& result) {
  if (result)
    responder.resolve(json(nullptr));
  else
    responder.reject(result.error());
}

}  // namespace vexaro::fw
