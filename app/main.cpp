#include "commandline.h"
#include "commandlineoptions.h"
#include "windowmain.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>

// The streams the command-line mode writes to.
struct Streams {
    std::FILE *out = stdout;
    std::FILE *err = stderr;
};

// The program is built for the GUI subsystem, so the window opens without a
// console. The command-line mode writes to the console of the program that
// started it, if it has one; streams the caller redirected keep their target.
static Streams attachParentConsole()
{
    const bool outRedirected = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
    const bool errRedirected = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN;
    if (outRedirected && errRedirected)
        return {};
    // Wine attaches a GUI program to its parent's console before it runs:
    // "already attached" is that console too.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return {};
    // A stream of its own: the C runtime's standard streams of a GUI program
    // may have no descriptor, and Wine's will not reopen then.
    std::FILE *console = _wfopen(L"CONOUT$", L"w");
    if (!console)
        return {};
    return {outRedirected ? stdout : console, errRedirected ? stderr : console};
}
#endif

int main(int argc, char *argv[])
{
    // With options Tonkari converts from the command line and never needs a
    // display; without, it opens its window, listing any files given.
    if (!argumentsOpenWindow(argc, argv)) {
#ifdef Q_OS_WIN
        const Streams streams = attachParentConsole();
        return runCommandLine(argc, argv, streams.out, streams.err);
#else
        return runCommandLine(argc, argv, stdout, stderr);
#endif
    }
    return runWindow(argc, argv);
}
