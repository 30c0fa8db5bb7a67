// Pictures of the manager's windows as PNG files, without a display (the
// offscreen platform serves), so the look can be reviewed. A window that is
// hidden is shown off screen for the picture and hidden again.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"

class QWidget;

namespace manager {

class Forms;

// Renders `window` into `path`.
common::Status SaveWindowPicture(QWidget* window, const std::string& path);

// Renders every window of `forms` into `folder` (made if missing) as
// <object name>.png; returns the files written.
common::Result<std::vector<std::string>> SaveAllWindowPictures(Forms& forms, const std::string& folder);

}  // namespace manager
