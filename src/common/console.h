// The kernel's console line: "■Velmora引擎■ : □" module "□ -> □" state
// "□[" HH:MM:SS "]" and a line break, the time local and 24-hour.
// Lines are written whole and in order, so lines from several threads never
// interleave.
//
// In the kernel a BufferedConsole is made first in main: from then on a
// console write is only a copy into memory and one thread writes the lines
// out (console_writer.h), to the file named by QUILLON_CONSOLE_LOG with its
// cap (console_file.h) or to standard output. Without one (tests, tools) a
// write goes straight to standard output.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace common {

// "■Velmora引擎■ : □" module "□": how every console line begins.
std::string ConsoleHead(std::string_view module);
// ConsoleHead(module) + " -> □" state "□".
std::string ConsoleHead(std::string_view module, std::string_view state);

// The line without its line break, for the given local time.
std::string FormatConsoleLine(std::string_view module, std::string_view state, const std::tm& local_time);
// The line for the current local time.
std::string ConsoleLine(std::string_view module, std::string_view state);

// Writes `text` as one piece: to the BufferedConsole when there is one
// (never waiting for the output), else to standard output, flushed.
void ConsoleWrite(std::string_view text);
// ConsoleWrite(ConsoleLine(module, state) + "\n").
void PrintConsoleLine(std::string_view module, std::string_view state);
// Writes `head` (a ConsoleHead), a space, "[" HH:MM:SS "]" and a line break:
// the spider's lines, which keep a space before the clock.
void PrintConsoleHead(std::string_view head);

// The kernel's console for the life of the process. Reads the environment
// (QUILLON_CONSOLE_LOG, QUILLON_CONSOLE_LOG_MAX) once, starts the writer
// and routes ConsoleWrite to it; an uncaught exception writes what is
// queued before the runtime reports it. The destructor writes what is left
// and ends the writer; later writes go out at once. One per process.
class BufferedConsole {
 public:
  BufferedConsole();
  ~BufferedConsole();
  BufferedConsole(const BufferedConsole&) = delete;
  BufferedConsole& operator=(const BufferedConsole&) = delete;

  // Lines the buffered console dropped so far (0 without one).
  static uint64_t DroppedLines();
};

// "HH:MM:SS" of the current local time.
std::string LocalClock(const Clock& clock = SystemClock());
// "YYYY-MM-DD" of the current local date.
std::string LocalDate(const Clock& clock = SystemClock());

}  // namespace common
