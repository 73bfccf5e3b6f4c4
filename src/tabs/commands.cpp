// The tab commands of the main window's page.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/commands.h"
#include "framework/invoke.h"
#include "framework/platform.h"
#include "preview/previewable.h"
#include "tabs/saved_tabs.h"
#include "tabs/tabs.h"

namespace vexaro::tabs {

// Async handlers do their slow part first and post the rest to the main thread; Main handlers
// touch the tabs directly. Handlers that finish later copy call.responder into their callback, so
// the answer can still be sent after the handler has returned.
void register_commands(fw::CommandTable& table) {
  using fw::CommandKind;
  using fw::null_command;
  using fw::reply_command;
  // Adapts a function without a result to null_command, which is given a Result<void>. The reply
  // is ok once fn returns, so it says that the request was taken, not how it ended. `fn` is
  // captured by value because the table keeps the handler after register_commands returns.
  auto null_result = [](auto fn) {
    return null_command([fn](fw::App& app, const fw::Invoke& call) -> Result<void> {
      fn(app, call);
      return ok();
    });
  };
  // The file is checked on a worker; the tab opens on the main thread.
  table.add("preview_file", CommandKind::Async, [](fw::App& app, fw::Invoke& call) {
    // The capture `file` is computed while the lambda is being built, so check_preview_file runs
    // here, before the post, and only its result travels to the main thread.
    app.platform().post_to_main([&app, responder = call.responder,
                                 file = check_preview_file(fw::arg<std::string>(call, "path"))] {
      // A failed check opens no tab; its error becomes the answer.
      fw::answer(*responder,
                 file ? id_or_error(open_preview_tab(app, *file)) : Result<fw::Reply>(make_error(file.error())));
    });
  });
  table.add("preview_extensions", CommandKind::Async, reply_command([](fw::App&, const fw::Invoke&) {
              std::vector<std::string> list;
              for (auto ext : preview::PREVIEW_EXTENSIONS) list.emplace_back(ext);
              return Result<fw::Reply>(std::move(list));
            }));
  table.add("tab_state", CommandKind::Main, reply_command([](fw::App& app, const fw::Invoke&) {
              return Result<fw::Reply>(snapshot_to_json(snapshot_tabs(app)));
            }));
  // `id` may be left out, which passes an empty optional: no tab is to be active. set_active_tab
  // returns a result of its own, so an error reaches the page, unlike with null_result.
  table.add("activate_tab", CommandKind::Main, null_command([](fw::App& app, const fw::Invoke& call) {
              return set_active_tab(app, fw::optional_arg<std::uint32_t>(call, "id"));
            }));
  table.add("open_product_tab", CommandKind::Main, [](fw::App& app, fw::Invoke& call) {
    open_product_tab(app, fw::arg<std::string>(call, "productType"),
                     [responder = call.responder](const Result<fw::Reply>& result) { fw::answer(*responder, result); });
  });
  table.add("close_tab", CommandKind::Main, null_result([](fw::App& app, const fw::Invoke& call) {
              request_close_tab(app, fw::arg<std::uint32_t>(call, "id"));
            }));
  table.add("close_other_tabs", CommandKind::Main, null_result([](fw::App& app, const fw::Invoke& call) {
              request_close_other_tabs(app, fw::arg<std::uint32_t>(call, "id"));
            }));
  table.add("reorder_tabs", CommandKind::Main, null_result([](fw::App& app, const fw::Invoke& call) {
              reorder_tabs(app, fw::arg<std::vector<std::uint32_t>>(call, "ids"));
            }));
  table.add("reload_tab", CommandKind::Main, null_result([](fw::App& app, const fw::Invoke& call) {
              reload_tab_webview(app, fw::arg<std::uint32_t>(call, "id"));
            }));
  table.add("reload_all_tabs", CommandKind::Main, null_result([](fw::App& app, const fw::Invoke&) {
              for (TabId id : tab_ids(app)) reload_tab_webview(app, id);
            }));
  // open-tabs.json is read on a worker; the tabs come back on the main thread.
  table.add("restore_tabs", CommandKind::Async, [](fw::App& app, fw::Invoke& call) {
    // As with preview_file, the read happens in the capture, before the post. The answer follows
    // restore_tabs, so the page hears back only after that call.
    app.platform().post_to_main([&app, responder = call.responder, saved = read_saved_tabs(open_tabs_path())] {
      restore_tabs(app, saved);
      fw::answer(*responder, ok());
    });
  });
  // Answered when the user answers; questions waiting their turn hold no thread.
  table.add("confirm_unsaved", CommandKind::Main, [](fw::App& app, fw::Invoke& call) {
    confirm_unsaved(app, fw::arg<std::string>(call, "action"),
                    [responder = call.responder](bool confirmed) { fw::answer(*responder, fw::Reply(confirmed)); });
  });
}

}  // namespace vexaro::tabs
