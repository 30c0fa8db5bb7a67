// The kernel's console line: "■Velmora引擎■ : □" module "□ -> □" state
// "□[" HH:MM:SS "]" and a line break, the time local and 24-hour.
// Lines are written whole under one lock so lines from several threads never
// interleave.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace common {

// The line without its line break, for the given local time.
std::string FormatConsoleLine(std::string_view module, std::string_view state, const std::tm& local_time);
// The line for the current local time.
std::string ConsoleLine(std::string_view module, std::string_view state);

// Writes `text` to standard output as one piece and flushes.
void ConsoleWrite(std::string_view text);
// ConsoleWrite(ConsoleLine(module, state) + "\n").
void PrintConsoleLine(std::string_view module, std::string_view state);

// "HH:MM:SS" of the current local time.
std::string LocalClock();
// "YYYY-MM-DD" of the current local date.
std::string LocalDate();

}  // namespace common
