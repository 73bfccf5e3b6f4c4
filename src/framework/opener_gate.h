#pragma once
// What a page may hand to the system opener, judged by the user's real input.
//
// WebKit says whether a navigation or a new window comes with a user gesture, but not
// from which frame, nor how many times one gesture was used. The gate follows the real
// presses (mouse buttons, keys, touches) that reach each webview, and what each page's
// documents report of them: a script in an isolated world of every frame tells whether
// a trusted input event was dispatched in the top document or in a frame.
//
// One press is one turn. A request to hand a URL over claims the current turn of its
// webview; a turn can be claimed once, so one press hands over at most one URL. The
// claim is honoured only when the press reached the top document and no frame: input
// that reached a frame hands nothing over, nor does input no document reported.
//
// Main thread only (GTK events, script messages and policy decisions all arrive there).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vexaro::fw {

class OpenerGate {
 public:
  using Turn = std::uint64_t;

  // A real press reached the webview `label`: a new turn begins.
  void press(const std::string& label);
  // A document of the webview `label` saw a trusted input event: the top document, or a
  // frame's.
  void reached(const std::string& label, bool top_document);
  // A request of the webview `label` to hand a URL over under a user gesture: the turn it
  // may use, when that webview had the last press and its turn was not claimed yet. The
  // turn is claimed either way.
  std::optional<Turn> claim(const std::string& label);
  // Whether the claimed turn's input reached the top document and no frame. Asked once
  // the page has answered a round trip after the claim, so every report of that input
  // has arrived.
  bool honoured(Turn turn) const;

 private:
  struct Record {
    Turn turn = 0;
    std::string label;
    bool top = false;
    bool frame = false;
    bool claimed = false;
  };
  const Record* find(Turn turn) const;

  // The latest turns, newest last; older ones are forgotten (their claims are refused).
  static constexpr std::size_t kKept = 16;
  std::deque<Record> turns_;
  Turn next_ = 1;
};

}  // namespace vexaro::fw
