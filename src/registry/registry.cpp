/*
 * Holds the products and the sign-in origin, and answers which product a URL belongs to. The
 * command set_product_registry feeds JSON through read_routes into apply_product_registry, which
 * parses every origin before taking the lock and then has replace_registry exchange products and
 * sign-in origin in one step. Lookups go through RegistryState::locked, share its one mutex and
 * return copies, so no caller keeps a reference into the entries. Any failure on the way in leaves
 * the previous contents in place.
 */
#include "registry/registry.h"

#include <cstdlib>
#include <utility>

#include "framework/app.h"
#include "framework/invoke.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/unicode.h"

namespace vexaro::registry {
namespace {

// ---------------------------------------------------------------------------------------
// The route reader

Error invalid_type(const JsonNode& n, std::string_view expected) {
  return make_error("invalid type: " + json_unexpected(n) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const JsonNode& n) {
  if (!n.is_string()) return invalid_type(n, "a string");
  return n.text();
}

Result<bool> read_bool(const JsonNode& n) {
  if (!n.is_boolean()) return invalid_type(n, "a boolean");
  return n.boolean();
}

Result<RouteMode> mode_from_name(const std::string& name) {
  // Names are compared exactly, so "Tab" is refused. A new mode has to be added to this list, to
  // route_mode_name and to the message below.
  for (auto mode : {RouteMode::Tab, RouteMode::Browser, RouteMode::Hidden})
    if (name == route_mode_name(mode)) return mode;
  return make_error("unknown variant `" + echoed(name) + "`, expected one of `tab`, `browser`, `hidden`");
}

Result<RouteMode> read_mode(const JsonNode& n) {
  if (n.is_string()) return mode_from_name(n.text());
  if (n.kind == JsonNode::Kind::Object) {
    if (n.members.size() != 1) return make_error("invalid value: map, expected map with a single key");
    // The key is judged before its value, so {"x": 1} reports the unknown variant and {"tab": 1}
    // the wrong type.
    auto mode = mode_from_name(n.members[0].first);
    if (!mode) return mode;
    const JsonNode& value = n.members[0].second;
    if (!value.is_null()) return invalid_type(value, "unit variant");
    return mode;
  }
  return invalid_type(n, "enum RouteMode");
}

constexpr char kStruct[] = "struct ProductRoute";
constexpr char kStructArray[] = "struct ProductRoute with 5 elements";

Result<ProductRoute> read_route_object(const JsonNode& n) {
  // Optionals tell a field not yet seen from one holding an empty string or false, which both the
  // duplicate and the missing checks rely on.
  std::optional<std::string> product_type, label, origin;
  std::optional<RouteMode> mode;
  std::optional<bool> listed;

  // Stores one known field; a second occurrence is refused whatever its value.
  auto field = [](auto& slot, const std::string& key, auto result) -> Result<void> {
    // The value has already been read when this runs, but its error is looked at second, so a
    // repeated key with a bad value is reported as a duplicate.
    if (slot) return make_error("duplicate field `" + echoed(key) + "`");
    if (!result) return make_error(result.error());
    slot = std::move(result).value();
    return ok();
  };
  for (const auto& [key, value] : n.members) {
    // Stays ok for an unknown key, which is how such keys are skipped.
    Result<void> r = ok();
    if (key == "productType") r = field(product_type, key, read_string(value));
    else if (key == "label") r = field(label, key, read_string(value));
    else if (key == "origin") r = field(origin, key, read_string(value));
    else if (key == "mode") r = field(mode, key, read_mode(value));
    else if (key == "listed") r = field(listed, key, read_bool(value));
    if (!r) return make_error(r.error());
  }
  // Missing fields are looked for after all members are read, so a bad value anywhere is reported
  // first. With several missing, the first in this order is named.
  if (!product_type) return make_error("missing field `productType`");
  if (!label) return make_error("missing field `label`");
  if (!origin) return make_error("missing field `origin`");
  if (!mode) return make_error("missing field `mode`");
  return ProductRoute{std::move(*product_type), std::move(*label), std::move(*origin), *mode, listed.value_or(true)};
}

Result<ProductRoute> read_route_array(const JsonNode& n) {
  const auto& items = n.items;
  auto length_error = [&] {
    return make_error("invalid length " + std::to_string(items.size()) + ", expected " + kStructArray);
  };
  ProductRoute route;
  // Same order as the first three array elements; the loop stores element i through pointer i.
  std::string* texts[] = {&route.product_type, &route.label, &route.origin};
  for (size_t i = 0; i < 3; ++i) {
    // Length is checked element by element, so ["a", 5] fails on the type of 5, while ["a", "b"]
    // fails with invalid length 2.
    if (i >= items.size()) return length_error();
    auto text = read_string(items[i]);
    if (!text) return make_error(text.error());
    *texts[i] = std::move(text).value();
  }
  if (items.size() < 4) return length_error();
  auto mode = read_mode(items[3]);
  if (!mode) return make_error(mode.error());
  route.mode = *mode;
  if (items.size() >= 5) {
    auto listed = read_bool(items[4]);
    if (!listed) return make_error(listed.error());
    route.listed = *listed;
  }
  // Checked last, so with six elements a wrong type among the first five is reported before the
  // length.
  if (items.size() > 5) return length_error();
  return route;
}

Result<std::vector<ProductRoute>> read_routes(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Array) return invalid_type(n, "a sequence");
  std::vector<ProductRoute> routes;
  // The first bad route ends the reading and the whole list is refused. An empty array gives an
  // empty list, which is valid.
  for (const JsonNode& item : n.items) {
    Result<ProductRoute> route = item.kind == JsonNode::Kind::Object  ? read_route_object(item)
                                 : item.kind == JsonNode::Kind::Array ? read_route_array(item)
                                                                  : Result<ProductRoute>(invalid_type(item, kStruct));
    if (!route) return make_error(route.error());
    routes.push_back(std::move(route).value());
  }
  return routes;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool has_host(const Url& url) { return url.host && !url.host->empty(); }

}  // namespace

std::string_view route_mode_name(RouteMode mode) {
  switch (mode) {
    case RouteMode::Tab:
      return "tab";
    case RouteMode::Browser:
      return "browser";
    case RouteMode::Hidden:
      return "hidden";
  }
  // Reached only for a value outside the three enumerators; without it control would run off the
  // end of a function that must return a value.
  return "tab";
}

Result<std::vector<ProductRoute>> read_product_routes(std::string_view json_text) {
  auto tree = read_json(json_text);
  if (!tree) return make_error(tree.error());
  return read_routes(*tree);
}

// Joins the text reader at read_routes, so both inputs share the same rules and messages.
Result<std::vector<ProductRoute>> product_routes_from_json(const json& value) {
  return read_routes(json_node_from_value(value));
}

// ---------------------------------------------------------------------------------------
// Origins

Result<OriginMatcher> parse_origin(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return make_error(echoed(text) + " is not a URL: " + url.error());
  if (!has_host(*url)) return make_error(echoed(text) + " has no host");
  OriginMatcher m;
  m.scheme = ascii_lower(url->scheme);
  m.host = ascii_lower(*url->host);
  // Stored ready-made so origin_matches need not build it for each entry. The leading dot makes
  // the suffix test stop at a label boundary.
  m.host_suffix = "." + m.host;
  m.port = url->port_or_default();
  return m;
}

bool origin_matches(const OriginMatcher& matcher, const Url& url) {
  // The host test comes first because the host is dereferenced below.
  if (!has_host(url) || url.scheme != matcher.scheme || url.port_or_default() != matcher.port) return false;
  const std::string host = ascii_lower(*url.host);
  return host == matcher.host || host.ends_with(matcher.host_suffix);
}

// ---------------------------------------------------------------------------------------
// The registry

template <class F>
auto RegistryState::locked(F&& f) const {
  // The lock is taken inside the try, so unwinding releases it before the handler logs. The return
  // type is deduced from this body, so the functions that call it must come after it; plain auto
  // also means results are returned by value.
  try {
    std::lock_guard lock(mutex_);
    return f();
  } catch (...) {
    log_line("registry poisoned");
    std::abort();
  }
}

std::optional<ProductRoute> route_for_url(const RegistryState& registry, const Url& url) {
  return registry.locked([&]() -> std::optional<ProductRoute> {
    const RegistryEntry* best = nullptr;
    // With hosts a.b and x.a.b, the URL host y.x.a.b matches both, and x.a.b wins with 5 bytes
    // against 3. The strict comparison keeps the earlier entry on a tie.
    for (const auto& entry : registry.entries_)
      if (origin_matches(entry.matcher, url) && (!best || entry.matcher.host.size() > best->matcher.host.size()))
        best = &entry;
    if (!best) return std::nullopt;
    // best points into entries_ and is good only under the lock, so the route is copied out here.
    return best->route;
  });
}

std::optional<ProductRoute> route_by_product_type(const RegistryState& registry, std::string_view product_type) {
  return registry.locked([&]() -> std::optional<ProductRoute> {
    for (const auto& entry : registry.entries_)
      if (entry.route.product_type == product_type) return entry.route;
    return std::nullopt;
  });
}

std::vector<ProductRoute> registry_routes(const RegistryState& registry) {
  return registry.locked([&] {
    std::vector<ProductRoute> routes;
    routes.reserve(registry.entries_.size());
    for (const auto& entry : registry.entries_) routes.push_back(entry.route);
    return routes;
  });
}

bool is_sign_in_url(const RegistryState& registry, const Url& url) {
  // The first operand guards the dereference while no sign-in origin has been set.
  return registry.locked([&] { return registry.sign_in_origin_ && origin_matches(*registry.sign_in_origin_, url); });
}

void replace_registry(RegistryState& registry, std::vector<RegistryEntry> entries, OriginMatcher sign_in_origin) {
  // Both members change under one lock, so a reader cannot see new products with the old sign-in
  // origin. entries is a by-value parameter and holds the old list after the swap. locked is
  // const, but the lambda writes through the non-const reference.
  registry.locked([&] {
    // Swapped in, so the old contents are freed after the lock is released.
    std::swap(registry.entries_, entries);
    registry.sign_in_origin_ = std::move(sign_in_origin);
  });
}

Result<void> apply_product_registry(RegistryState& registry, const std::vector<ProductRoute>& products,
                                    std::string_view auth_origin) {
  // Built aside, without the lock, so an early return below leaves the registry untouched.
  std::vector<RegistryEntry> entries;
  entries.reserve(products.size());
  for (const auto& product : products) {
    auto matcher = parse_origin(product.origin);
    if (!matcher) return make_error("product " + product.product_type + ": " + matcher.error());
    entries.push_back(RegistryEntry{product, std::move(matcher).value()});
  }
  auto sign_in = parse_origin(auth_origin);
  if (!sign_in) return make_error("auth origin: " + sign_in.error());
  replace_registry(registry, std::move(entries), std::move(sign_in).value());
  return ok();
}

// ---------------------------------------------------------------------------------------
// The command

namespace {

Result<void> set_product_registry_command(fw::App& app, const fw::Invoke& call) {
  auto products = product_routes_from_json(fw::arg<JsonBox>(call, "products"));
  // Malformed products are thrown as invalid arguments, before authOrigin is fetched; an origin
  // that fails to parse is returned as the command's error instead.
  if (!products) throw fw::InvalidArgs(fw::invalid_args_message(call.command, "products", products.error()));
  const auto auth_origin = fw::arg<std::string>(call, "authOrigin");

  log_line("shell registered " + std::to_string(products->size()) + " products");
  if (auto applied = apply_product_registry(app.state<RegistryState>(), *products, auth_origin); !applied) {
    log_line("registry rejected: " + applied.error());
    return applied;
  }
  return ok();
}

}  // namespace

void register_commands(fw::CommandTable& table) {
  table.add("set_product_registry", fw::CommandKind::Sync, fw::null_command(set_product_registry_command));
}

}  // namespace vexaro::registry
