#pragma once
// What the program hands the framework to build and run the application.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/run_event.h"
#include "framework/schemes.h"
#include "support/json_box.h"

namespace vexaro::fw {

// A window icon as raw pixels: RGBA, 8 bits per channel, rows without padding. The pixels
// are referenced, not copied: they must outlive the window (constant data does).
struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

struct WindowSpec {
  std::string label;
  std::string url;  // an application asset ("index.html")
  std::string title;
  double width = 800, height = 600;
  // The smallest page area: the page itself gets at least this much, whatever the
  // window draws around it (a menu bar comes on top).
  double min_width = 0, min_height = 0;
  bool visible = true;
  bool element_fullscreen = false;  // every webview may put an element in full screen
  WindowIcon icon{};                // none when empty
};

struct ApplicationSpec {
  AppInfo info;
  const AccessPolicy* policy = nullptr;
  const AssetTable* assets = nullptr;
  WindowSpec main_window;
  std::vector<std::string> deep_link_schemes;
  JsonBox updater;  // the "updater" plugin settings: endpoints and pubkey
  std::vector<CustomScheme> schemes;

  // Called with the application object before the loop starts: manage states here.
  std::function<void(App&)> manage;
  std::function<void(App&, const std::vector<std::string>& argv, const std::string& cwd)> on_second_instance;
  InvokeHandler invoke_handler;  // set by `configure` through App::set_invoke_handler when it needs the App
  std::function<void(App&)> configure;
  std::function<Result<void>(App&, const std::vector<std::string>& launch_args)> setup;
  std::function<void(App&, const RunEvent&)> on_run_event;
  // Called at the end of a run, after the Exit event and before the application object
  // goes. What it returns runs once WebKit's processes have ended, so that the website
  // data they wrote last is on disk, and is told whether they ended within the time
  // allowed (a few seconds).
  std::function<std::function<void(bool web_processes_ended)>(App&)> after_web_processes;
};

// Single instance first (a later launch forwards and exits 0), then the toolkit, the
// application object, the windows, `setup`, and the event loop. Returns the exit status.
int run_application(ApplicationSpec spec, int argc, char** argv);

}  // namespace vexaro::fw
