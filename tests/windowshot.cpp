// Shows the window under a chosen palette for a screenshot, with the given
// files listed as if dropped: windowshot [light|dark|platform] [FILE...]
// The window closes by itself after a minute.
//
// With TONKARI_SHOT_OUTPUT set to a folder the batch is converted there with
// the system's ffmpeg, and the screen is saved: while the first message box
// is up to TONKARI_SHOT_BOX (then the box is answered), and once the batch
// has ended, with the tooltip of the first row that bears a mark shown, to
// TONKARI_SHOT_ROWS; then the program ends.
#include "palettes.h"
#include "tonkariunit.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

namespace {

void saveScreen(const QString &path)
{
    if (!path.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

void convertAndShoot(TTonkariForm &form, const QString &output)
{
    const QString boxShot = qEnvironmentVariable("TONKARI_SHOT_BOX");
    const QString rowsShot = qEnvironmentVariable("TONKARI_SHOT_ROWS");
    form.OutputEdit->setText(output);
    auto *watch = new QTimer(&form);
    watch->setInterval(300);
    QObject::connect(watch, &QTimer::timeout, &form, [boxShot] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!box->property("shot").toBool()) {
            box->setProperty("shot", true);
            // Drawn first, then taken.
            QTimer::singleShot(500, box, [box, boxShot] {
                if (!boxShot.isEmpty() && !QFileInfo::exists(boxShot))
                    saveScreen(boxShot);
                box->accept();
            });
        }
    });
    watch->start();
    QObject::connect(&form.driver(), &BatchDriver::batchEnded, &form, [&form, rowsShot] {
        QTimer::singleShot(500, &form, [&form, rowsShot] {
            for (int row = 0; row < form.rowCount(); ++row) {
                if (!form.rowMarked(row))
                    continue;
                QTreeWidgetItem *item = form.ListView->topLevelItem(row);
                form.ListView->setCurrentItem(item);
                const QRect cell = form.ListView->visualItemRect(item);
                const QPoint at = form.ListView->viewport()->mapToGlobal(
                    QPoint(form.ListView->columnViewportPosition(2) + 20, cell.center().y()));
                QToolTip::showText(at, form.rowNotesText(row), form.ListView->viewport());
                break;
            }
            QTimer::singleShot(800, &form, [rowsShot] {
                saveScreen(rowsShot);
                QApplication::quit();
            });
        });
    });
    QTimer::singleShot(500, &form, [&form] { form.ConvertButtonClick(); });
}

} // namespace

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
    const QString output = qEnvironmentVariable("TONKARI_SHOT_OUTPUT");
    if (!output.isEmpty())
        convertAndShoot(form, output);
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
