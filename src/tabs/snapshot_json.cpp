// The tab list as the main page reads it, apart from the model so that the model's file
// needs no JSON.
#include "framework/json.h"
#include "tabs/model.h"

namespace vexaro::tabs {

JsonBox snapshot_to_json(const TabsSnapshot& snapshot) {
  json tabs = json::array();
  for (const auto& t : snapshot.tabs) {
    json tab = json::object();
    tab["id"] = t.id;
    tab["title"] = t.title;
    tab["productType"] = t.product_type;
    tab["url"] = t.url;
    tab["asleep"] = t.asleep;
    tab["loading"] = t.loading;
    tab["dirty"] = t.dirty;
    tabs.push_back(std::move(tab));
  }
  json out = json::object();
  out["tabs"] = std::move(tabs);
  out["activeId"] = snapshot.active_id ? json(*snapshot.active_id) : json(nullptr);
  return out;
}

}  // namespace vexaro::tabs
