/*
 * Implements SessionDelivery for tests: each Post, Send and MessageBox appends one Event under
 * mutex_, and Events returns a copy for later checks. MessageBox takes its answers first from
 * answers_, which QueueAnswer fills, oldest first.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/session.h"

namespace tolm3::test {

// Stands in for the windows: records every post, send and message box in order, and answers
// message boxes from a queue (kOk/kYes by default).
class RecordingDelivery final : public SessionDelivery {
 public:
  struct Event {
    enum Kind { kPost, kSend, kBox } kind;
    Target target = Target::kMainWindow;
    int action = 0;
    std::string text;     // GBK, as delivered
    std::string caption;  // message boxes only
    MsgIcon icon = MsgIcon::kNone;
    MsgButtons buttons = MsgButtons::kOk;
  };

  void Post(Target target, int action, std::string text) override {
    std::lock_guard lock(mutex_);
    events_.push_back({Event::kPost, target, action, std::move(text), {}, MsgIcon::kNone, MsgButtons::kOk});
  }
  void Send(Target target, int action, std::string_view text) override {
    std::lock_guard lock(mutex_);
    events_.push_back({Event::kSend, target, action, std::string(text), {}, MsgIcon::kNone, MsgButtons::kOk});
  }
  MsgAnswer MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override {
    std::lock_guard lock(mutex_);
    // A message box has no target of its own, so it is stored as kMainWindow with action 0.
    events_.push_back({Event::kBox, Target::kMainWindow, 0, std::string(text),
                       std::string(caption), icon, buttons});
    if (!answers_.empty()) {
      MsgAnswer a = answers_.front();
      answers_.pop_front();
      return a;
    }
    // When the queue is empty, a kYesNo box gets kYes and any other button set gets kOk.
    return buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOk;
  }

  void QueueAnswer(MsgAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Only the events are cleared; queued answers stay for the next boxes.
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::deque<MsgAnswer> answers_;
};

}  // namespace tolm3::test
