// The output's claim: what a run does at a name by what stands there, and
// the folders and rooms a run keeps in the output folder.

#include "outputclaim.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

Q_DECLARE_METATYPE(Standing)
Q_DECLARE_METATYPE(ClaimAction)

class TestOutputClaim : public QObject
{
    Q_OBJECT

private slots:
    // The whole rule: what stands at the name by what the run asks for.
    void decision_data()
    {
        QTest::addColumn<Standing>("standing");
        QTest::addColumn<ClaimAction>("plain");
        QTest::addColumn<ClaimAction>("update");
        QTest::newRow("nothing") << Standing::Nothing << ClaimAction::Fresh << ClaimAction::Fresh;
        QTest::newRow("a file of the user's") << Standing::UsersFile << ClaimAction::Numbered << ClaimAction::Numbered;
        QTest::newRow("ours, this input, current")
            << Standing::OursUpToDate << ClaimAction::Numbered << ClaimAction::UpToDate;
        QTest::newRow("ours, this input changed, cut short or made otherwise")
            << Standing::OursChanged << ClaimAction::Numbered << ClaimAction::Replace;
        QTest::newRow("ours, another input of the same name")
            << Standing::OursOtherInput << ClaimAction::Numbered << ClaimAction::Numbered;
    }

    void decision()
    {
        QFETCH(Standing, standing);
        QFETCH(ClaimAction, plain);
        QFETCH(ClaimAction, update);
        QCOMPARE(decideClaim(standing, false), plain);
        QCOMPARE(decideClaim(standing, true), update);
    }

    // Names are claimed in list order without anything on disk; a link
    // where a folder is expected is never followed; the folders a run made
    // and left empty go with it, and so does its room.
    void claimsAndFolders()
    {
        Workspace ws;
        const QString input = ws.write(QStringLiteral("in/song.wma"), "x");
        ws.write(QStringLiteral("out/song.ogg"), "the user's");
#ifndef Q_OS_WIN
        // (Windows' QFile::link makes a shortcut file, no link a folder's
        // path would go through.)
        QVERIFY(QFile::link(ws.path(QStringLiteral("elsewhere")), ws.outDir() + QStringLiteral("/linked")));
        QDir().mkpath(ws.path(QStringLiteral("elsewhere")));
#endif
        {
            OutputClaimer claimer;
            QString reason;
            QVERIFY2(claimer.open({ws.outDir(), true, false, "ogg default", 100}, &reason), qPrintable(reason));
            QCOMPARE(claimer.claim(input, QString()).claim->name, QStringLiteral("song-1.ogg"));
            QCOMPARE(claimer.claim(input, QString()).claim->name, QStringLiteral("song-2.ogg"));
            const OutputClaimer::Outcome deep = claimer.claim(input, QStringLiteral("A/Album"));
            QCOMPARE(deep.claim->path, QDir::toNativeSeparators(ws.outDir() + QStringLiteral("/A/Album/song.ogg")));
#ifndef Q_OS_WIN
            const OutputClaimer::Outcome linked = claimer.claim(input, QStringLiteral("linked/B"));
            QVERIFY(!linked.claim);
            QVERIFY(linked.refused);
            QVERIFY(!QFileInfo::exists(ws.path(QStringLiteral("elsewhere/B"))));
#endif
            QVERIFY(QFileInfo(ws.outDir() + QStringLiteral("/A/Album")).isDir());
            QCOMPARE(filesIn(ws.outDir()), QStringList{"song.ogg"});
        }
#ifdef Q_OS_WIN
        QCOMPARE(QDir(ws.outDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
#else
        QCOMPARE(QDir(ws.outDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"linked"});
#endif
    }

    // A room no run holds (its run was killed) is removed by the next run;
    // a live one is left alone.
    void leftRooms()
    {
        Workspace ws;
        const QString left = ws.outDir() + u'/' + OutputRoom::namePrefix() + QStringLiteral("dead");
        ws.write(QStringLiteral("out/") + OutputRoom::namePrefix() + QStringLiteral("dead/lock"), "");
        ws.write(QStringLiteral("out/") + OutputRoom::namePrefix() + QStringLiteral("dead/1.ogg"), "half");
        OutputClaimer live;
        QString reason;
        QVERIFY(live.open({ws.outDir(), true, false, "ogg default", 100}, &reason));
        QVERIFY(!QFileInfo::exists(left));
        QCOMPARE(live.problems(), QStringList());
        OutputClaimer next;
        QVERIFY(next.open({ws.outDir(), true, false, "ogg default", 100}, &reason));
        QCOMPARE(QDir(ws.outDir()).entryList({OutputRoom::namePrefix() + u'*'}, QDir::Dirs | QDir::Hidden).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestOutputClaim)
#include "tst_outputclaim.moc"
