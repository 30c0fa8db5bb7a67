// Message boxes for tests: every text in order, questions answered from a
// queue. Installed with a ScopedMessages, so a window under test runs without
// a modal box blocking it and the test reads the exact texts.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "manager/core/message_box.h"

namespace manager {

// Remembers every text in order and answers questions from a queue (then
// `default_answer`).
class RecordingMessageBoxes : public MessageBoxes {
 public:
  enum class Kind { kMessage, kQuestion, kError };
  struct Entry {
    Kind kind;
    std::string text;
  };

  void ShowMessage(const std::string& text) override { entries.push_back({Kind::kMessage, text}); }
  bool AskYesNo(const std::string& text) override {
    entries.push_back({Kind::kQuestion, text});
    if (answers.empty()) return default_answer;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowError(const std::string& text) override { entries.push_back({Kind::kError, text}); }

  // The texts of one kind, in order.
  std::vector<std::string> Texts(Kind kind) const {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      if (e.kind == kind) out.push_back(e.text);
    }
    return out;
  }
  std::vector<std::string> messages() const { return Texts(Kind::kMessage); }
  std::vector<std::string> errors() const { return Texts(Kind::kError); }
  std::vector<std::string> questions() const { return Texts(Kind::kQuestion); }
  void Clear() { entries.clear(); }

  std::vector<Entry> entries;
  std::deque<bool> answers;
  bool default_answer = true;
};

}  // namespace manager
