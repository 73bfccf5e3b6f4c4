#include "framework/updater/commands.h"

#include <algorithm>
#include <optional>

#include "framework/app.h"
#include "framework/events.h"
#include "framework/updater/updater.h"

namespace vexaro::fw::updater {
namespace {

constexpr const char* kCheck = "plugin:updater|check";
constexpr const char* kDownload = "plugin:updater|download";
constexpr const char* kInstall = "plugin:updater|install";
constexpr const char* kDownloadAndInstall = "plugin:updater|download_and_install";

// The caller's progress sink: events go to the calling webview only, under the name it chose.
DownloadEventSink event_sink(App& app, const Invoke& call) {
  const auto event = optional_arg<std::string>(call, "onEvent");
  if (!event) return {};
  if (!is_valid_event_name(*event))
    throw InvalidArgs(invalid_args_message(call.command, "onEvent",
                                           "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return [&app, label = call.label, name = *event](const json& payload) { app.emit_to(label, name, payload); };
}

void answer(Invoke& call, const Result<void>& done) {
  if (done)
    call.responder->resolve(nullptr);
  else
    call.responder->reject(done.error());
}

}  // namespace

const std::vector<std::string>& command_keys() {
  static const std::vector<std::string> keys = {kCheck, kDownload, kDownloadAndInstall, kInstall};
  return keys;
}

bool handle_command(App& app, Invoke& call) {
  const auto& keys = command_keys();
  if (std::find(keys.begin(), keys.end(), call.command) == keys.end()) return false;
  Updater* updater = app.try_state<Updater>();
  if (!updater) {
    call.responder->reject("the updater is not available");
    return true;
  }
  // Arguments are read here, so a bad one is answered before any work starts.
  const bool check = call.command == kCheck;
  const std::uint32_t rid = check ? 0 : arg<std::uint32_t>(call, "rid");
  const DownloadEventSink sink = call.command == kInstall || check ? DownloadEventSink() : event_sink(app, call);
  const bool download = call.command == kDownload || call.command == kDownloadAndInstall;
  const bool install = call.command == kInstall || call.command == kDownloadAndInstall;

  app.spawn([updater, call, check, rid, sink, download, install]() mutable {
    if (check) {
      auto found = updater->check();
      if (!found)
        call.responder->reject(found.error());
      else
        call.responder->resolve(found->value_or(json(nullptr)));
      return;
    }
    if (download) {
      if (auto done = updater->download(rid, sink); !done) return answer(call, done);
    }
    if (install) return answer(call, updater->install(rid));
    answer(call, ok());
  });
  return true;
}

}  // namespace vexaro::fw::updater
