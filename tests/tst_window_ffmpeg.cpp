// The whole program through its window with the system's ffmpeg: files added
// and the folder chosen through the (answered) dialogs, Convert clicked.
#include "ffmpegtools.h"
#include "testsupport.h"
#include "tst_windowsupport.h"
#include "tonkariunit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTreeWidget>

class TestWindowFfmpeg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!ffmpegAvailable())
            QFAIL("ffmpeg is not installed");
    }

    void endToEnd()
    {
        Workspace ws(true);
        AnsweringDialogs dialogs;
        // No converter beside the program: the one on PATH is used.
        TTonkariForm form(&dialogs, nullptr, ws.config());
        form.show();
        auto click = [](QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); };
        auto outputs = [&form] {
            QStringList names;
            for (int row = 0; row < form.ListView->topLevelItemCount(); ++row)
                names << form.ListView->topLevelItem(row)->text(2);
            return names;
        };
        auto convert = [&] {
            QSignalSpy ended(&form.driver(), &BatchDriver::batchEnded);
            click(form.ConvertButton);
            return form.driver().isBatchRunning() ? ended.wait(120000) : !ended.isEmpty();
        };

        const QStringList inputs{ws.path("A/song.wma"), ws.path("B/song.wma"), ws.path("C/other tune.wma")};
        for (const QString &input : inputs) {
            QVERIFY(makeTone(input, QStringLiteral("wmav2")));
            dialogs.fileAnswers << input;
            click(form.AddButton);
        }
        QCOMPARE(form.rowCount(), 3);
        dialogs.folderAnswers << ws.outDir();
        click(form.SelectButton);
        QCOMPARE(form.OutputEdit->text(), ws.outDir());

        QVERIFY(convert());
        QCOMPARE(dialogs.messages, QStringList());
        QCOMPARE(outputs(), (QStringList{"song.ogg", "song-1.ogg", "other tune.ogg"}));
        for (const QString &name : outputs())
            QCOMPARE(probeAudio(ws.outDir() + u'/' + name).codec, QStringLiteral("vorbis"));
        QVERIFY(form.ConvertButton->isEnabled());
        QVERIFY(!form.LogPanel->isVisible());

        // The other way: the list empties, an OGG file goes to WMA.
        click(form.OGGtoWMARadioButton);
        QCOMPARE(form.rowCount(), 0);
        dialogs.fileAnswers << ws.outDir() + QStringLiteral("/song.ogg");
        click(form.AddButton);
        QCOMPARE(dialogs.filters.last(), QStringLiteral("OGG Files (*.ogg)"));
        QVERIFY(convert());
        QCOMPARE(dialogs.messages, QStringList());
        QCOMPARE(outputs(), QStringList{"song.wma"});
        QCOMPARE(probeAudio(ws.outDir() + QStringLiteral("/song.wma")).codec, QStringLiteral("wmav2"));
        QVERIFY(form.CloseButton->isEnabled());
        QCOMPARE(dialogs.unanswered, 0);
    }
};

QTEST_MAIN(TestWindowFfmpeg)
#include "tst_window_ffmpeg.moc"
