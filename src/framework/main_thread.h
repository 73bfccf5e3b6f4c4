#pragma once
// The main thread's dispatcher: the one way work reaches the main thread, and the one way
// a worker waits for it.
//
// The main loop owns every toolkit object. Work posted from any thread runs there, in
// order. A worker that needs an answer from the main thread waits with
// run_on_main_and_wait; that wait refuses to run on the main thread itself (it could only
// deadlock) and fails with MainLoopEnded instead of hanging once the loop has stopped.
//
// Light to include: the queue, the timers and the wait's promise live in main_thread.cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vexaro::fw {

// Thrown to a worker whose wait for the main thread can never be answered: the main loop
// has ended (the program is exiting).
class MainLoopEnded : public std::runtime_error {
 public:
  MainLoopEnded() : std::runtime_error("the main loop has ended") {}
};

class MainThread {
 public:
  // The constructing thread is the main thread.
  MainThread();
  virtual ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_main_thread() const;

  // Runs `fn` on the main thread after what is running there now, in posting order.
  // Once the loop has ended nothing runs any more: `fn` is dropped (destroyed at once).
  void post_to_main(std::function<void()> fn);

  // Runs `fn` on the main thread once `delay` has passed: a timer of the main loop, so no
  // thread sleeps for it. Dropped (destroyed on the main thread) when the loop ends first.
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Runs `fn` on the main thread and waits for its result (or its exception). Throws
  // std::logic_error on the main thread, and MainLoopEnded when the loop ends before `fn`
  // has run (or had already ended).
  template <class F>
  auto run_on_main_and_wait(F fn) -> std::invoke_result_t<F>;

  // Runs `fn` at once on the main thread, or waits for it there from any other thread.
  // The form every query of a window or webview goes through.
  template <class F>
  auto call_on_main(F fn) -> std::invoke_result_t<F> {
    if (is_main_thread()) return fn();
    return run_on_main_and_wait(std::move(fn));
  }
  // Runs `fn` at once on the main thread, or posts it from any other thread. The form
  // every command of a window or webview goes through.
  void run_or_post(std::function<void()> fn);

  // Called by the backend on the main thread once its loop has stopped for good: what was
  // posted and has not run is dropped, every waiting worker is released with
  // MainLoopEnded, and later posts are dropped. Idempotent.
  void end_main_loop();
  bool main_loop_ended() const;

 protected:
  // Runs what has been posted so far (later posts wait for the next wake). The backend
  // calls this on the main thread when woken.
  void run_posted();
  // Asks the backend to call run_posted() on the main thread soon. Called from any
  // thread, at most once until run_posted() starts.
  virtual void wake_main_impl() = 0;
  // Asks the backend to call fire_timer(id) on the main thread once `delay` has passed.
  // Called from any thread.
  virtual void start_timer_impl(std::uint64_t id, std::chrono::milliseconds delay) = 0;
  // Runs the timer's function, unless the loop has ended since it was started.
  void fire_timer(std::uint64_t id);
  // Runs at the end of end_main_loop(), once, after the waits were released.
  virtual void on_main_loop_ended() {}

 private:
  // Posts `fn` and waits until it has run on the main thread: what run_on_main_and_wait
  // promises, for a call whose result (or exception) `fn` itself hands back.
  void wait_for_main(std::function<void()> fn);

  struct State;
  const std::unique_ptr<State> state_;
};

template <class F>
auto MainThread::run_on_main_and_wait(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_reference_v<R>, "run_on_main_and_wait hands back values");
  // The posted call owns `fn` (it goes where the posted call goes, on the main thread);
  // the result reaches this frame, which waits until the call has run or was dropped.
  auto owned = std::make_shared<F>(std::move(fn));
  if constexpr (std::is_void_v<R>) {
    wait_for_main([owned = std::move(owned)] { (*owned)(); });
  } else {
    std::optional<R> result;
    wait_for_main([owned = std::move(owned), &result] { result.emplace((*owned)()); });
    return std::move(*result);
  }
}

}  // namespace vexaro::fw
