// The real message boxes: modal, application-modal, with the fixed texts.
#pragma once

#include "manager/core/message_box.h"

namespace manager {

class QtMessageBoxes : public MessageBoxes {
 public:
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
};

}  // namespace manager
