// Shows the window under a chosen palette for a screenshot, with the given
// files and folders listed as if dropped: windowshot [light|dark|platform]
// [FILE|FOLDER...] The window closes by itself after a minute.
//
// With TONKARI_SHOT_OUTPUT set to a folder the batch is converted there with
// the system's ffmpeg (set to "-", into the output folder the files filled
// in), and the screen is saved: once the status panel tells a file's
// converted size and the time left, to TONKARI_SHOT_BUSY; while the first
// message box is up to TONKARI_SHOT_BOX (then the box is answered), and once
// the batch has ended, with the tooltip of the first row that bears a mark
// shown, to TONKARI_SHOT_ROWS (with TONKARI_SHOT_TIP=name, the file name's
// tooltip of the row whose name is longest instead); then the program ends.
//
// With TONKARI_SHOT_IDLE set to a file, the window is saved there once shown,
// and the program ends.
#include "palettes.h"
#include "tonkariunit.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

namespace {

// Saves the part of the screen the program shows: its windows, a message
// box and a tooltip included.
void saveScreen(const QString &path)
{
    if (path.isEmpty())
        return;
    QRect shown;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            shown |= window->frameGeometry();
    }
    QGuiApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).save(path);
}

void convertAndShoot(TTonkariForm &form, const QString &output)
{
    const QString boxShot = qEnvironmentVariable("TONKARI_SHOT_BOX");
    const QString rowsShot = qEnvironmentVariable("TONKARI_SHOT_ROWS");
    const QString busyShot = qEnvironmentVariable("TONKARI_SHOT_BUSY");
    if (output != QStringLiteral("-"))
        form.OutputEdit->setText(output);
    auto *watch = new QTimer(&form);
    watch->setInterval(300);
    QObject::connect(watch, &QTimer::timeout, &form, [&form, boxShot, busyShot] {
        if (!busyShot.isEmpty() && !QFileInfo::exists(busyShot) && form.logPanelVisible()
            && form.LogPanel->text().startsWith(QStringLiteral("Converting"))
            && form.logPanelStatus().endsWith(QStringLiteral(" left")))
            saveScreen(busyShot);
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
            const bool name = qEnvironmentVariable("TONKARI_SHOT_TIP") == QStringLiteral("name");
            int longest = 0;
            for (int row = 1; row < form.rowCount(); ++row) {
                if (form.rowCaption(row).size() > form.rowCaption(longest).size())
                    longest = row;
            }
            for (int row = 0; row < form.rowCount(); ++row) {
                if (name ? row != longest : !form.rowMarked(row))
                    continue;
                QTreeWidgetItem *item = form.ListView->topLevelItem(row);
                form.ListView->setCurrentItem(item);
                const QRect cell = form.ListView->visualItemRect(item);
                const QPoint at = form.ListView->viewport()->mapToGlobal(
                    QPoint(form.ListView->columnViewportPosition(name ? 0 : 2) + 20, cell.center().y()));
                QToolTip::showText(at, name ? form.rowNameTip(row) : form.rowNotesText(row),
                                   form.ListView->viewport());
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
    QList<QByteArray> given;
    for (const QString &file : args)
        given << QFile::encodeName(file);
    form.show();
    if (!given.isEmpty())
        form.addDroppedFiles(given);
    const QString idleShot = qEnvironmentVariable("TONKARI_SHOT_IDLE");
    if (!idleShot.isEmpty()) {
        QTimer::singleShot(1000, &form, [idleShot] {
            saveScreen(idleShot);
            QApplication::quit();
        });
    }
    const QString output = qEnvironmentVariable("TONKARI_SHOT_OUTPUT");
    if (!output.isEmpty())
        convertAndShoot(form, output);
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
