// Times dropping many input files on the window: a drop of 2,000 files and a
// drop of the folder holding them, each into an empty list, until the window
// has redrawn. Prints the median and slowest of several rounds.
//
//   build/bin/dropbench [--files N] [--rounds N]
#include "tonkariunit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// Answers nothing: the benchmark opens no dialog, and a message would mean
// the drop went wrong.
class SilentDialogs : public Dialogs
{
public:
    int messages = 0;
    QString openFile(QWidget *, const QString &, const QString &) override { return {}; }
    std::optional<QString> chooseFolder(QWidget *, const QString &, const QString &) override { return {}; }
    void showMessage(QWidget *, const QString &, const QString &, const QString &) override { ++messages; }
    bool askYesNo(QWidget *, const QString &, const QString &) override { return false; }
};

// Milliseconds from the drop until the window has handled what it posted.
double timeDrop(const QList<QUrl> &urls, int expectedRows)
{
    SilentDialogs dialogs;
    TTonkariForm form(&dialogs);
    form.show();
    QCoreApplication::processEvents();
    QWidget *target = form.ListView->viewport();
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint pos = target->rect().center();

    QElapsedTimer timer;
    timer.start();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    form.repaint();
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;

    if (form.rowCount() != expectedRows || dialogs.messages != 0) {
        std::fprintf(stderr, "dropbench: %d rows listed, %d expected\n", form.rowCount(), expectedRows);
        std::exit(1);
    }
    return ms;
}

QString summary(QList<double> times)
{
    std::sort(times.begin(), times.end());
    return QStringLiteral("median %1 ms, slowest %2 ms")
        .arg(times.at(times.size() / 2), 0, 'f', 1)
        .arg(times.constLast(), 0, 'f', 1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("How many files to drop."),
                                   QStringLiteral("n"), QStringLiteral("2000"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("How many times to drop them."),
                                    QStringLiteral("n"), QStringLiteral("7"));
    parser.addOptions({filesOption, roundsOption});
    parser.process(app);
    const int files = std::max(1, parser.value(filesOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    // 100 files to a folder, in folders of their own under one top folder.
    QTemporaryDir dir;
    const QString top = dir.path() + QStringLiteral("/music");
    QList<QUrl> urls;
    for (int i = 0; i < files; ++i) {
        const QString folder = top + QStringLiteral("/disc %1").arg(i / 100, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/track %1.wma").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1000 + i, 'x')) < 0)
            return 1;
        urls << QUrl::fromLocalFile(path);
    }

    QList<double> asFiles;
    QList<double> asFolder;
    for (int round = 0; round < rounds; ++round) {
        asFiles << timeDrop(urls, files);
        asFolder << timeDrop({QUrl::fromLocalFile(top)}, files);
    }
    std::printf("%d files dropped as files:     %s\n", files, qPrintable(summary(asFiles)));
    std::printf("%d files dropped as a folder:  %s\n", files, qPrintable(summary(asFolder)));
    return 0;
}
