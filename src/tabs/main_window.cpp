/*
 * Sizes the tab webviews to the main window and guards unsaved work behind a question. A resize or
 * scale change goes from on_main_window_event to layout_tab_webviews. A close request with dirty
 * tabs is held back while the question passes through UnsavedChangesQuestions, whose `asking_`
 * flag keeps one dialog up at a time. The answer then comes back to on_quit_dialog_answer, which
 * destroys the window if the user agreed.
 */
#include "tabs/main_window.h"

#include <cmath>

#include "framework/platform.h"
#include "tabs/model.h"
#include "tabs/tabs.h"

namespace vexaro::tabs {

// For example, 1600 by 1200 physical pixels at scale 2 give a width of 800 and a height of 600 -
// 44 = 556, placed at y = 44.
fw::Rect tab_content_bounds_for(double physical_width, double physical_height, double scale) {
  // Written as a negated test so that NaN, which fails every comparison, is caught too.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  // A window lower than the strip gets height 0 instead of a negative one.
  auto positive = [](double v) { return v > 0 && std::isfinite(v) ? v : 0.0; };
  return fw::Rect{0, TAB_STRIP_HEIGHT, positive(physical_width / scale),
                  positive(physical_height / scale - TAB_STRIP_HEIGHT)};
}

Result<fw::Rect> tab_content_bounds(fw::Window& window) {
  const double scale = window.scale_factor();
  const auto logical = window.inner_size();
  return tab_content_bounds_for(logical.width * scale, logical.height * scale, scale);
}

void layout_tab_webviews(fw::App& app) {
  auto window = app.main_window();
  if (!window) return;
  auto bounds = tab_content_bounds(*window);
  if (!bounds) return;
  // The window's own page carries the same label as the window and keeps its bounds.
  for (const auto& webview : app.platform().child_webviews(fw::kMainWindowLabel))
    if (webview->label() != fw::kMainWindowLabel) webview->set_bounds(*bounds);
}

std::size_t unsaved_tab_count(fw::App& app) {
  return tab_model(app).unsaved_count();
}

std::string unsaved_changes_message(std::size_t count, const std::string& action) {
  const std::string lead = count == 1 ? "One tab has" : std::to_string(count) + " tabs have";
  return lead + " changes that have not been saved. " + action + " loses them.";
}

UnsavedChangesQuestions::Message unsaved_changes_question(fw::App& app, const std::string& action) {
  // `action` is copied because the function may run long after this call; the tabs are counted
  // only when it runs.
  return [&app, action]() -> std::optional<std::string> {
    const auto count = unsaved_tab_count(app);
    if (count == 0) return std::nullopt;
    return unsaved_changes_message(count, action);
  };
}

fw::MessageDialogSpec unsaved_changes_dialog(const std::string& message) {
  return fw::MessageDialogSpec{"Unsaved changes", message, "Discard changes", "Cancel"};
}

void UnsavedChangesQuestions::ask(fw::App& app, Message message, std::function<void(bool)> on_answer) {
  waiting_.push_back(Waiting{std::move(message), std::move(on_answer)});
  if (asking_) return;
  next(app);
}

void UnsavedChangesQuestions::next(fw::App& app) {
  asking_ = true;
  for (;;) {
    if (waiting_.empty()) {
      asking_ = false;
      return;
    }
    // Taken out of the queue before any callback runs, since an answer may call ask and append to
    // it.
    Waiting question = std::move(waiting_.front());
    waiting_.pop_front();
    const auto message = question.message();
    if (!message) {
      // `asking_` is still true here, so a question asked from inside on_answer only queues, and
      // this loop picks it up.
      question.on_answer(true);
      continue;
    }
    app.platform().show_message_dialog(
        fw::kMainWindowLabel, unsaved_changes_dialog(*message),
        [this, &app, on_answer = std::move(question.on_answer)](bool confirmed) {
          on_answer(confirmed);
          // The next question waits until on_answer has finished, so its message sees what this
          // answer changed.
          next(app);
        });
    return;
  }
}

void ask_unsaved_changes(fw::App& app, UnsavedChangesQuestions::Message message,
                         std::function<void(bool)> on_answer) {
  if (auto* questions = app.try_state<UnsavedChangesQuestions>()) {
    questions->ask(app, std::move(message), std::move(on_answer));
    return;
  }
  // Without the run's queue (tests of one question), the question goes up at once.
  if (auto text = message())
    app.platform().show_message_dialog(fw::kMainWindowLabel, unsaved_changes_dialog(*text), std::move(on_answer));
  else
    on_answer(true);
}

void ask_unsaved_changes(fw::App& app, const std::string& message, std::function<void(bool)> on_answer) {
  ask_unsaved_changes(
      app, [message]() -> std::optional<std::string> { return message; }, std::move(on_answer));
}

bool on_main_window_event(fw::App& app, fw::WindowEvent event) {
  switch (event) {
    case fw::WindowEvent::Resized:
    case fw::WindowEvent::ScaleFactorChanged:
      layout_tab_webviews(app);
      return false;
    case fw::WindowEvent::CloseRequested: {
      const auto n = unsaved_tab_count(app);
      if (n == 0) return false;
      ask_unsaved_changes(app, unsaved_changes_question(app, "Quitting"),
                          [&app](bool confirmed) { on_quit_dialog_answer(app, confirmed); });
      return true;
    }
  }
  return false;
}

void on_quit_dialog_answer(fw::App& app, bool confirmed) {
  if (!confirmed) return;
  // The window is looked up again because it may have gone while the dialog was open.
  if (auto window = app.main_window()) window->destroy();
}

void raise_main_window(fw::App& app) {
  if (auto window = app.main_window()) {
    window->unminimize();
    window->show();
    window->set_focus();
  }
}

void focus_main_window(fw::App& app) {
  raise_main_window(app);
  app.platform().run_or_post([&app] { activate_tab(app, std::nullopt); });
}

}  // namespace vexaro::tabs
