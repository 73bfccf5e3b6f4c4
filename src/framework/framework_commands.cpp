/*
 * Answers page commands from a static table that maps each command name to a handler.
 * handle_framework_command looks the name up and runs the handler, which reads its arguments, acts
 * on the App or a window and settles the call through its responder. Event listening is recorded
 * under the calling webview's label, whereas window commands act on the window label passed in
 * separately. The argument readers throw InvalidArgs, which is not caught here, so handlers read
 * their arguments before they change anything.
 */
#include "framework/framework_commands.h"

#include <cmath>
#include <functional>
#include <map>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/events.h"
#include "framework/invoke.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/task_runtime.h"
#include "support/unicode.h"

namespace vexaro::fw {
namespace {

using Handler = std::function<void(App&, Invoke&, const std::string& window_label)>;

// The argument as given, null when absent (read without the page command list's types).
json given_arg(const Invoke& call, const std::string& key) {
  // `contains` is also false when the arguments are not an object, so `at` is reached only for a
  // key that exists. Callers cannot tell a missing key from an explicit null.
  const json& args = call.args;
  return args.contains(key) ? args.at(key) : json();
}

std::uint64_t handler_id(const Invoke& call, const std::string& key) {
  const json v = given_arg(call, key);
  // The JSON library stores integers as unsigned or signed: a parsed 5 is unsigned, while one
  // built from an int is signed, so both forms are accepted. Negative numbers, 5.0, strings and
  // null (also a missing key) are refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  throw InvalidArgs(invalid_args_message(call.command, key, "expected u64"));
}

std::string event_arg(const Invoke& call) {
  auto event = arg<std::string>(call, "event");
  if (!is_valid_event_name(event))
    throw InvalidArgs(invalid_args_message(call.command, "event",
                                           "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return event;
}

// Runs `fn` against the caller's window, or rejects when it is gone.
void with_window(App& app, Invoke& call, const std::string& window_label, const std::function<json(Window&)>& fn) {
  auto w = app.window(window_label);
  if (!w) {
    call.responder->reject("window not found");
    return;
  }
  // Answered only once `fn` has returned, so an action has already been called on the window when
  // the page hears back.
  call.responder->resolve(fn(*w));
}

json physical_size(Window& w) {
  // Logical size times the scale factor, rounded to whole pixels with halves going up: a width of
  // 333 at 1.5 gives 499.5, answered as 500.
  const auto s = w.inner_size();
  const double k = w.scale_factor();
  return json{{"width", static_cast<std::uint32_t>(std::lround(s.width * k))},
              {"height", static_cast<std::uint32_t>(std::lround(s.height * k))}};
}

const std::map<std::string, Handler>& handlers() {
  // Built once on first use, even if several threads arrive together, and only read after that, so
  // lookups need no lock.
  static const std::map<std::string, Handler> table = [] {
    std::map<std::string, Handler> t;
    auto constant = [](json value) {
      return [value](App&, Invoke& c, const std::string&) { c.responder->resolve(value); };
    };
    t["plugin:app|name"] = [](App& a, Invoke& c, const std::string&) { c.responder->resolve(a.info().name); };
    t["plugin:app|version"] = [](App& a, Invoke& c, const std::string&) { c.responder->resolve(a.info().version); };
    t["plugin:app|identifier"] = [](App& a, Invoke& c, const std::string&) { c.responder->resolve(a.info().identifier); };
    t["plugin:app|framework_version"] = [](App& a, Invoke& c, const std::string&) {
      c.responder->resolve(a.info().framework_version);
    };
    t["plugin:app|supports_multiple_windows"] = constant(false);

    t["plugin:event|listen"] = [](App& a, Invoke& c, const std::string&) {
      // Both arguments are checked before the registry changes, so a bad handler id registers
      // nothing. The handler id doubles as the event id: the page gets it back here and must pass
      // the same number as `eventId` to unlisten.
      const auto event = event_arg(c);
      const auto id = handler_id(c, "handler");
      a.events().listen(c.label, event, id);
      c.responder->resolve(id);
    };
    t["plugin:event|unlisten"] = [](App& a, Invoke& c, const std::string&) {
      const auto event = event_arg(c);
      a.events().unlisten(c.label, event, handler_id(c, "eventId"));
      c.responder->resolve(nullptr);
    };
    t["plugin:event|emit"] = [](App& a, Invoke& c, const std::string&) {
      a.emit(event_arg(c), given_arg(c, "payload"));
      c.responder->resolve(nullptr);
    };
    t["plugin:event|emit_to"] = [](App& a, Invoke& c, const std::string&) {
      // Read in a statement of its own: the order in which call arguments are evaluated is
      // unspecified, so with two bad arguments the one reported could otherwise vary.
      const auto event = event_arg(c);
      a.emit_to(arg<std::string>(c, "target"), event, given_arg(c, "payload"));
      c.responder->resolve(nullptr);
    };

    // `fn` is captured by value because the stored handler outlives this builder; a reference
    // would dangle.
    auto query = [](std::function<json(Window&)> fn) {
      return [fn](App& a, Invoke& c, const std::string& w) { with_window(a, c, w, fn); };
    };
    // Adapts a void window call to with_window, answering null. The inner lambda may capture by
    // reference, since with_window runs it before returning.
    auto action = [](std::function<void(Window&)> fn) {
      return [fn](App& a, Invoke& c, const std::string& w) {
        with_window(a, c, w, [&](Window& win) {
          fn(win);
          return json();
        });
      };
    };
    t["plugin:window|is_maximized"] = query([](Window& w) { return json(w.is_maximized()); });
    t["plugin:window|is_minimized"] = query([](Window& w) { return json(w.is_minimized()); });
    t["plugin:window|is_focused"] = query([](Window& w) { return json(w.is_focused()); });
    t["plugin:window|is_visible"] = query([](Window& w) { return json(w.is_visible()); });
    t["plugin:window|is_fullscreen"] = query([](Window& w) { return json(w.is_fullscreen()); });
    t["plugin:window|title"] = query([](Window& w) { return json(w.title()); });
    t["plugin:window|scale_factor"] = query([](Window& w) { return json(w.scale_factor()); });
    t["plugin:window|inner_size"] = query([](Window& w) { return physical_size(w); });
    t["plugin:window|outer_size"] = query([](Window& w) { return physical_size(w); });
    // The main window keeps every capability these report.
    for (const char* key : {"plugin:window|is_resizable", "plugin:window|is_decorated", "plugin:window|is_closable",
                            "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_enabled"})
      t[key] = constant(true);
    t["plugin:window|is_always_on_top"] = constant(false);
    t["plugin:window|close"] = action([](Window& w) { w.close(); });
    t["plugin:window|minimize"] = action([](Window& w) { w.minimize(); });
    t["plugin:window|toggle_maximize"] = action([](Window& w) { w.toggle_maximize(); });
    t["plugin:window|internal_toggle_maximize"] = action([](Window& w) { w.toggle_maximize(); });
    t["plugin:window|start_dragging"] = action([](Window& w) { w.start_dragging(); });

    t["plugin:opener|open_url"] = [](App& a, Invoke& c, const std::string&) {
      const auto url = arg<std::string>(c, "url");
      // The policy is asked before the system opener sees the URL, so a refused one gets no
      // further than the rejection text.
      if (!opener_scope_allows(a.policy(), url)) {
        c.responder->reject("Not allowed to open url " + echoed(url));
        return;
      }
      if (auto r = open_with_system(a.platform(), url); !r) {
        c.responder->reject(r.error());
        return;
      }
      c.responder->resolve(nullptr);
    };
    t["plugin:process|restart"] = [](App& a, Invoke& c, const std::string&) {
      // Answered first: a restart can replace this process, after which no answer could be sent.
      c.responder->resolve(nullptr);
      restart_after_pending_writes(a);
    };
    return t;
  }();
  return table;
}

}  // namespace

// Reads the dispatcher's own table, so a command added there is recognised here without a second
// list.
bool is_framework_command(const std::string& command) { return handlers().count(command) > 0; }

bool handle_framework_command(App& app, Invoke& call, const std::string& window_label) {
  const auto& table = handlers();
  auto it = table.find(call.command);
  if (it == table.end()) return false;
  // From here the result is true even if the handler rejects the call; true means handled, not
  // succeeded.
  it->second(app, call, window_label);
  return true;
}

}  // namespace vexaro::fw
