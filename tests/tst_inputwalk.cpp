// The walk over given files and folders, and names that are not UTF-8.
#include "inputwalk.h"
#include "nativefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <qt_windows.h>
#endif

namespace {

#ifdef Q_OS_UNIX
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}
#endif

// A folder tree named by native paths, so that names need not be UTF-8.
class Tree
{
public:
#ifdef Q_OS_UNIX
    // QTemporaryDir cannot remove what it cannot name.
    ~Tree() { ::nftw(path({}).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }
#endif

    QByteArray path(const QByteArray &relative) const { return toNativePath(m_dir.path()) + '/' + relative; }

    // Makes relative as a file holding its own relative path (folders made
    // as needed); returns its native path.
    QByteArray file(const QByteArray &relative) const
    {
        folder(relative.left(relative.lastIndexOf('/')));
        const QByteArray full = path(relative);
#ifdef Q_OS_UNIX
        const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, relative.constData(), size_t(relative.size())) != relative.size())
            qFatal("cannot write %s", full.constData());
        ::close(fd);
#else
        QFile out(QString::fromUtf8(full));
        if (!out.open(QIODevice::WriteOnly) || out.write(relative) != relative.size())
            qFatal("cannot write %s", full.constData());
#endif
        return full;
    }

    QByteArray folder(const QByteArray &relative) const
    {
        QByteArray made = path({});
        for (const QByteArray &part : relative.split('/')) {
            if (part.isEmpty())
                continue;
            made += part + '/';
#ifdef Q_OS_UNIX
            ::mkdir(made.constData(), 0755);
#else
            QDir().mkdir(QString::fromUtf8(made));
#endif
        }
        return path(relative);
    }

    // Hides relative as the system does: on POSIX a name that starts with a
    // dot is hidden already; on Windows it takes the hidden attribute.
    void hide([[maybe_unused]] const QByteArray &relative) const
    {
#ifdef Q_OS_WIN
        const QString full = QString::fromUtf8(path(relative));
        SetFileAttributesW(reinterpret_cast<const wchar_t *>(full.utf16()), FILE_ATTRIBUTE_HIDDEN);
#endif
    }

#ifdef Q_OS_UNIX
    void link(const QByteArray &target, const QByteArray &relative) const
    {
        if (::symlink(target.constData(), path(relative).constData()) != 0)
            qFatal("cannot link %s", relative.constData());
    }
#endif

private:
    QTemporaryDir m_dir;
};

// Each entry as "<path below the tree> | <output folder>"; a stand-in as
// "-> <what it reads>" instead of its path.
QStringList described(const Tree &tree, const InputWalk &walk)
{
    QStringList lines;
    for (const InputEntry &entry : walk.entries) {
        QString shown;
        if (entry.note.isEmpty()) {
            shown = QDir::fromNativeSeparators(entry.path).mid(QString::fromUtf8(tree.path({})).size());
        } else {
            QFile standIn(entry.path);
            if (!standIn.open(QIODevice::ReadOnly))
                return {QStringLiteral("cannot read ") + entry.path};
            shown = QStringLiteral("-> ") + readableName(standIn.readAll());
        }
        lines << shown + QStringLiteral(" | ") + entry.outputFolder;
    }
    return lines;
}

// Each folder the walk read as "<path below the tree> | <output folder>",
// sorted.
[[maybe_unused]] QStringList foldersRead(const Tree &tree, const InputWalk &walk)
{
    QStringList lines;
    for (const WalkedFolder &folder : walk.folders)
        lines << QString::fromUtf8(folder.nativePath.mid(tree.path({}).size())) + QStringLiteral(" | ")
                     + folder.outputFolder;
    lines.sort();
    return lines;
}

// Each problem as its message, the tree's own path shown as "@".
QStringList messages(const Tree &tree, const InputWalk &walk)
{
    QStringList lines;
    for (const InputProblem &problem : walk.problems)
        lines << QString(problem.message).replace(printablePath(tree.path({}).chopped(1)), QStringLiteral("@"));
    return lines;
}

QList<QByteArray> given(const Tree &tree, const QStringList &relative)
{
    QList<QByteArray> paths;
    for (const QString &path : relative)
        paths << tree.path(path.toUtf8());
    return paths;
}

} // namespace

class TestInputWalk : public QObject
{
    Q_OBJECT

private slots:
    // A library: the same names in several albums, folders within folders,
    // other types and hidden files beside them, an empty folder.
    void library_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("problems");
        const QStringList a{"Music/A/Album 1/01 Intro.wma | A/Album 1", "Music/A/Album 1/02 Song.WMA | A/Album 1",
                            "Music/A/Album 2/01 Intro.wma | A/Album 2",
                            "Music/A/Album 2/Disc 1/01 Intro.wma | A/Album 2/Disc 1", "Music/A/top.wma | A"};
        QTest::newRow("a folder keeps its name") << QStringList{"Music/A"} << "wma" << a << QStringList{};
        QTest::newRow("spelled with a dot") << QStringList{"Music/A/."} << "wma"
                                            << QStringList{"Music/A/./Album 1/01 Intro.wma | A/Album 1",
                                                           "Music/A/./Album 1/02 Song.WMA | A/Album 1",
                                                           "Music/A/./Album 2/01 Intro.wma | A/Album 2",
                                                           "Music/A/./Album 2/Disc 1/01 Intro.wma | A/Album 2/Disc 1",
                                                           "Music/A/./top.wma | A"}
                                            << QStringList{};
        QTest::newRow("folders and files, in the order given")
            << QStringList{"Music/B", "Music/loose.wma", "Music/A"} << "wma"
            << QStringList{"Music/B/x.Wma | B", "Music/loose.wma | "} + a << QStringList{};
        QTest::newRow("a subfolder as given") << QStringList{"Music/A/Album 2"} << "wma"
                                              << QStringList{"Music/A/Album 2/01 Intro.wma | Album 2",
                                                             "Music/A/Album 2/Disc 1/01 Intro.wma | Album 2/Disc 1"}
                                              << QStringList{};
        QTest::newRow("the other direction")
            << QStringList{"Music/A", "Music/B", "Music/empty", "Music/loose.wma"} << "ogg"
            << QStringList{"Music/A/Album 2/01 Intro.ogg | A/Album 2"}
            << QStringList{"No OGG files in @/Music/B", "No OGG files in @/Music/empty",
                           "Not an OGG file: @/Music/loose.wma"};
        QTest::newRow("what gives no file")
            << QStringList{"Music/empty", "Music/missing.wma", "Music/A/Album 2/cover.jpg"} << "wma" << QStringList{}
            << QStringList{"No WMA files in @/Music/empty", "No such file: @/Music/missing.wma",
                           "Not a WMA file: @/Music/A/Album 2/cover.jpg"};
    }

    void library()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, suffix);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, problems);
        Tree tree;
        for (const char *name : {"Music/A/Album 1/01 Intro.wma", "Music/A/Album 1/02 Song.WMA",
                                 "Music/A/Album 2/01 Intro.wma", "Music/A/Album 2/01 Intro.ogg",
                                 "Music/A/Album 2/cover.jpg", "Music/A/Album 2/Disc 1/01 Intro.wma",
                                 "Music/A/top.wma", "Music/A/.hidden.wma", "Music/A/.hidden/h.wma", "Music/A/wma",
                                 "Music/B/x.Wma", "Music/loose.wma"})
            tree.file(name);
        tree.hide("Music/A/.hidden.wma");
        tree.hide("Music/A/.hidden");
        tree.folder("Music/empty");

        const InputWalk walk = walkInputs(given(tree, paths), suffix);
        QCOMPARE(described(tree, walk), entries);
        QCOMPARE(messages(tree, walk), problems);
    }

#ifdef Q_OS_UNIX
    // Links to folders are followed once: a link back up the tree, to itself
    // or into a folder already walked adds nothing, and the walk ends. Links
    // to files count as the files; FIFOs, devices and links that lead
    // nowhere are passed over inside a folder, and refused when given.
    void linksAndSpecialFiles()
    {
        Tree tree;
        tree.file("tree/a.wma");
        tree.file("tree/sub/b.wma");
        tree.file("elsewhere/e.wma");
        tree.link("..", "tree/sub/up");
        tree.link(".", "tree/self");
        tree.link("sub", "tree/alias");
        tree.link(tree.path("elsewhere"), "tree/ext");
        tree.link("ext", "tree/ext2");
        tree.link("sub/b.wma", "tree/c.wma");
        tree.link("nowhere.wma", "tree/broken.wma");
        tree.link("/dev/null", "tree/null.wma");
        QCOMPARE(::mkfifo(tree.path("tree/pipe.wma").constData(), 0644), 0);

        InputWalk walk = walkInputs(given(tree, {"tree"}), QStringLiteral("wma"));
        QCOMPARE(described(tree, walk), (QStringList{"tree/a.wma | tree", "tree/c.wma | tree",
                                                     "tree/ext/e.wma | tree/ext", "tree/sub/b.wma | tree/sub"}));
        QCOMPARE(messages(tree, walk), QStringList{});
        // Each folder read once, where its outputs go with it.
        QCOMPARE(foldersRead(tree, walk), (QStringList{"tree | tree", "tree/ext | tree/ext", "tree/sub | tree/sub"}));

        walk = walkInputs(given(tree, {"tree/pipe.wma", "tree/null.wma", "tree/broken.wma", "tree/c.wma"}),
                          QStringLiteral("wma"));
        QCOMPARE(described(tree, walk), QStringList{"tree/c.wma | "});
        QCOMPARE(messages(tree, walk), (QStringList{"Not a regular file: @/tree/pipe.wma",
                                                    "Not a regular file: @/tree/null.wma",
                                                    "No such file: @/tree/broken.wma"}));
    }

    // In a folder of the user's, a link another user planted (to a private
    // file of the user's, say) is passed over, and said when it is named as
    // an input; the user's own is followed.
    void linksOfOthersPassedOver()
    {
        if (::geteuid() != 0)
            QSKIP("a link of another user's is made by root only (lchown)");
        Tree tree;
        tree.file("private/secret.wma");
        tree.file("shared/a.wma");
        tree.link(tree.path("private/secret.wma"), "shared/own.wma");
        tree.link(tree.path("private/secret.wma"), "shared/planted.wma");
        QCOMPARE(::lchown(tree.path("shared/planted.wma").constData(), 4242, 4242), 0);
        tree.link(tree.path("private"), "shared/planted folder");
        QCOMPARE(::lchown(tree.path("shared/planted folder").constData(), 4242, 4242), 0);
        const InputWalk walk = walkInputs(given(tree, {"shared"}), QStringLiteral("wma"));
        QCOMPARE(described(tree, walk), (QStringList{"shared/a.wma | shared", "shared/own.wma | shared"}));
        QCOMPARE(messages(tree, walk),
                 QStringList{"Skipped @/shared/planted.wma: a link another user put in a folder that is not theirs"});
    }

    // A folder the walk may not read is said, and the rest is walked; given,
    // it is said once, not also as a folder without files.
    void unreadableFolder()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        Tree tree;
        tree.file("A/locked/x.wma");
        tree.file("A/open/y.wma");
        tree.folder("A/none");
        QCOMPARE(::chmod(tree.path("A/locked").constData(), 0), 0);
        const InputWalk walk = walkInputs(given(tree, {"A", "A/locked"}), QStringLiteral("wma"));
        ::chmod(tree.path("A/locked").constData(), 0755);
        QCOMPARE(described(tree, walk), QStringList{"A/open/y.wma | A/open"});
        // A folder not read is not among those read, though a folder without
        // any file of the type is.
        QCOMPARE(foldersRead(tree, walk), (QStringList{"A | A", "A/none | A/none", "A/open | A/open"}));
        QCOMPARE(messages(tree, walk), (QStringList{"Cannot read @/A/locked: Permission denied",
                                                    "Cannot read @/A/locked: Permission denied"}));
    }

    // Names that are not UTF-8 (Latin-1 here), in files and folders, found in
    // a walk or given. Without stand-ins each is skipped with its bytes
    // escaped and the others are taken; with them each is read through a
    // link with a readable name, which goes with the links.
    void namesNotUtf8()
    {
        Tree tree;
        const QByteArray cafe = tree.file("A/caf\xe9.wma");
        const QByteArray album = tree.file("A/Alb\xfcm/01 Intro.wma");
        tree.file("A/ok.wma");
        tree.file("A/Alb\xfcm/02.wma");
        const QList<QByteArray> paths{tree.path("A"), cafe, tree.path("A/Alb\xfcm")};

        InputWalk walk = walkInputs(paths, QStringLiteral("wma"));
        QCOMPARE(described(tree, walk), QStringList{"A/ok.wma | A"});
        const QString advice = QStringLiteral(": its name is not valid UTF-8. Rename it to UTF-8 first, for example "
                                              "with convmv -f cp1252 -t utf8 --notest.");
        QCOMPARE(messages(tree, walk),
                 (QStringList{"Skipped @/A/Alb\\xfcm/01 Intro.wma" + advice, "Skipped @/A/Alb\\xfcm/02.wma" + advice,
                              "Skipped @/A/caf\\xe9.wma" + advice, "Skipped @/A/caf\\xe9.wma" + advice,
                              "Skipped @/A/Alb\\xfcm/01 Intro.wma" + advice, "Skipped @/A/Alb\\xfcm/02.wma" + advice}));
        for (const InputProblem &problem : walk.problems)
            QCOMPARE(problem.kind, InputProblem::Kind::NameNotUtf8);
        QCOMPARE(walk.problems.at(2).nativePath, cafe);

        QString linkFolder;
        {
            NameLinks links;
            walk = walkInputs(paths, QStringLiteral("wma"), &links);
            linkFolder = links.folder();
            QVERIFY(!linkFolder.isEmpty());
            QCOMPARE(described(tree, walk),
                     (QStringList{"-> A/Alb\xc3\xbcm/01 Intro.wma | A/Alb\xc3\xbcm", "-> A/Alb\xc3\xbcm/02.wma | A/Alb\xc3\xbcm",
                                  "-> A/caf\xc3\xa9.wma | A", "A/ok.wma | A", "-> A/caf\xc3\xa9.wma | ",
                                  "-> A/Alb\xc3\xbcm/01 Intro.wma | Alb\xc3\xbcm", "-> A/Alb\xc3\xbcm/02.wma | Alb\xc3\xbcm"}));
            QCOMPARE(messages(tree, walk), QStringList{});
            const InputEntry &standIn = walk.entries.at(2);
            QCOMPARE(standIn.nativePath, cafe);
            QCOMPARE(QFileInfo(standIn.path).fileName(), QStringLiteral("caf\u00e9.wma"));
            QVERIFY(standIn.path.startsWith(QDir::toNativeSeparators(linkFolder)));
            QCOMPARE(standIn.note, QStringLiteral("Name not valid UTF-8: %1 is read as \"caf\u00e9.wma\"")
                                       .arg(printablePath(cafe)));
            // One file has one stand-in, however often it is found.
            QCOMPARE(walk.entries.at(4).path, standIn.path);
            QVERIFY(QFileInfo(linkFolder).isDir());
        }
        QVERIFY(!QFileInfo::exists(linkFolder));
        QVERIFY(inspectNative(cafe).kind == NativeKind::File);
        QVERIFY(inspectNative(album).kind == NativeKind::File);
    }
#endif

    // Bytes read as names and shown in messages.
    void nameText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("readable");
        QTest::addColumn<QString>("printable");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb5.wma") << true
                               << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb5.wma")
                               << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb5.wma");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9/na\xefve.wma") << false << QString::fromUtf8("caf\xc3\xa9/na\xc3\xafve.wma")
                                 << "caf\\xe9/na\\xefve.wma";
        QTest::newRow("Windows-1252 punctuation") << QByteArray("\x93quoted\x94 \x80") << false
                                                  << QString::fromUtf8("\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac")
                                                  << "\\x93quoted\\x94 \\x80";
        QTest::newRow("no such character") << QByteArray("a\x81\x8d\x8f\x90\x9d") << false << "a_____"
                                           << "a\\x81\\x8d\\x8f\\x90\\x9d";
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << false << QString::fromUtf8("a\xc3\x80\xc2\xaf" "b")
                                        << "a\\xc0\\xafb";
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false << QString::fromUtf8("\xc3\xad\xc2\xa0\xe2\x82\xac")
                                   << "\\xed\\xa0\\x80";
        QTest::newRow("cut short") << QByteArray("x\xe6\x97") << false << QString::fromUtf8("x\xc3\xa6\xe2\x80\x94")
                                   << "x\\xe6\\x97";
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false
                                       << QString::fromUtf8("\xc3\xb4_\xe2\x82\xac\xe2\x82\xac") << "\\xf4\\x90\\x80\\x80";
        QTest::newRow("control characters") << QByteArray("a\nb\x1b\xe9") << false << QString::fromUtf8("a\nb\x1b\xc3\xa9")
                                            << "a\\nb\\x1b\\xe9";
    }

    void nameText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, readable);
        QFETCH(QString, printable);
        QCOMPARE(isUtf8(bytes), utf8);
        QCOMPARE(readableName(bytes), readable);
        QCOMPARE(printablePath(bytes), printable);
#ifdef Q_OS_UNIX
        QCOMPARE(fromNativePath(bytes).has_value(), utf8);
#endif
    }
};

QTEST_GUILESS_MAIN(TestInputWalk)
#include "tst_inputwalk.moc"
