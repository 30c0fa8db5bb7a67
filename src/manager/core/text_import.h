// The console's text import: numbered files of the txt folder become rows of
// `txts`, the kernel's raw text for the sentence base.
//
// Lines are run together eleven at a time, ASCII spaces removed, one row per
// group. The lines after the last full group are stored as one shorter row,
// so nothing of a file is lost, and a file is deleted only once all its rows
// are stored. A file whose import fails stays where it is; the rows already
// stored from it stay too, and the next import reads it again from the top.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/status.h"

namespace manager {

inline constexpr size_t kLinesPerTxtRow = 11;

// Handles the lines of import file number n (0 to 1000).
using ImportFileHandler = std::function<common::Status(int n, const std::vector<std::string>& lines)>;

// The import rule shared by the txt, domain and word folders: for n = 0 to
// 1000 in order, folder/n.txt (n without leading zeros) is read as lines by
// the rules of text_file.h, handed to `handler`, and deleted once the
// handler succeeded. Names that do not exist are skipped; a missing folder
// is no error. The first error stops the walk and leaves its file in place.
common::Status ImportNumberedFiles(const std::string& folder, const ImportFileHandler& handler);

// Stores one row's text.
using TxtRowSink = std::function<common::Status(const std::string& txt)>;

// The row texts of a file's lines.
std::vector<std::string> GroupLinesIntoRows(const std::vector<std::string>& lines);

// Imports folder/0.txt to folder/1000.txt in that order; names that do not
// exist are skipped. Stops at the first error. A missing folder is no error.
common::Status ImportTextFolder(const std::string& folder, const TxtRowSink& sink);

// ImportTextFolder into `txts` (`tag` the empty text) through one data module
// made for the whole import, each file in one transaction. The module
// connects only if there is a file.
common::Status ImportTxtFolderToDatabase(const std::string& folder);

}  // namespace manager
