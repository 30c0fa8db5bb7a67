// The manager's look: a CJK font for the Chinese texts and one style sheet
// for all windows (the deep-sky-blue set-up card, the console's panels,
// tiles and button faces are drawn by it, no pictures).
#pragma once

class QApplication;
class QWidget;

namespace manager {

// Font family used for every text; installed with fonts-noto-cjk.
inline constexpr const char* kCjkFontFamily = "Noto Sans CJK SC";

// The application-wide font.
void ApplyManagerStyle(QApplication& app);

// Gives one window the manager's font and style sheet. Every window calls
// it in its constructor, so the look does not depend on how the
// application object was set up (tests, pictures).
void StyleWindow(QWidget* window);

// Lets a borderless window follow the pointer while a mouse button is held
// on `handle` (the window itself or a background panel of it): the system's
// own window move.
void EnableWindowDrag(QWidget* window, QWidget* handle);

}  // namespace manager
