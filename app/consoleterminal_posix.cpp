#include "consoleterminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool ConsoleTerminal::isTerminal(std::FILE *file)
{
    return isatty(fileno(file));
}

int ConsoleTerminal::width([[maybe_unused]] std::FILE *file)
{
#ifdef TIOCGWINSZ
    struct winsize size = {};
    if (ioctl(fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

void ConsoleTerminal::clearLine(std::FILE *file, int)
{
    std::fputs("\r\033[K", file);
}
