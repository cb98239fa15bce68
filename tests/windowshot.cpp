// Shows the window under a chosen palette for a screenshot, with the given
// files listed as if dropped: windowshot [light|dark|platform] [FILE...]
// The window closes by itself after a minute.
#include "palettes.h"
#include "tonkariunit.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString palette = args.isEmpty() ? QString() : args.takeFirst();
    QApplication::setPalette(namedPalette(palette, QApplication::palette()));
    TTonkariForm form;
    for (const QString &file : args)
        form.addFile(file);
    form.show();
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
