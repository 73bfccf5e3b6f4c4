#pragma once
// The desktop's keyring: secrets stored by the desktop, found again by a schema name and
// string attributes. The one backend is the Secret Service (src/framework/secret/);
// tests keep secrets in memory.
//
// Every call may block on the session bus, so none runs on the main thread (a backend
// refuses there). Calls may come from several workers at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace vexaro::fw {

// One item: the schema it belongs to and the attributes that tell it apart. Two items
// with the same schema and the same attributes (in any order) are the same item.
struct KeyringItem {
  std::string schema;
  std::vector<std::pair<std::string, std::string>> attributes;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The secret of the item; none when there is no such item. Errors carry the keyring's
  // own description.
  virtual Result<std::optional<std::string>> load(const KeyringItem& item) = 0;
  // Creates or replaces the item, shown to the user as `label`.
  virtual Result<void> store(const KeyringItem& item, const std::string& label, const std::string& secret) = 0;
  // Removes the item; removing an item that does not exist succeeds.
  virtual Result<void> remove(const KeyringItem& item) = 0;
};

}  // namespace vexaro::fw
