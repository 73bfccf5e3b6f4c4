/*
 * Connects the page's updater commands to the Updater kept in the application's state. Each table
 * entry wraps a body that receives the Updater, the App and the call, and the wrapper looks the
 * Updater up first. The body reads its arguments, does the work before returning, and turns the
 * Result into a resolve or a reject on the call's responder.
 */
#include "framework/updater/commands.h"

#include "framework/app.h"
#include "framework/events.h"
#include "framework/invoke.h"
#include "framework/json.h"
#include "framework/updater/updater.h"

namespace vexaro::fw::updater {
namespace {

// The caller's progress sink: events go to the calling webview only, under the name it chose.
DownloadEventSink event_sink(App& app, const Invoke& call) {
  const auto event = optional_arg<std::string>(call, "onEvent");
  // Without a name the default-constructed sink goes to the updater and no event is emitted from
  // here.
  if (!event) return {};
  if (!is_valid_event_name(*event))
    throw InvalidArgs(invalid_args_message(call.command, "onEvent",
                                           "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  // The sink holds `app` by reference, so it must not outlive the application.
  return [&app, label = call.label, name = *event](const json& payload) { app.emit_to(label, name, payload); };
}

void answer(Invoke& call, const Result<void>& done) {
  if (done)
    call.responder->resolve(nullptr);
  else
    call.responder->reject(done.error());
}

// A body that finds the updater first.
CommandBody with_updater(std::function<void(Updater&, App&, Invoke&)> body) {
  // The lookup happens on each call, not at registration, so the table can be filled before the
  // Updater state exists.
  return [body = std::move(body)](App& app, Invoke& call) {
    Updater* updater = app.try_state<Updater>();
    if (!updater) {
      call.responder->reject("the updater is not available");
      return;
    }
    body(*updater, app, call);
  };
}

void check(Updater& updater, App&, Invoke& call) {
  auto found = updater.check();
  // An empty optional is a success, not an error: the page gets null when there is no update to
  // offer.
  if (!found)
    call.responder->reject(found.error());
  else
    call.responder->resolve(found->value_or(json(nullptr)));
}

// Downloads, installs, or both, in that order. Arguments are read first, so a bad one is
// answered before any work starts.
void transfer(Updater& updater, App& app, Invoke& call, bool download, bool install) {
  const auto rid = arg<std::uint32_t>(call, "rid");
  // `onEvent` is read only for a download; an install ignores it.
  const DownloadEventSink sink = download ? event_sink(app, call) : DownloadEventSink();
  if (download) {
    // Returning here keeps a failed download from reaching the install and from being answered
    // twice.
    if (auto done = updater.download(rid, sink); !done) return answer(call, done);
  }
  if (install) return answer(call, updater.install(rid));
  answer(call, ok());
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("plugin:updater|check", CommandKind::Async, with_updater(check));
  table.add("plugin:updater|download", CommandKind::Async, with_updater([](Updater& u, App& a, Invoke& c) {
              transfer(u, a, c, true, false);
            }));
  table.add("plugin:updater|install", CommandKind::Async, with_updater([](Updater& u, App& a, Invoke& c) {
              transfer(u, a, c, false, true);
            }));
  table.add("plugin:updater|download_and_install", CommandKind::Async,
            with_updater([](Updater& u, App& a, Invoke& c) { transfer(u, a, c, true, true); }));
}

}  // namespace vexaro::fw::updater
