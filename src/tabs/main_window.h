#pragma once
// The main window as the tabs see it: tab webviews laid out below the strip, the
// unsaved-changes question asked before tabs with unsaved work go, the guard that asks it
// when the window closes, and bringing the window forward.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/webviews.h"
#include "framework/window.h"

namespace vexaro::tabs {

inline constexpr double TAB_STRIP_HEIGHT = 44.0;

// The tab content area in logical pixels: below the strip, the window's whole width.
Result<fw::Rect> tab_content_bounds(fw::Window& window);
// The same from a physical inner size and a scale factor (a factor that is not a
// positive finite number counts as 1).
fw::Rect tab_content_bounds_for(double physical_width, double physical_height, double scale);

// Gives every tab webview (visible, hidden or being torn down) the tab content area.
void layout_tab_webviews(fw::App& app);

// The unsaved-changes question: how many tabs hold unsaved work, the message for an
// action ("Quitting", "Closing them", …) and the two-button dialog that asks it.
std::size_t unsaved_tab_count(fw::App& app);
std::string unsaved_changes_message(std::size_t count, const std::string& action);
fw::MessageDialogSpec unsaved_changes_dialog(const std::string& message);

// The unsaved-changes questions of the run (managed state, main thread): one is on
// screen at a time, the others wait in the order they were asked, holding no thread.
class UnsavedChangesQuestions {
 public:
  // The question's message, made when its turn comes; none when by then nothing needs
  // asking, which counts as "Discard changes".
  using Message = std::function<std::optional<std::string>()>;

  // Asks at once when no question is on screen, else once those asked before are answered.
  void ask(fw::App& app, Message message, std::function<void(bool)> on_answer);

 private:
  struct Waiting {
    Message message;
    std::function<void(bool)> on_answer;
  };
  // Shows the next waiting question, or ends the turn when none waits.
  void next(fw::App& app);

  std::deque<Waiting> waiting_;
  bool asking_ = false;  // a question is on screen
};

// Asks the unsaved-changes question (main thread) through the run's
// UnsavedChangesQuestions; `on_answer` runs once, on the main thread, with true for
// "Discard changes" (false when the program exits first). It runs at once, with true,
// when by its turn `message` finds nothing to ask.
void ask_unsaved_changes(fw::App& app, UnsavedChangesQuestions::Message message,
                         std::function<void(bool)> on_answer);
void ask_unsaved_changes(fw::App& app, const std::string& message, std::function<void(bool)> on_answer);

// The question for an action over every tab ("Quitting", "Signing out"): the message for
// the tabs that hold unsaved work when its turn comes, none when no tab does by then.
UnsavedChangesQuestions::Message unsaved_changes_question(fw::App& app, const std::string& action);

// The main window's event handler: lays the tabs out again when the window changes size
// or scale, and asks before a close that would lose unsaved work. Returns true to keep
// the window open.
bool on_main_window_event(fw::App& app, fw::WindowEvent event);
void on_quit_dialog_answer(fw::App& app, bool confirmed);

// Brings the main window forward (unminimize, show, focus) and shows Home. Any thread:
// Home is shown on the main thread.
void focus_main_window(fw::App& app);
// Only the window part of focus_main_window: unminimize, show, focus.
void raise_main_window(fw::App& app);

}  // namespace vexaro::tabs
