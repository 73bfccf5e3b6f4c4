/*
 * Keeps a short queue of presses whose last entry is the current turn: reports and claims touch
 * only that entry, while honoured looks a claimed turn up by its number.
 */
#include "framework/opener_gate.h"

namespace vexaro::fw {

void OpenerGate::press(const std::string& label) {
  turns_.push_back(Record{next_++, label});
  if (turns_.size() > kKept) turns_.pop_front();
}

void OpenerGate::reached(const std::string& label, bool top_document) {
  // A report that comes after a press in another webview is dropped, not credited to that press.
  if (turns_.empty() || turns_.back().label != label) return;
  (top_document ? turns_.back().top : turns_.back().frame) = true;
}

std::optional<OpenerGate::Turn> OpenerGate::claim(const std::string& label) {
  if (turns_.empty()) return std::nullopt;
  Record& current = turns_.back();
  if (current.label != label || current.claimed) return std::nullopt;
  current.claimed = true;
  return current.turn;
}

bool OpenerGate::honoured(Turn turn) const {
  const Record* record = find(turn);
  return record && record->top && !record->frame;
}

const OpenerGate::Record* OpenerGate::find(Turn turn) const {
  for (const auto& record : turns_)
    if (record.turn == turn) return &record;
  return nullptr;
}

}  // namespace vexaro::fw
