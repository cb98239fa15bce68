#include "consoleterminal.h"

#include <io.h>
#include <qt_windows.h>

namespace {

HANDLE handleOf(std::FILE *file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

} // namespace

bool ConsoleTerminal::isTerminal(std::FILE *file)
{
    DWORD mode = 0;
    return GetConsoleMode(handleOf(file), &mode);
}

int ConsoleTerminal::width(std::FILE *file)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handleOf(file), &info) && info.dwSize.X > 0)
        return info.dwSize.X;
    return 80;
}

void ConsoleTerminal::clearLine(std::FILE *file, int shownLength)
{
    // A Windows console need not understand escape sequences: the line is
    // blanked with spaces.
    std::fprintf(file, "\r%*s\r", shownLength, "");
}
