// How the manager tells the operator something: every message box of every
// window goes through Messages(), so the program shows real boxes while a
// test installs a RecordingMessageBoxes and reads the exact texts without a
// modal box blocking it. Used on the user-interface thread only.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace manager {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with the text and one OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The application's general error report: an error's own text.
  virtual void ShowError(const std::string& text) = 0;
};

// The boxes in use. Until a ScopedMessages installs some, texts go to
// standard error and questions are answered No.
MessageBoxes& Messages();

// For tests: remembers every text in order and answers questions from a
// queue (then `default_answer`).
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

// Installs boxes for one scope and restores the previous ones after it.
class ScopedMessages {
 public:
  explicit ScopedMessages(MessageBoxes* boxes);
  ~ScopedMessages();
  ScopedMessages(const ScopedMessages&) = delete;
  ScopedMessages& operator=(const ScopedMessages&) = delete;

 private:
  MessageBoxes* previous_;
};

}  // namespace manager
