#pragma once

#include <cstdio>

// What the command line needs to know of the stream its status line goes to.
namespace ConsoleTerminal {
// A terminal (a console on Windows, not a file or a device such as NUL).
bool isTerminal(std::FILE *file);
// Its width in columns, or 80 when it cannot be told.
int width(std::FILE *file);
// Takes a status line of shownLength characters off the terminal.
void clearLine(std::FILE *file, int shownLength);
} // namespace ConsoleTerminal
