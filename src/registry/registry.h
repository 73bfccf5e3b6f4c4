#pragma once
// The products the launcher can open. The main window's page pushes them at run time,
// with the sign-in authority's origin; tab, menu and window code ask which product a URL
// belongs to, which product has a type, and whether a URL lies on the sign-in origin.
// Empty from start-up until the first successful push; never saved.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/commands.h"
#include "support/json_fwd.h"
#include "support/result.h"
#include "support/url.h"

namespace vexaro::registry {

// How a product opens: in a tab of the main window, in the system browser, or like
// "browser" but never offered by the new-tab menu.
enum class RouteMode { Tab, Browser, Hidden };

// The JSON text of a mode: "tab", "browser" or "hidden".
std::string_view route_mode_name(RouteMode mode);

// One product as the page declares it.
struct ProductRoute {
  std::string product_type;  // the product's key, compared byte for byte
  std::string label;         // shown in the new-tab menu and as the first title of its tab
  std::string origin;        // where its tab opens, or what the system browser is given
  RouteMode mode = RouteMode::Tab;
  bool listed = true;

  bool operator==(const ProductRoute&) const = default;
};

// Strict readers of a list of routes (the `products` argument of set_product_registry).
// A route is an object with the keys productType, label, origin, mode and the optional
// listed (true when absent), in any order, unknown keys skipped; or the array
// [productType, label, origin, mode] or [productType, label, origin, mode, listed].
// A mode is one of its texts or the single-key object form ({"tab": null}).
// Errors read like a strict deserializer's: "missing field `label`", "duplicate field
// `origin`", "invalid type: integer `5`, expected a string", "invalid type: string \"x\",
// expected struct ProductRoute", "invalid length 3, expected struct ProductRoute with 5
// elements", "unknown variant `Tab`, expected one of `tab`, `browser`, `hidden`".
//
// From JSON text: sees every key as written, so a key given twice is refused. Syntax
// errors give the JSON parser's message; nesting deeper than 64 levels is refused.
Result<std::vector<ProductRoute>> read_product_routes(std::string_view json_text);
// From an already parsed value (a command's argument): the parser kept one of any
// repeated keys, so duplicates cannot be seen here. Otherwise the same rules and texts.
Result<std::vector<ProductRoute>> product_routes_from_json(const json& value);

// A parsed origin used for matching.
struct OriginMatcher {
  std::string scheme;       // lower case
  std::string host;         // lower case
  std::string host_suffix;  // "." + host
  std::optional<std::uint16_t> port;  // explicit port, else the scheme's default, else none

  bool operator==(const OriginMatcher&) const = default;
};

// Parses `text` as an absolute URL. Errors: text + " is not a URL: " + the parser's error,
// or text + " has no host" (also for an empty host, as in "file:///x").
Result<OriginMatcher> parse_origin(std::string_view text);

// True when `url` has a host, the matcher's scheme, the same port (explicit or default;
// two absent ports are equal) and a host equal to the matcher's or under it (x.a.b is
// under a.b; xa.b is not). Path, query and fragment do not matter.
bool origin_matches(const OriginMatcher& matcher, const Url& url);

struct RegistryEntry {
  ProductRoute route;
  OriginMatcher matcher;
};

// The registry: one lock over the entries (in the order pushed) and the sign-in origin.
// Read and replaced only through the functions below; each holds the lock for one scan
// or one swap and calls nothing outside while holding it.
class RegistryState {
 public:
  RegistryState() = default;
  RegistryState(const RegistryState&) = delete;
  RegistryState& operator=(const RegistryState&) = delete;

 private:
  // Runs `f` under the lock. An exception escaping while the lock is held ends the
  // program with "registry poisoned".
  template <class F>
  auto locked(F&& f) const;

  friend std::optional<ProductRoute> route_for_url(const RegistryState&, const Url&);
  friend std::optional<ProductRoute> route_by_product_type(const RegistryState&, std::string_view);
  friend std::vector<ProductRoute> registry_routes(const RegistryState&);
  friend bool is_sign_in_url(const RegistryState&, const Url&);
  friend void replace_registry(RegistryState&, std::vector<RegistryEntry>, OriginMatcher);

  mutable std::mutex mutex_;
  std::vector<RegistryEntry> entries_;
  std::optional<OriginMatcher> sign_in_origin_;
};

// The route of the matching entry with the longest matcher host (in bytes); on equal
// length the earlier entry. None when nothing matches.
std::optional<ProductRoute> route_for_url(const RegistryState& registry, const Url& url);

// The route of the first entry whose product type equals `product_type` byte for byte.
std::optional<ProductRoute> route_by_product_type(const RegistryState& registry, std::string_view product_type);

// Every route, in the order pushed (listed or not, whatever the mode).
std::vector<ProductRoute> registry_routes(const RegistryState& registry);

// True when `url` matches the sign-in origin; false while there is none.
bool is_sign_in_url(const RegistryState& registry, const Url& url);

// Replaces entries and sign-in origin together.
void replace_registry(RegistryState& registry, std::vector<RegistryEntry> entries, OriginMatcher sign_in_origin);

// The registry update of set_product_registry: parses every product's origin in order,
// then `auth_origin`; the first failure is returned as "product <productType>: <error>"
// or "auth origin: <error>" and leaves the registry exactly as it was. On success the
// entries (in the order given) and the sign-in origin replace the old ones.
Result<void> apply_product_registry(RegistryState& registry, const std::vector<ProductRoute>& products,
                                    std::string_view auth_origin);

// set_product_registry: reads the page's products and sign-in origin and applies them
// (apply_product_registry), printing "shell registered <n> products" first and
// "registry rejected: <error>" when they are refused.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::registry
