#include "commandline.h"
#include "windowmain.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>

// The program is built for the GUI subsystem, so the window opens without a
// console. The command-line mode writes to the console of the program that
// started it, if it has one; streams the caller redirected keep their target.
static void attachParentConsole()
{
    const bool outRedirected = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
    const bool errRedirected = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN;
    if ((outRedirected && errRedirected) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outRedirected)
        std::freopen("CONOUT$", "w", stdout);
    if (!errRedirected)
        std::freopen("CONOUT$", "w", stderr);
}
#endif

int main(int argc, char *argv[])
{
    // With arguments Tonkari converts from the command line and never needs a
    // display; without, it opens its window.
    if (argc > 1) {
#ifdef Q_OS_WIN
        attachParentConsole();
#endif
        return runCommandLine(argc, argv);
    }
    return runWindow(argc, argv);
}
