// The main window on the offscreen platform: layout, the idle/busy switch,
// closing, the list and folder commands, and a batch with the fake converter.
#include "converterprocess.h"
#include "processwatch.h"
#include "testsupport.h"
#include "tst_windowsupport.h"
#include "stopsignals.h"
#include "tonkariunit.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

using Setup = WindowSetup;

QColor baseOf(const QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

} // namespace

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QString>("caption");
        // Radio buttons may grow to their text when Tahoma is missing.
        QTest::addColumn<bool>("mayWiden");
        auto row = [](const char *name, const char *parent, QRect bounds, const char *caption = "",
                      bool mayWiden = false) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << bounds
                                << QString::fromLatin1(caption) << mayWiden;
        };
        row("HomepageLabel", "form", {18, 520, 123, 13}, "Documentation");
        row("ConvertButton", "form", {301, 515, 75, 25}, "&Convert");
        row("CloseButton", "form", {382, 515, 75, 25}, "C&lose");
        row("Panel", "form", {16, 16, 441, 493});
        row("WMAImage", "Panel", {39, 16, 128, 128});
        row("OGGImage", "Panel", {254, 16, 128, 128});
        row("LeftImage", "Panel", {195, 68, 29, 30});
        row("RightImage", "Panel", {199, 104, 29, 30});
        row("WMAtoOGGRadioButton", "Panel", {68, 155, 82, 17}, "WMA to OGG", true);
        row("OGGtoWMARadioButton", "Panel", {280, 155, 82, 17}, "OGG to WMA", true);
        row("FileGroupBox", "Panel", {16, 178, 409, 239}, "Input Files");
        row("ListView", "FileGroupBox", {16, 24, 378, 172});
        row("AddButton", "FileGroupBox", {238, 202, 75, 25}, "&Add File");
        row("DelButton", "FileGroupBox", {319, 202, 75, 25}, "&Delete File");
        row("OutputGroupBox", "Panel", {16, 423, 409, 54}, "OutPut Folder");
        row("OutputEdit", "OutputGroupBox", {16, 22, 297, 21});
        row("SelectButton", "OutputGroupBox", {319, 20, 75, 25}, "Select");
        row("LogPanel", "form", {112, 264, 233, 41});
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, bounds);
        QFETCH(QString, caption);
        QFETCH(bool, mayWiden);
        Setup s;
        auto *widget = s.form.findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget() == &s.form ? QStringLiteral("form") : widget->parentWidget()->objectName(),
                 parent);
        QCOMPARE(widget->pos(), bounds.topLeft());
        QCOMPARE(widget->height(), bounds.height());
        if (mayWiden) {
            QVERIFY(widget->width() >= bounds.width());
            QVERIFY(widget->width() >= widget->sizeHint().width());
        } else {
            QCOMPARE(widget->width(), bounds.width());
        }
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        else if (auto *box = qobject_cast<QGroupBox *>(widget))
            text = box->title();
        else if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        QCOMPARE(text, caption);
    }

    void windowAtStart()
    {
        Setup s;
        TTonkariForm &f = s.form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Tonkari 1.0"));
        QCOMPARE(f.size(), QSize(474, 548));
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));

        QVERIFY(!f.LogPanel->isVisible());
        QVERIFY(!f.Timer->isActive());
        QCOMPARE(f.Timer->interval(), 1000);
        QVERIFY(!f.Timer->isSingleShot());
        QVERIFY(f.WMAtoOGGRadioButton->isChecked());
        QVERIFY(f.OutputEdit->text().isEmpty());
        QCOMPARE(f.Panel->palette().color(QPalette::Window), QColor(0xff, 0xfb, 0xf0));
        QVERIFY(f.Panel->autoFillBackground());
        QVERIFY(f.HomepageLabel->font().underline());
        QCOMPARE(f.HomepageLabel->cursor().shape(), Qt::PointingHandCursor);
        for (QLabel *picture : {f.WMAImage, f.OGGImage, f.LeftImage, f.RightImage})
            QCOMPARE(picture->pixmap().deviceIndependentSize().toSize(), picture->size());

        QCOMPARE(f.ListView->columnCount(), 3);
        QCOMPARE(f.ListView->headerItem()->text(0), QStringLiteral("File Name"));
        QCOMPARE(f.ListView->headerItem()->text(1), QStringLiteral("File Size"));
        QCOMPARE(f.ListView->headerItem()->text(2), QStringLiteral("Output File"));
        QCOMPARE(f.ListView->columnWidth(0), 120);
        QCOMPARE(f.ListView->columnWidth(1), 80);
        QCOMPARE(f.ListView->columnWidth(2), 120);
        QCOMPARE(f.ListView->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(f.ListView->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(f.ListView->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Tab order: the panel's controls, then Convert and Close.
        const QList<QWidget *> expected{f.WMAtoOGGRadioButton, f.OGGtoWMARadioButton, f.ListView, f.AddButton,
                                        f.DelButton, f.OutputEdit, f.SelectButton, f.ConvertButton, f.CloseButton};
        QList<QWidget *> order;
        QWidget *widget = f.WMAtoOGGRadioButton;
        for (int steps = 0; steps < 200 && order.size() < expected.size(); ++steps) {
            if (expected.contains(widget) && !order.contains(widget))
                order << widget;
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(order, expected);
    }

    // The nine controls go disabled and grey with the status panel shown at
    // its place, then come back; the home-page link works throughout.
    void busyThenIdle()
    {
        Setup s;
        TTonkariForm &f = s.form;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        const QColor white = QApplication::palette().color(QPalette::Base);
        const QColor grey = QApplication::palette().color(QPalette::Button);
        QVERIFY(white != grey);

        f.SetControlsEnabled(false);
        for (QWidget *control : s.switchedControls())
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QCOMPARE(baseOf(f.ListView), grey);
        QCOMPARE(baseOf(f.OutputEdit), grey);
        QVERIFY(f.LogPanel->isVisible());
        const QSize outer = f.frameGeometry().size();
        QCOMPARE(f.LogPanel->pos(), QPoint((outer.width() - 233) / 2, (outer.height() - 41) / 2 - 41));
        QCOMPARE(f.LogPanel->size(), QSize(233, 41));
        QVERIFY(f.HomepageLabel->isEnabled());
        s.click(f.HomepageLabel);
        // The documentation installed beside the program, never a web page
        // that does not exist.
        QCOMPARE(catcher.urls, QList<QUrl>{homepageUrl()});
        QVERIFY(homepageUrl().isLocalFile());
        QVERIFY(homepageUrl().toLocalFile().endsWith(QStringLiteral("README.md"))
                || homepageUrl().toLocalFile().endsWith(QStringLiteral("README.txt")));
        // Run from the build, nothing is installed beside the program: the
        // link opens the README of the source tree, which is there.
        QVERIFY2(QFileInfo(homepageUrl().toLocalFile()).isFile(), qPrintable(homepageUrl().toLocalFile()));
        QCOMPARE(f.HomepageLabel->toolTip(), QDir::toNativeSeparators(homepageUrl().toLocalFile()));

        f.SetControlsEnabled(true);
        for (QWidget *control : s.switchedControls())
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QCOMPARE(baseOf(f.ListView), white);
        QCOMPARE(baseOf(f.OutputEdit), white);
        QVERIFY(!f.LogPanel->isVisible());
        QVERIFY(f.HomepageLabel->isEnabled());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        // Where the desktop has no program to open it (the offscreen
        // platform opens nothing), the click says so and names the file.
        QVERIFY(s.dialogs.messages.isEmpty());
        s.click(f.HomepageLabel);
        QCOMPARE(s.dialogs.messages,
                 QStringList{QStringLiteral("Cannot open the documentation, %1: the desktop has no program to show it.")
                                 .arg(QDir::toNativeSeparators(homepageUrl().toLocalFile()))});
    }

    // The status panel is one line wide; a long name gives way in the middle.
    void longStatusKeepsItsEnds()
    {
        Setup s;
        const QString caption = QStringLiteral("Converting \"%1.wma\" ... 1234 KB").arg(QString(200, u'n'));
        s.form.setLogPanelCaption(caption);
        const QString shown = s.form.LogPanel->text();
        QVERIFY(shown.startsWith(QStringLiteral("Converting \"n")));
        QVERIFY(shown.endsWith(QStringLiteral(".wma\" ... 1234 KB")));
        QVERIFY(s.form.LogPanel->fontMetrics().horizontalAdvance(shown) <= s.form.LogPanel->contentsRect().width());
        QCOMPARE(s.form.LogPanel->toolTip(), caption);
        s.form.setLogPanelCaption(QStringLiteral("Start to convert \"a.wma\" ..."));
        QCOMPARE(s.form.LogPanel->text(), QStringLiteral("Start to convert \"a.wma\" ..."));
    }

    // A close request during a batch asks; No (also the answer when the
    // box is just dismissed) lets the batch go on.
    void closeDuringBatchAnsweredNo()
    {
        Setup s;
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        s.add(s.ws.hangScript(QStringLiteral("in/long.wma"), 10, pidFile));
        s.click(s.form.ConvertButton);
        QVERIFY(s.form.driver().isBatchRunning());

        QVERIFY(!s.form.CloseButton->isEnabled());
        s.click(s.form.CloseButton);
        QVERIFY(s.dialogs.questions.isEmpty());
        s.dialogs.questionAnswers << false;
        QVERIFY(!s.form.close());
        QVERIFY(!s.form.close());
        QCOMPARE(s.dialogs.questions,
                 QStringList(2, QStringLiteral("A file is being converted. Stop converting and close Tonkari?")));
        QCOMPARE(s.dialogs.questionTitles, QStringList(2, QStringLiteral("Tonkari")));
        QVERIFY(s.form.isVisible());
        QCOMPARE(s.form.driver().runningCount(), 1);

        QSignalSpy ended(&s.form.driver(), &BatchDriver::batchEnded);
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        {
            // Killed from outside, the child fails its row.
            const ProcessWatch child(readPid(pidFile));
        }
        QVERIFY(ended.wait(10000));
        QCOMPARE(s.dialogs.messages, QStringList{QStringLiteral("Can't convert \"long.wma\".")});
        QVERIFY(s.form.CloseButton->isEnabled());
        s.click(s.form.CloseButton);
        QVERIFY(!s.form.isVisible());
        QCOMPARE(s.dialogs.questions.size(), 2);
    }

    // Yes, or a stop signal without asking: the child is stopped, its
    // partial output removed, and the window closes.
    void closeDuringBatchStopsIt_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("answered Yes") << false;
#ifdef Q_OS_UNIX
        QTest::newRow("SIGTERM") << true;
#endif
    }

    void closeDuringBatchStopsIt()
    {
        QFETCH(bool, bySignal);
        Setup s;
        StopSignals stopSignals;
        connect(&stopSignals, &StopSignals::stopRequested, &s.form, &TTonkariForm::stopAndClose);
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        s.add(s.ws.script(QStringLiteral("in/done.wma"), "out 10\n"));
        s.add(s.ws.hangScript(QStringLiteral("in/long.wma"), 50, pidFile));
        s.add(s.ws.script(QStringLiteral("in/never.wma"), "out 10\n"));
        QSignalSpy rows(&s.form.driver(), &BatchDriver::rowFinished);
        s.click(s.form.ConvertButton);
        QVERIFY(rows.wait(10000));
        // The running row's output is being made in the run's room.
        QTRY_COMPARE_WITH_TIMEOUT(roomFileSizes(s.ws.path(QStringLiteral("in"))), QList<qint64>{50}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        const qint64 pid = readPid(pidFile);

        if (bySignal) {
#ifdef Q_OS_UNIX
            ::raise(SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(!s.form.isVisible(), 10000);
#endif
        } else {
            s.dialogs.questionAnswers << true;
            QVERIFY(s.form.close());
        }
        QCOMPARE(s.dialogs.questions.size(), bySignal ? 0 : 1);
        QVERIFY(!s.form.isVisible());
        QVERIFY(!s.form.driver().isBatchRunning());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
        // The output folder is the inputs' own, filled in by the first Add.
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(s.ws.path(QStringLiteral("in"))),
                                  (QStringList{"done.ogg", "done.wma", "long.wma", "never.wma"}), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(s.ws.path(QStringLiteral("in"))).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                                  QStringList(), 10000);
        QCOMPARE(s.column(2), (QStringList{"done.ogg", "", ""}));
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    void destroyingWindowTerminatesRunningChild()
    {
        Setup s;
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        s.add(s.ws.hangScript(QStringLiteral("in/long.wma"), 0, pidFile));
        s.click(s.form.ConvertButton);
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        const qint64 pid = readPid(pidFile);
        QVERIFY(!processGone(pid));
        s.window.reset();
        // Killed and reaped: the id names no process any more.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
    }

    // A child that has ended but whose end the window has not yet handled:
    // destroying the window reports nothing and places nothing (an output
    // not yet judged never reaches its name), and leaves nothing behind.
    void destroyingWindowLeavesEndedChildAlone()
    {
        Setup s;
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        const QString go = s.ws.path(QStringLiteral("go"));
        s.add(s.ws.script(QStringLiteral("in/quick.wma"), "pid " + pidFile.toUtf8() + "\nwaitfor " + go.toUtf8()
                                                              + "\nout 10\n"));
        s.click(s.form.ConvertButton);
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        const ProcessWatch child(readPid(pidFile));
        s.ws.write(QStringLiteral("go"), "");
        // Ended, without the event loop having seen it.
        QVERIFY(child.gone(10000));
        s.window.reset();
        QCOMPARE(QDir(s.ws.outDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    // Rows added through the answered dialog, the folder typed, Convert
    // clicked: outputs named in their rows, a failure reported, idle at the end.
    void batchThroughWindow()
    {
        Setup s;
        s.add(s.ws.script(QStringLiteral("A/song.wma"), "out 100\n"));
        s.add(s.ws.script(QStringLiteral("B/song.wma"), "out 200\n"));
        s.add(s.ws.script(QStringLiteral("bad.wma"), "out 5\nexit 1\n"));
        s.form.OutputEdit->clear();
        QTest::keyClicks(s.form.OutputEdit, s.ws.outDir());

        QSignalSpy ended(&s.form.driver(), &BatchDriver::batchEnded);
        s.click(s.form.ConvertButton);
        QVERIFY(s.form.LogPanel->isVisible());
        QVERIFY(s.form.Timer->isActive());
        QVERIFY(!s.form.ConvertButton->isEnabled());
        // Below the panel's caption, the batch's figures as the command
        // line's status line has them.
        QCOMPARE(s.form.logPanelStatus(), QStringLiteral("[0/3] 0%"));
        QVERIFY(ended.wait(30000));

        QCOMPARE(s.column(2), (QStringList{"song.ogg", "song-1.ogg", ""}));
        QCOMPARE(filesIn(s.ws.outDir()), (QStringList{"song-1.ogg", "song.ogg"}));
        QCOMPARE(s.dialogs.messages, QStringList{QStringLiteral("Can't convert \"bad.wma\".")});
        QCOMPARE(s.dialogs.messageTitles, QStringList{QStringLiteral("Tonkari")});
        for (QWidget *control : s.switchedControls())
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(!s.form.LogPanel->isVisible());
        QVERIFY(!s.form.Timer->isActive());
        QCOMPARE(baseOf(s.form.ListView), QApplication::palette().color(QPalette::Base));
        QCOMPARE(s.form.logPanelStatus(), QStringLiteral("[3/3] 100%"));
        // The failure counted below the list, in the command line's words.
        QCOMPARE(s.form.batchSummary(), QStringLiteral("Converted 2 of 3 files; 1 failed."));
    }

    // A Convert the driver refuses: the box's fixed line, and where the
    // command line says more (what is missing, how to get it), that below it.
    void refusalsInTheBox_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("removeConverter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no folder") << "" << false << "Please select a output folder." << "";
        QTest::newRow("missing folder") << "@/gone" << false << "Directory \"@/gone\" don't exists." << "";
        QTest::newRow("no converter") << "@/out" << true << "Deocder files missed, software need re-install."
                                      << converterMissingAdvice();
    }

    void refusalsInTheBox()
    {
        QFETCH(QString, folder);
        QFETCH(bool, removeConverter);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        Setup s;
        const QString root = s.ws.path(QString()).chopped(1);
        if (removeConverter)
            QVERIFY(QFile::remove(s.ws.appDir() + u'/' + converterFileName()));
        s.add(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.form.OutputEdit->setText(QString(folder).replace(u'@', root));
        s.click(s.form.ConvertButton);
        QCOMPARE(s.dialogs.messages, QStringList{message.replace(u'@', root)});
        QCOMPARE(s.dialogs.messageDetails, QStringList{detail});
        QVERIFY(!s.form.driver().isBatchRunning());
        QVERIFY(s.form.ConvertButton->isEnabled());
    }

    // The window tells what the command line tells: a failed row's box keeps
    // its one line and gets the reason after it, and the row keeps both in
    // its Output File cell's tooltip, with a mark; a converted row whose tags
    // did not all go across, or whose audio is damaged, says so there too;
    // a clean row bears no mark. Each File Name cell's tooltip has the
    // input's whole path, and a converted row's the output's below it. The
    // next batch starts the rows afresh.
    void rowsTellWhatTheCommandLineTells()
    {
        Setup s;
        const QByteArray decodeError = "print Error while decoding stream #0:0: Operation not permitted\\n\n";
        s.add(s.ws.script(QStringLiteral("damaged.wma"), decodeError + decodeError + "out 100\n"));
        // An ASF header whose extended content description claims five
        // attributes and holds none: no tags can be read from it, while the
        // header itself is whole, so the output can carry new ones.
        s.add(s.ws.write(QStringLiteral("tags.wma"),
                         QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c" "3800000000000000" "01000000" "0102"
                                             "40a4d0d207e3d21197f000a0c95ea850" "1a00000000000000" "0500")));
        s.add(s.ws.script(QStringLiteral("bad.wma"),
                          "print [asf @ 0x55d0b8b8afc0] invalid packet_length 0 at:54944\\n\nout 5\nexit 1\n"));
        s.add(s.ws.script(QStringLiteral("clean.wma"), "out 10\n"));
        s.form.OutputEdit->setText(s.ws.outDir());

        QSignalSpy ended(&s.form.driver(), &BatchDriver::batchEnded);
        s.click(s.form.ConvertButton);
        QVERIFY(ended.wait(30000));
        QCOMPARE(s.dialogs.messages, QStringList{QStringLiteral("Can't convert \"bad.wma\".")});
        QCOMPARE(s.dialogs.messageDetails, QStringList{QStringLiteral("invalid packet_length 0 at:54944")});
        QCOMPARE(s.dialogs.messageTitles, QStringList{QStringLiteral("Tonkari")});
        QCOMPARE(s.column(2), (QStringList{"damaged.ogg", "tags.ogg", "", "clean.ogg"}));
        QCOMPARE(s.form.rowNotesText(0),
                 QStringLiteral("damaged.wma: the audio is damaged in places: ffmpeg could not decode 2 packets"));
        QCOMPARE(s.form.rowNotesText(1), QStringLiteral("Tags not copied: tags.wma: the input's tags are damaged"));
        QCOMPARE(s.form.rowNotesText(2), QStringLiteral("Can't convert \"bad.wma\".\ninvalid packet_length 0 at:54944"));
        QCOMPARE(s.form.rowNotesText(3), QString());
        QCOMPARE((QList<bool>{s.form.rowMarked(0), s.form.rowMarked(1), s.form.rowMarked(2), s.form.rowMarked(3)}),
                 (QList<bool>{true, true, true, false}));
        QCOMPARE(s.form.rowNameTip(2), s.form.rowPath(2));
        QCOMPARE(s.form.rowNameTip(3), s.form.rowPath(3) + QStringLiteral("\n-> ")
                                           + QDir::toNativeSeparators(s.ws.outDir() + QStringLiteral("/clean.ogg")));
        QCOMPARE(s.form.batchSummary(), QStringLiteral("Converted 3 of 4 files; 1 failed."));

        // Again, with the damaged file whole: its mark and note go.
        s.ws.script(QStringLiteral("damaged.wma"), "out 100\n");
        s.ws.script(QStringLiteral("bad.wma"), "out 5\n");
        QVERIFY(QDir(s.ws.outDir()).removeRecursively() && QDir().mkpath(s.ws.outDir()));
        s.click(s.form.ConvertButton);
        QVERIFY(ended.wait(30000));
        QCOMPARE(s.dialogs.messages.size(), 1);
        QCOMPARE(s.form.rowNotesText(0), QString());
        QVERIFY(!s.form.rowMarked(0));
        QVERIFY(s.form.rowMarked(1));
        QCOMPARE(s.form.rowNotesText(2), QString());
        QVERIFY(!s.form.rowMarked(2));
        QCOMPARE(s.form.batchSummary(), QString());
    }

    // A row converts the file it was added with: another moved to its name
    // since fails the row, with the reason in its box, until the file is
    // added again, which lists the file there now.
    void fileReplacedAfterAdding()
    {
        Setup s;
        const QString input = s.ws.script(QStringLiteral("song.wma"), "out 10\n");
        s.add(input);
        s.form.OutputEdit->setText(s.ws.outDir());
        const QString other = s.ws.script(QStringLiteral("other.wma"), "out 20\n");
        std::error_code error;
        std::filesystem::rename(other.toStdU16String(), input.toStdU16String(), error);
        QVERIFY2(!error, error.message().c_str());

        QSignalSpy ended(&s.form.driver(), &BatchDriver::batchEnded);
        s.click(s.form.ConvertButton);
        QVERIFY(ended.wait(30000));
        QCOMPARE(s.dialogs.messages, QStringList{QStringLiteral("Can't convert \"song.wma\".")});
        QCOMPARE(s.dialogs.messageDetails, QStringList{QStringLiteral("the input was replaced after it was listed")});
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());

        s.add(input);
        QCOMPARE(s.form.rowCount(), 1);
        s.click(s.form.ConvertButton);
        QVERIFY(ended.wait(30000));
        QCOMPARE(s.dialogs.messages.size(), 1);
        QCOMPARE(s.column(2), QStringList{"song.ogg"});
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/song.ogg")).size(), 20);
    }

    // Cancel, two files of one name from two folders, the same file again.
    void addFiles()
    {
        Setup s;
        const QString a = s.ws.write(QStringLiteral("A/song.wma"), QByteArray(700, 'x'));
        const QString b = s.ws.write(QStringLiteral("B/song.wma"), QByteArray(1500, 'x'));

        s.add(QString());
        QCOMPARE(s.form.rowCount(), 0);
        QVERIFY(s.form.OutputEdit->text().isEmpty());
        QVERIFY(s.form.lastFolder().isEmpty());
        QCOMPARE(s.dialogs.filters.value(0), QStringLiteral("WMA Files (*.wma)"));
        QCOMPARE(s.dialogs.suffixes.value(0), QStringLiteral("wma"));

        s.add(a);
        s.add(b);
        QCOMPARE(s.column(0), (QStringList{"song.wma", "song.wma"}));
        QCOMPARE(s.column(1), (QStringList{"700 Bytes", "1.50 KB"}));
        QCOMPARE(s.column(2), (QStringList{"", ""}));
        QCOMPARE(s.form.rowPath(0), a);
        QCOMPARE(s.form.rowPath(1), b);
        QCOMPARE(s.selectedRow(), 1);
        // The first file filled the edit; the last one moved FLastFolder.
        QCOMPARE(s.form.OutputEdit->text(), s.ws.path(QStringLiteral("A")));
        QCOMPARE(s.form.lastFolder(), s.ws.path(QStringLiteral("B")));

        s.add(a);
        QCOMPARE(s.form.rowCount(), 2);
        QCOMPARE(s.selectedRow(), 0);
        QCOMPARE(s.form.lastFolder(), s.ws.path(QStringLiteral("B")));
        QCOMPARE(s.dialogs.unanswered, 0);
    }

    void sizeCell_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("700") << qint64(700) << "700 Bytes";
        QTest::newRow("1500") << qint64(1500) << "1.50 KB";
        QTest::newRow("beyond 32 bits") << qint64(3000000000) << "3000.00 MB";
    }

    void sizeCell()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        Setup s;
        QFile file(s.ws.write(QStringLiteral("in/x.wma"), QByteArray()));
        QVERIFY(file.resize(bytes)); // sparse: no disk space used
        s.add(file.fileName());
        QCOMPARE(s.column(1), QStringList{text});
    }

    void addMissingFile_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("editAfter");
        QTest::newRow("empty edit") << "" << "@/gone/x.wma" << "@/gone" << "@/gone";
        QTest::newRow("edit kept") << "/typed" << "@/gone/x.wma" << "@/gone" << "/typed";
        QTest::newRow("in the root") << "" << "/tonkari-missing.wma" << "/" << "/";
    }

    void addMissingFile()
    {
        QFETCH(QString, edit);
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, editAfter);
        Setup s;
        const QString root = s.ws.path(QString()).chopped(1);
        path.replace(u'@', root);
        folder.replace(u'@', root);
        editAfter.replace(u'@', root);
        s.form.OutputEdit->setText(edit);
        s.add(path);
        QCOMPARE(s.form.rowCount(), 0);
        QVERIFY(s.dialogs.messages.isEmpty());
        QCOMPARE(s.form.lastFolder(), folder);
        QCOMPARE(s.form.OutputEdit->text(), editAfter);
    }

    void deleteFile_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("empty list") << 0 << -1 << QStringList{} << -1 << QStringList{};
        QTest::newRow("only row") << 1 << 0 << QStringList{} << -1 << QStringList{};
        QTest::newRow("first of several") << 3 << 0 << QStringList{"b.wma", "c.wma"} << 0 << QStringList{};
        QTest::newRow("third of several") << 3 << 2 << QStringList{"a.wma", "b.wma"} << 1 << QStringList{};
        QTest::newRow("none selected") << 3 << -1 << QStringList{"a.wma", "b.wma", "c.wma"} << -1
                                       << QStringList{"Please select one aduio file."};
    }

    void deleteFile()
    {
        QFETCH(int, rows);
        QFETCH(int, selected);
        QFETCH(QStringList, left);
        QFETCH(int, selectedAfter);
        QFETCH(QStringList, messages);
        Setup s;
        for (int i = 0; i < rows; ++i)
            s.add(s.ws.write(QStringLiteral("in/%1.wma").arg(QChar(u'a' + i)), "x"));
        s.form.ListView->clearSelection();
        if (selected >= 0)
            s.form.ListView->setCurrentItem(s.form.ListView->topLevelItem(selected));
        s.click(s.form.DelButton);
        QCOMPARE(s.column(0), left);
        QCOMPARE(s.selectedRow(), selectedAfter);
        QCOMPARE(s.dialogs.messages, messages);
    }

    void directionSwitchEmptiesList()
    {
        Setup s;
        for (const char *name : {"a.wma", "b.wma", "c.wma"})
            s.add(s.ws.write(QStringLiteral("in/") + QLatin1String(name), "x"));
        const QString folder = s.form.lastFolder();
        s.form.OutputEdit->setText(QStringLiteral("/typed"));

        s.click(s.form.OGGtoWMARadioButton);
        QVERIFY(s.form.OGGtoWMARadioButton->isChecked());
        QCOMPARE(s.form.rowCount(), 0);
        QCOMPARE(s.form.OutputEdit->text(), QStringLiteral("/typed"));
        QCOMPARE(s.form.lastFolder(), folder);

        s.add(s.ws.write(QStringLiteral("in/d.ogg"), "x"));
        QCOMPARE(s.dialogs.filters.last(), QStringLiteral("OGG Files (*.ogg)"));
        QCOMPARE(s.dialogs.suffixes.last(), QStringLiteral("ogg"));
        // Clicking the direction already in force keeps the list.
        s.click(s.form.OGGtoWMARadioButton);
        QCOMPARE(s.column(0), QStringList{"d.ogg"});

        s.click(s.form.WMAtoOGGRadioButton);
        QVERIFY(s.form.WMAtoOGGRadioButton->isChecked());
        QCOMPARE(s.form.rowCount(), 0);
    }

    void selectFolder()
    {
        Setup s;
        s.form.OutputEdit->setText(QStringLiteral("typed"));
        s.dialogs.folderAnswers << std::nullopt;
        s.click(s.form.SelectButton);
        QCOMPARE(s.dialogs.folderTitles, QStringList{QStringLiteral("Please select a output folder")});
        QCOMPARE(s.dialogs.folderStarts, QStringList{QString()});
        QCOMPARE(s.form.OutputEdit->text(), QStringLiteral("typed"));
        QVERIFY(s.form.lastFolder().isEmpty());

        // Opens at the last input's folder, not at the typed text.
        s.add(s.ws.write(QStringLiteral("A/song.wma"), "x"));
        s.form.OutputEdit->setText(s.ws.path(QStringLiteral("typed")));
        s.dialogs.folderAnswers << s.ws.outDir();
        s.click(s.form.SelectButton);
        QCOMPARE(s.dialogs.folderStarts.last(), s.ws.path(QStringLiteral("A")));
        QCOMPARE(s.form.OutputEdit->text(), s.ws.outDir());
        QCOMPARE(s.form.lastFolder(), s.ws.outDir());

        // Then at the folder just chosen; a root keeps its separator.
        s.dialogs.folderAnswers << QStringLiteral("/");
        s.click(s.form.SelectButton);
        QCOMPARE(s.dialogs.folderStarts.last(), s.ws.outDir());
        QCOMPARE(s.form.OutputEdit->text(), QStringLiteral("/"));
        QCOMPARE(MakeOutputFileName(s.form.rowPath(0), s.form.OutputEdit->text(), true,
                                    [](const QString &) { return true; }),
                 QStringLiteral("/song.ogg"));
        QCOMPARE(s.dialogs.unanswered, 0);
    }

    void chooserAnswer_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::newRow("cancelled") << QUrl() << std::optional<QString>();
        // On Windows a chooser answers with a drive letter; the folder comes
        // back as Windows users write it, in backslashes.
#ifdef Q_OS_WIN
        QTest::newRow("root") << QUrl(QStringLiteral("file:///C:/")) << std::optional<QString>(QStringLiteral("C:\\"));
        QTest::newRow("other drive's root")
            << QUrl::fromLocalFile(QStringLiteral("D:\\")) << std::optional<QString>(QStringLiteral("D:\\"));
        QTest::newRow("folder") << QUrl::fromLocalFile(QStringLiteral("C:/Music"))
                                << std::optional<QString>(QStringLiteral("C:\\Music"));
#else
        QTest::newRow("root") << QUrl(QStringLiteral("file:///")) << std::optional<QString>(QStringLiteral("/"));
        QTest::newRow("folder") << QUrl::fromLocalFile(QStringLiteral("/srv/music"))
                                << std::optional<QString>(QStringLiteral("/srv/music"));
#endif
        QTest::newRow("web address") << QUrl(QStringLiteral("https://example.org/music")) << std::optional<QString>();
        QTest::newRow("network share") << QUrl(QStringLiteral("smb://host/share")) << std::optional<QString>();
    }

    void chooserAnswer()
    {
        QFETCH(QUrl, url);
        QFETCH(std::optional<QString>, folder);
        QCOMPARE(localFolderOf(url), folder);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
