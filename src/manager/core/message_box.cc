/*
 * Keeps one current pointer for the process; each scope saves the pointer it replaces and puts it
 * back, so nested scopes must end in reverse order of their creation.
 */
#include "manager/core/message_box.h"

#include <cstdio>

namespace manager {
namespace {

class StderrMessageBoxes : public MessageBoxes {
 public:
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  bool AskYesNo(const std::string& text) override {
    std::fprintf(stderr, "%s (no)\n", text.c_str());
    return false;
  }
  void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
};

StderrMessageBoxes& Fallback() {
  static StderrMessageBoxes boxes;
  return boxes;
}

MessageBoxes* current = nullptr;  // user-interface thread only

}  // namespace

// A null pointer selects the stderr fallback, so ScopedMessages(nullptr) brings it back for that
// scope.
MessageBoxes& Messages() { return current ? *current : Fallback(); }

ScopedMessages::ScopedMessages(MessageBoxes* boxes) : previous_(current) { current = boxes; }

ScopedMessages::~ScopedMessages() { current = previous_; }

}  // namespace manager
