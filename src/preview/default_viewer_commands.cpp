// The default viewer's commands, which answer its rows as JSON.
#include "framework/app.h"
#include "framework/invoke.h"
#include "framework/json.h"
#include "preview/default_viewer.h"

namespace vexaro::preview {

json serialize_default_handler_status(const std::vector<DefaultHandlerStatus>& rows) {
  json out = json::array();
  for (const auto& row : rows) {
    json o = json::object();
    o["extension"] = row.extension;
    o["contentType"] = row.content_type;
    // The member is written even when no application opens the type, so a page reads null instead
    // of finding the key absent.
    o["current"] = row.current ? json(*row.current) : json(nullptr);
    o["ours"] = row.ours;
    out.push_back(std::move(o));
  }
  return out;
}

void register_default_viewer_commands(fw::CommandTable& table) {
  table.add("preview_default_handler_state", fw::CommandKind::Async,
            fw::json_command([](fw::App& app, const fw::Invoke&) -> Result<json> {
              // DefaultViewerBackend must be managed with a non-null `apps` before the command
              // runs, because the pointer is dereferenced here directly.
              auto& apps = *app.state<DefaultViewerBackend>().apps;
              return serialize_default_handler_status(collect_default_handler_status(apps, app.info().identifier));
            }));
  table.add("preview_claim_default_handlers", fw::CommandKind::Async,
            fw::json_command([](fw::App& app, const fw::Invoke& call) -> Result<json> {
              const auto content_types = fw::arg<std::vector<std::string>>(call, "contentTypes");
              auto& apps = *app.state<DefaultViewerBackend>().apps;
              // An empty list claims nothing and answers the current rows. An unknown type fails
              // the whole command and returns no rows, though types earlier in the list may
              // already be claimed.
              auto rows = claim_default_handlers(apps, content_types, app.info().identifier);
              if (!rows) return make_error(rows.error());
              return serialize_default_handler_status(*rows);
            }));
}

}  // namespace vexaro::preview
