#include "outputnaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestOutputNaming : public QObject
{
    Q_OBJECT

private slots:
    // The file-name part and the extension swap, each on one path.
    void pathParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension"); // empty: only the name part is asked
        QTest::addColumn<QString>("expected");
        QTest::newRow("name of a nested path") << "/music/a/song.wma" << "" << "song.wma";
        QTest::newRow("name of a bare name") << "song.wma" << "" << "song.wma";
        QTest::newRow("last dot only") << "/m/my.song.ogg" << ".wma" << "/m/my.song.wma";
        QTest::newRow("dot in the folder, none in the name") << "/m.d/noext" << ".ogg" << "/m.d/noext.ogg";
        QTest::newRow("hidden name") << "/m/.hidden" << ".ogg" << "/m/.ogg";
    }

    void pathParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        QCOMPARE(extension.isEmpty() ? fileNamePart(path) : changeFileExt(path, extension), expected);
    }

    // The nearest name a file system that refuses names (FAT) takes; a name
    // it takes stays as it is.
    void namesForRefusingFileSystem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("made");
        QTest::newRow("taken as it is") << "01 It's Oh So Quiet" << "01 It's Oh So Quiet";
        QTest::newRow("colon") << "Live: Wembley" << "Live - Wembley";
        QTest::newRow("spaced colon") << "A : B" << "A - B";
        QTest::newRow("question mark") << "What's Going On?" << "What's Going On";
        QTest::newRow("quotes") << "\"Heroes\"" << "'Heroes'";
        QTest::newRow("bar, star, angles, backslash") << "AC|DC *<live>\\" << "AC-DC -(live)-";
        QTest::newRow("trailing dots and spaces") << "Vol. 2. . " << "Vol. 2";
        QTest::newRow("control character") << QString("a\tb") << "a_b";
        QTest::newRow("nothing left") << "??" << "_";
    }

    void namesForRefusingFileSystem()
    {
        QFETCH(QString, name);
        QFETCH(QString, made);
        QCOMPARE(nameForRefusingFileSystem(name), made);
    }

    // A name made from a long one fits the file system's limit: the base is
    // cut, never the number or the extension.
    void longNamesFit()
    {
        const QString stem(251, u'x');
        QCOMPARE(fileNamePart(MakeOutputFileName(stem + QStringLiteral(".wma"), QStringLiteral("/out"), true,
                                                 [](const QString &) { return true; })),
                 stem + QStringLiteral(".ogg"));
        const QString numbered = fileNamePart(MakeOutputFileName(
            stem + QStringLiteral(".wma"), QStringLiteral("/out"), true,
            [&stem](const QString &path) { return !path.endsWith(stem + QStringLiteral(".ogg")); }));
        QCOMPARE(numbered, stem.left(249) + QStringLiteral("-1.ogg"));
        // Whole characters only: a name of four-byte characters is cut at one.
        const QString wide = QString(64, QChar(0xD83C)).replace(QString(QChar(0xD83C)), QStringLiteral("\U0001F3B5"));
        const QString cut = fileNamePart(MakeOutputFileName(wide + QStringLiteral(".wma"), QStringLiteral("/out"), true,
                                                            [](const QString &) { return true; }));
        QVERIFY(cut.endsWith(QStringLiteral(".ogg")));
        QVERIFY(QFile::encodeName(cut).size() <= 255);
        QVERIFY(!cut.chopped(4).back().isHighSurrogate());
    }

    // A folder part keeps its separator only where it is a root.
    void folderParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("nested") << "/music/a/song.wma" << "/music/a";
        QTest::newRow("in the root") << "/song.wma" << "/";
        QTest::newRow("bare name") << "song.wma" << "";
        QTest::newRow("relative") << "a/song.wma" << "a";
#ifdef Q_OS_WIN
        QTest::newRow("backslashes") << "C:\\Music\\a\\song.wma" << "C:\\Music\\a";
        QTest::newRow("mixed separators") << "C:/Music\\a/song.wma" << "C:/Music\\a";
        QTest::newRow("drive root") << "D:\\song.wma" << "D:\\";
        QTest::newRow("drive root, slash") << "D:/song.wma" << "D:/";
        QTest::newRow("drive-relative") << "D:song.wma" << "D:";
        QTest::newRow("network share") << "\\\\server\\share\\song.wma" << "\\\\server\\share";
#endif
    }

    void folderParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QCOMPARE(folderPart(path), folder);
    }

    // Each row names the entries already in the output folder ("dir:" for a
    // directory), the input, the direction and the expected output name.
    void naming_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<bool>("trailingSeparator");
        QTest::addColumn<QString>("expected");
        const QString song = QStringLiteral("/music/song.wma");
        QTest::newRow("plain") << QStringList() << song << true << false << "song.ogg";
        QTest::newRow("trailing separator") << QStringList() << song << true << true << "song.ogg";
        QTest::newRow("taken once") << QStringList{"song.ogg"} << song << true << false << "song-1.ogg";
        QTest::newRow("taken twice") << QStringList{"song.ogg", "song-1.ogg"} << song << true << false
                                     << "song-2.ogg";
        QTest::newRow("gap reused") << QStringList{"song.ogg", "song-2.ogg"} << song << true << false
                                    << "song-1.ogg";
        QTest::newRow("directory is not taken") << QStringList{"dir:song.ogg"} << song << true << false
                                                << "song.ogg";
        QTest::newRow("last extension only") << QStringList() << QStringLiteral("/m/my.song.ogg") << false
                                             << false << "my.song.wma";
        QTest::newRow("no extension") << QStringList() << QStringLiteral("/m/song") << true << false
                                      << "song.ogg";
        // The input itself lies in the output folder under the target name.
        QTest::newRow("never the input itself") << QStringList{"a.ogg"} << QStringLiteral("@/a.ogg") << true
                                                << false << "a-1.ogg";
    }

    void naming()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, input);
        QFETCH(bool, wmaToOgg);
        QFETCH(bool, trailingSeparator);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &entry : existing) {
            if (entry.startsWith(QStringLiteral("dir:"))) {
                QVERIFY(QDir(dir.path()).mkdir(entry.mid(4)));
            } else {
                QFile file(dir.filePath(entry));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        input.replace(QStringLiteral("@"), dir.path());
        const QString folder = dir.path() + (trailingSeparator ? QStringLiteral("/") : QString());
        // The separator put between folder and name is the native one.
        QCOMPARE(QDir::fromNativeSeparators(MakeOutputFileName(input, folder, wmaToOgg)), dir.filePath(expected));
    }

#ifdef Q_OS_WIN
    // Windows paths: backslashes and slashes both separate, a drive letter's
    // colon ends the folder part, and so does any colon (what follows one in
    // a file name is a stream name, the file-name part Windows gives it).
    void windowsPaths_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("namePart");
        QTest::addColumn<QString>("output");
        QTest::newRow("backslashes") << "C:\\Music\\My Album\\song.wma" << "D:\\out" << "song.wma"
                                     << "D:\\out\\song.ogg";
        QTest::newRow("mixed separators") << "C:/Music\\a/song.wma" << "D:/out/" << "song.wma" << "D:/out/song.ogg";
        QTest::newRow("drive root folder") << "C:\\song.wma" << "D:\\" << "song.wma" << "D:\\song.ogg";
        QTest::newRow("bare drive folder") << "C:\\song.wma" << "D:" << "song.wma" << "D:\\song.ogg";
        QTest::newRow("drive-relative input") << "C:song.wma" << "D:\\out" << "song.wma" << "D:\\out\\song.ogg";
        QTest::newRow("colon in the name") << "C:\\m\\a:b.wma" << "D:\\out" << "b.wma" << "D:\\out\\b.ogg";
        QTest::newRow("network share") << "\\\\server\\share\\song.wma" << "\\\\server\\out" << "song.wma"
                                       << "\\\\server\\out\\song.ogg";
        QTest::newRow("dot in a folder") << "C:\\m.d\\noext" << "D:\\out" << "noext" << "D:\\out\\noext.ogg";
    }

    void windowsPaths()
    {
        QFETCH(QString, input);
        QFETCH(QString, folder);
        QFETCH(QString, namePart);
        QFETCH(QString, output);
        QCOMPARE(fileNamePart(input), namePart);
        QCOMPARE(MakeOutputFileName(input, folder, true, [](const QString &) { return true; }), output);
    }
#endif

    void rootFolderKeepsOneSeparator()
    {
        QCOMPARE(MakeOutputFileName(QStringLiteral("/m/nonexistent-tonkari-test.wma"), QStringLiteral("/"), true),
                 QStringLiteral("/nonexistent-tonkari-test.ogg"));
    }

    void everyNameTaken()
    {
        int asked = 0;
        const QString result = MakeOutputFileName(QStringLiteral("/m/song.wma"), QStringLiteral("/out"), true,
                                                  [&asked](const QString &) {
                                                      ++asked;
                                                      return false;
                                                  });
        QVERIFY(result.isEmpty());
        QCOMPARE(asked, kMaxOutputSuffix + 1);

        // A lower bound ends the search at its own number.
        QStringList tried;
        QVERIFY(MakeOutputFileName(QStringLiteral("/m/song.wma"), QStringLiteral("/out"), true,
                                   [&tried](const QString &path) {
                                       tried << fileNamePart(path);
                                       return NameTry::Taken;
                                   },
                                   2)
                    .isEmpty());
        QCOMPARE(tried, (QStringList{"song.ogg", "song-1.ogg", "song-2.ogg"}));
    }

    // A folder that refuses a name ends the search there: no other number
    // is tried.
    void refusedNameEndsSearch()
    {
        QStringList asked;
        const QString result = MakeOutputFileName(QStringLiteral("/m/song.wma"), QStringLiteral("/out"), true,
                                                  [&asked](const QString &path) {
                                                      asked << fileNamePart(path);
                                                      return asked.size() == 1 ? NameTry::Taken : NameTry::Refused;
                                                  });
        QVERIFY(result.isEmpty());
        QCOMPARE(asked, (QStringList{"song.ogg", "song-1.ogg"}));
    }
};

QTEST_GUILESS_MAIN(TestOutputNaming)
#include "tst_outputnaming.moc"
