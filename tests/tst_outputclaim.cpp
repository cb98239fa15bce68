// The output's claim: the folders and rooms a run keeps in the output
// folder, and what it does with folders that bear a room's name. (What a run
// does at a name by what stands there is tst_update's, through real files.)

#include "outputclaim.h"
#include "outputfolder.h"
#include "outputnaming.h"
#include "roomlock.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QTest>

#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

class TestOutputClaim : public QObject
{
    Q_OBJECT

private slots:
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
            const Result<void> opened = claimer.open({ws.outDir(), true, false, "ogg default", 100});
            QVERIFY2(opened, qPrintable(opened.reason()));
            QCOMPARE(claimer.claim(input, QString()).claim->name, QStringLiteral("song-1.ogg"));
            QCOMPARE(claimer.claim(input, QString()).claim->name, QStringLiteral("song-2.ogg"));
            const OutputClaimer::Outcome deep = claimer.claim(input, QStringLiteral("A/Album"));
            QCOMPARE(deep.claim->displayPath(),
                     QDir::toNativeSeparators(ws.outDir() + QStringLiteral("/A/Album/song.ogg")));
            // A folder name the file system refuses is made under its mapped
            // name, and that folder too goes when left empty.
            const OutputClaimer::Outcome mapped = claimer.claim(input, refusedFolderName());
            QVERIFY2(mapped.claim, qPrintable(mapped.claim ? QString() : mapped.claim.reason()));
            const QString mappedFolder = ws.outDir() + u'/' + nameForRefusingFileSystem(refusedFolderName());
            QCOMPARE(mapped.claim->displayPath(), QDir::toNativeSeparators(mappedFolder + QStringLiteral("/song.ogg")));
            QVERIFY(QFileInfo(mappedFolder).isDir());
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

    // What the next run does with a folder that bears a room's name: a room
    // a killed run left (its lock Tonkari's own, for that room, no run
    // holding it) is removed; anything that does not prove to be one (a
    // user's album folder a neighbour renamed, a lock file of anyone else's
    // words, a file a room never holds, a room of another machine still in
    // use) is left as it was, and named once when it is not a room at all.
    void leftRooms_data()
    {
        QTest::addColumn<QByteArray>("lock");     // the lock file's text; "-" none
        QTest::addColumn<QStringList>("files");   // what else stands in it
        QTest::addColumn<int>("mode");            // its permission bits (POSIX)
        QTest::addColumn<int>("ageHours");        // how long since anything in it changed
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("named");
        const QByteArray own = RoomLock::ofThisRun(name(), 0700).text();
        RoomLock other = RoomLock::ofThisRun(name(), 0700);
        other.host = "another-machine";
        RoomLock elsewhere = RoomLock::ofThisRun("another-room", 0700);
        QTest::newRow("left by a killed run") << own << QStringList{"1.ogg", "2.ogg"} << 0700 << 0 << true << false;
        QTest::newRow("a run's, killed before its lock stood")
            << QByteArray("-") << QStringList{kRoomLockDraftName} << 0700 << 1 << true << false;
        QTest::newRow("being made") << QByteArray("-") << QStringList{"1.ogg"} << 0700 << 0 << false << false;
        QTest::newRow("album folder renamed, an hour old")
            << QByteArray("-") << QStringList{"01.ogg", "02.ogg", "cover.jpg"} << 0700 << 1 << false << true;
        QTest::newRow("album folder with a file named lock")
            << QByteArray("the user's notes") << QStringList{"01.ogg", "02.ogg"} << 0700 << 0 << false << true;
        QTest::newRow("Tonkari's lock, a file no room holds")
            << own << QStringList{"1.ogg", "cover.jpg"} << 0700 << 0 << false << true;
        QTest::newRow("Tonkari's lock of another room") << elsewhere.text() << QStringList{"1.ogg"} << 0700 << 0
                                                        << false << true;
        QTest::newRow("another machine's, in use") << other.text() << QStringList{"1.ogg"} << 0700 << 1 << false
                                                   << false;
        QTest::newRow("another machine's, long left")
            << other.text() << QStringList{"1.ogg"} << 0700 << 24 * 8 << true << false;
#ifndef Q_OS_WIN
        QTest::newRow("others may write in it") << own << QStringList{"1.ogg"} << 0770 << 0 << false << true;
#endif
    }

    void leftRooms()
    {
        QFETCH(QByteArray, lock);
        QFETCH(QStringList, files);
        QFETCH(int, mode);
        QFETCH(int, ageHours);
        QFETCH(bool, removed);
        QFETCH(bool, named);
        Workspace ws;
        const QString room = ws.outDir() + u'/' + QString::fromLatin1(name());
        QDir().mkpath(room);
        for (const QString &file : files)
            ws.write(QStringLiteral("out/%1/%2").arg(QString::fromLatin1(name()), file), "half");
        if (lock != "-")
            ws.write(QStringLiteral("out/%1/lock").arg(QString::fromLatin1(name())), lock);
        QVERIFY(QFile::setPermissions(room, QFileDevice::Permissions(permissionsOf(mode))));
        const QDateTime then = QDateTime::currentDateTime().addSecs(-3600LL * ageHours);
        for (const QString &entry : QDir(room).entryList(QDir::Files | QDir::Hidden))
            QVERIFY(setModified(room + u'/' + entry, then));
        QVERIFY(setModified(room, then));

        OutputClaimer claimer;
        const Result<void> opened = claimer.open({ws.outDir(), true, false, "ogg default", 100});
        QVERIFY2(opened, qPrintable(opened.reason()));
        QCOMPARE(!QFileInfo::exists(room), removed);
        if (!removed)
            QCOMPARE(QDir(room).entryList(QDir::Files | QDir::Hidden).size(), files.size() + (lock != "-"));
        QCOMPARE(claimer.takeProblems(), named ? QStringList{notARoomProblem(QDir::toNativeSeparators(room))}
                                           : QStringList());
        QFile::setPermissions(room, QFileDevice::Permissions(permissionsOf(0700)));
    }

    // Update mode's replacement puts the new output at the name only in
    // place of the very older output it was told of; anything else at the
    // name (another file, nothing, a file another program holds) is left as
    // it was, and so is the new output in the room.
    void replaceOnlyTheOlderOutput_data()
    {
        QTest::addColumn<QString>("atName");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("the older output") << "older" << true;
        QTest::newRow("another file put there") << "other" << false;
        QTest::newRow("nothing there any more") << "nothing" << false;
#ifdef Q_OS_WIN
        // Windows: held by a program that lets no one delete it.
        QTest::newRow("the older output, held") << "held" << false;
#endif
    }

    void replaceOnlyTheOlderOutput()
    {
        QFETCH(QString, atName);
        QFETCH(bool, replaced);
        Workspace ws;
        const QString target = ws.outDir() + QStringLiteral("/song.ogg");
        ws.write(QStringLiteral("out/song.ogg"), "older");
        const std::optional<FileId> older = regularFileIdAt(target);
        QVERIFY(older);
        if (atName == QLatin1String("other")) {
            // Made while the older one stands, so that it cannot be given
            // the older one's file number.
            const QString other = ws.write(QStringLiteral("other.ogg"), "other");
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::rename(other, target));
        } else if (atName == QLatin1String("nothing")) {
            QVERIFY(QFile::remove(target));
        }
        const Result<std::unique_ptr<OutputFolder>> opened = OutputFolder::open(ws.outDir());
        QVERIFY2(opened, qPrintable(opened.reason()));
        const OutputFolder &folder = **opened;
        QStringList problems;
        const Result<std::unique_ptr<OutputRoom>> madeRoom = OutputRoom::make(folder, &problems);
        QVERIFY2(madeRoom, qPrintable(madeRoom.reason()));
        OutputRoom &room = **madeRoom;
        Result<OutputRoom::File> made = room.newFile(QStringLiteral(".ogg"));
        QVERIFY2(made, qPrintable(made.reason()));
        made->handle.close();
        QFile newer(room.path() + u'/' + made->name);
        QVERIFY(newer.open(QIODevice::WriteOnly) && newer.write("newer") == 5);
        newer.close();
#ifdef Q_OS_WIN
        OpenedFile holder;
        if (atName == QLatin1String("held"))
            holder = OpenedFile(CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                                            GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
#endif
        bool refused = false;
        QCOMPARE(room.replace(made->name, folder, QStringLiteral("song.ogg"), *older, &refused).has_value(), replaced);
        QVERIFY(!refused);
        QByteArray expected = replaced ? "newer" : atName == QLatin1String("other") ? "other" : "older";
        if (atName == QLatin1String("nothing"))
            expected.clear();
        QFile standing(target);
        QCOMPARE(standing.open(QIODevice::ReadOnly) ? standing.readAll() : QByteArray(), expected);
        // The older output is gone with the replacement; a failed one
        // leaves the new output in the room and nothing else beside it.
        QDir roomDir(room.path());
        const QStringList left = roomDir.entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.contains(made->name), !replaced);
        QCOMPARE(left.size(), qsizetype(replaced ? 1 : 2)); // and the lock
    }

    // A live room is never swept by another run, however the two start.
    void liveRoomsStay()
    {
        Workspace ws;
        OutputClaimer live;
        QVERIFY(live.open({ws.outDir(), true, false, "ogg default", 100}));
        for (int i = 0; i < 20; ++i) {
            OutputClaimer next;
            QVERIFY(next.open({ws.outDir(), true, false, "ogg default", 100}));
            QCOMPARE(next.takeProblems(), QStringList());
        }
        QCOMPARE(QDir(ws.outDir()).entryList({OutputRoom::namePrefix() + u'*'}, QDir::Dirs | QDir::Hidden).size(), 1);
    }

private:
    // A folder name this platform's file system refuses and its mapping
    // makes one it takes: on Windows a refused character; elsewhere a name
    // one byte past the limit, brought within it by dropping its trailing dot.
    static QString refusedFolderName()
    {
#ifdef Q_OS_WIN
        return QStringLiteral("AC|DC");
#else
        return QString(255, u'x') + u'.';
#endif
    }

    static QByteArray name() { return OutputRoom::namePrefix().toLatin1() + "1"; }

    static int permissionsOf(int mode)
    {
        int permissions = 0;
        const QFileDevice::Permission bits[] = {QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
                                                QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
                                                QFileDevice::ExeUser,  QFileDevice::WriteUser,  QFileDevice::ReadUser};
        for (int i = 0; i < 9; ++i) {
            if (mode & (1 << i))
                permissions |= bits[i] | (i >= 6 ? int(bits[i]) << 4 : 0); // the owner's bits with the user's
        }
        return permissions;
    }

    static bool setModified(const QString &path, const QDateTime &when)
    {
#ifdef Q_OS_WIN
        // Folders too: QFile opens none, so the time is set on a handle of
        // the folder's own.
        const OpenedFile file(CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                          FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const quint64 ticks = quint64(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000u;
        const FILETIME time{DWORD(ticks), DWORD(ticks >> 32)};
        return file.isOpen() && SetFileTime(file.native(), nullptr, nullptr, &time);
#else
        const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
#endif
    }
};

QTEST_GUILESS_MAIN(TestOutputClaim)
#include "tst_outputclaim.moc"
