#include "windowmain.h"

#include "artwork.h"
#include "stopsignals.h"
#include "tonkariunit.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// True when a window can be shown: a platform was named, or (on X11 and
// Wayland systems) a display is set.
bool haveDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace

int runWindow(int argc, char *argv[])
{
    if (!haveDisplay()) {
        std::fputs("tonkari: no graphical display (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "run it in a desktop session or under xvfb-run, or use the command-line mode "
                   "(tonkari --help).\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // The title of the program; no display name is set, since Qt would
    // append one to the window's own caption "Tonkari 1.0".
    QApplication::setApplicationName(QStringLiteral("Tonkari"));
    QApplication::setApplicationVersion(QStringLiteral(TONKARI_VERSION));
    // Lets desktops match the window to the installed tonkari.desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("tonkari"));
    QApplication::setWindowIcon(applicationIcon());
    TTonkariForm window;
    // A logout or kill stops the batch as a confirmed close would; leaving
    // every event loop also ends a message box that may be open.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, [&window] {
        window.stopAndClose();
        QCoreApplication::exit(0);
    });
    window.show();
    return app.exec();
}
