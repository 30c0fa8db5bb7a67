// How the manager tells the operator something: every message box of every
// window goes through Messages(), so the program shows real boxes
// (gui/qt_message_boxes.h) while a test installs boxes that record the exact
// texts (core/testing/recording_message_boxes.h) without a modal box
// blocking it. Used on the user-interface thread only.
#pragma once

#include <string>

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
