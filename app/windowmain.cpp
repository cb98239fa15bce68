#include "windowmain.h"

#include "artwork.h"
#include "commandlineoptions.h"
#include "listedfile.h"
#include "nativefiles.h"
#include "stopsignals.h"
#include "tonkariunit.h"

#include <QApplication>
#include <QFileInfo>
#include <QRadioButton>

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

// The direction files given to the window ask for: that of the first file
// whose first bytes, or else whose extension, tell WMA from OGG; nothing
// when none does.
std::optional<bool> wmaToOggFor(const QList<QByteArray> &paths)
{
    for (const QByteArray &native : paths) {
        const std::optional<QString> path = fromNativePath(native);
        if (!path)
            continue;
        // Read without waiting: a FIFO put at the path never holds up the
        // window's start.
        const std::optional<FileId> identity = regularFileIdAt(*path);
        if (!identity)
            continue;
        const std::optional<Signature> signature = listedSignature(*path, identity);
        if (signature == Signature::Asf)
            return true;
        if (signature == Signature::Ogg)
            return false;
        const QString suffix = QFileInfo(*path).suffix().toLower();
        if (suffix == QStringLiteral("wma"))
            return true;
        if (suffix == QStringLiteral("ogg"))
            return false;
    }
    return std::nullopt;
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
    // Files given, as a file manager's "Open With" gives them, are listed as
    // a drop of them would list them, in the direction of the first one.
    const QStringList arguments = programArguments(argc, argv);
    QList<QByteArray> files;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        files << argumentBytes(arguments.at(i));
    if (!files.isEmpty()) {
        if (const std::optional<bool> wmaToOgg = wmaToOggFor(files))
            (*wmaToOgg ? window.WMAtoOGGRadioButton : window.OGGtoWMARadioButton)->setChecked(true);
        // From the event loop, so any message about them comes over the
        // window as it is shown.
        QMetaObject::invokeMethod(&window, [&window, files] { window.addDroppedFiles(files); }, Qt::QueuedConnection);
    }
    return app.exec();
}
