// Files and folders dropped on the window, and the Delete key on the list.
#include "testsupport.h"
#include "tst_windowsupport.h"
#include "tonkariunit.h"

#include <QApplication>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QScopeGuard>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A path as the window shows and keeps it: in native separators, as a
// dropped file's or a chosen file's path is on Windows.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QList<QUrl> urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

// Sends a drag entering target and then a drop, as a file manager's drag
// does (the drop goes to whoever accepted the entering drag); returns the
// action the drop was taken with, IgnoreAction when it was refused.
Qt::DropAction dropMime(QWidget *target, const QMimeData &mime, bool *entered = nullptr,
              Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
{
    const QPoint pos = target->rect().center();
    QDragEnterEvent enter(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (entered)
        *entered = enter.isAccepted();
    QDropEvent dropped(QPointF(pos), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
}

Qt::DropAction dropUrls(QWidget *target, const QList<QUrl> &urls, bool *entered = nullptr,
              Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
{
    QMimeData mime;
    mime.setUrls(urls);
    return dropMime(target, mime, entered, actions);
}

// Whether the drop was taken as a copy: a move would let the source delete
// what it dropped.
bool drop(QWidget *target, const QStringList &paths, bool *entered = nullptr)
{
    return dropUrls(target, urlsOf(paths), entered) == Qt::CopyAction;
}

QWidget *dropTarget(TTonkariForm &form, const QString &name)
{
    return name == QLatin1String("list") ? form.ListView->viewport() : form.findChild<QWidget *>(name);
}

QStringList rowPaths(const TTonkariForm &form)
{
    QStringList paths;
    for (int row = 0; row < form.rowCount(); ++row)
        paths << form.rowPath(row);
    return paths;
}

// Files of both types, and of neither, in folders and subfolders.
void writeTree(const Workspace &ws)
{
    for (const char *name : {"in/a.wma", "in/b.wma", "in/c.WMA", "in/x.ogg", "in/y.ogg", "in/notes.txt",
                             "tree/z.wma", "tree/a.ogg", "tree/notes.txt", "tree/sub/b.wma",
                             "tree/sub/deeper/c.Wma", "tree/sub b/d.wma", "tree/sub b/e.ogg", "tree/wma",
                             "oggs/p.ogg", "oggs/q/r.ogg"})
        ws.write(QString::fromLatin1(name), "x");
    QDir().mkpath(ws.path(QStringLiteral("tree/empty")));
}

} // namespace

class TestWindowDrop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void dropOnInputs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("wma");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("messages");
        const QStringList treeWma{"tree/sub/b.wma", "tree/sub/deeper/c.Wma", "tree/sub b/d.wma", "tree/z.wma"};
        QTest::newRow("files on the list, in the order dropped")
            << "list" << true << QStringList{"in/b.wma", "in/a.wma", "in/c.WMA"}
            << QStringList{"in/b.wma", "in/a.wma", "in/c.WMA"} << QStringList{};
        QTest::newRow("files on the list's header")
            << "ListView" << true << QStringList{"in/a.wma"} << QStringList{"in/a.wma"} << QStringList{};
        QTest::newRow("files on the artwork")
            << "OGGImage" << true << QStringList{"in/a.wma", "in/b.wma"} << QStringList{"in/a.wma", "in/b.wma"}
            << QStringList{};
        QTest::newRow("other types in a mixed drop skipped quietly")
            << "list" << true << QStringList{"in/a.wma", "in/x.ogg", "in/notes.txt", "in/b.wma"}
            << QStringList{"in/a.wma", "in/b.wma"} << QStringList{};
        QTest::newRow("folder with subfolders, sorted by path")
            << "WMAImage" << true << QStringList{"tree"} << treeWma << QStringList{};
        QTest::newRow("file, then folder") << "list" << true << QStringList{"in/c.WMA", "tree"}
                                           << QStringList{"in/c.WMA"} + treeWma << QStringList{};
        QTest::newRow("folder, OGG to WMA") << "RightImage" << false << QStringList{"tree"}
                                            << QStringList{"tree/a.ogg", "tree/sub b/e.ogg"} << QStringList{};
        QTest::newRow("only OGG files") << "list" << true << QStringList{"in/x.ogg", "in/y.ogg"} << QStringList{}
                                        << QStringList{"No WMA files were dropped."};
        QTest::newRow("only WMA files, OGG to WMA") << "LeftImage" << false << QStringList{"in/a.wma", "tree/sub"}
                                                    << QStringList{} << QStringList{"No OGG files were dropped."};
        QTest::newRow("folder of OGG files") << "list" << true << QStringList{"oggs"} << QStringList{}
                                             << QStringList{"No WMA files were dropped."};
    }

    void dropOnInputs()
    {
        QFETCH(QString, target);
        QFETCH(bool, wma);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, messages);
        WindowSetup s;
        writeTree(s.ws);
        if (!wma)
            s.click(s.form.OGGtoWMARadioButton);
        QStringList paths;
        for (const QString &relative : dropped)
            paths << s.ws.path(relative);
        QStringList expected;
        for (const QString &relative : rows)
            expected << native(s.ws.path(relative));

        bool entered = false;
        QVERIFY(drop(dropTarget(s.form, target), paths, &entered));
        QVERIFY(entered);
        QCOMPARE(rowPaths(s.form), expected);
        QCOMPARE(s.dialogs.messages, messages);
        QCOMPARE(s.dialogs.messageTitles.size(), messages.size());
    }

    // Each dropped file takes the Add File step: sizes, selection, the
    // output folder filled once, a listed file only selected, and Add File
    // afterwards sees the dropped rows.
    void droppedFilesTakeTheAddFileStep()
    {
        WindowSetup s;
        const QString one = native(s.ws.write(QStringLiteral("A/one.wma"), QByteArray(700, 'x')));
        const QString two = native(s.ws.write(QStringLiteral("B/two.wma"), QByteArray(1500, 'x')));
        QWidget *list = s.form.ListView->viewport();

        QVERIFY(drop(list, {one, two}));
        QCOMPARE(s.column(0), (QStringList{"one.wma", "two.wma"}));
        QCOMPARE(s.column(1), (QStringList{"700 Bytes", "1.50 KB"}));
        QCOMPARE(s.column(2), (QStringList{"", ""}));
        QCOMPARE(s.selectedRow(), 1);
        QCOMPARE(s.form.OutputEdit->text(), native(s.ws.path(QStringLiteral("A"))));
        QCOMPARE(s.form.lastFolder(), native(s.ws.path(QStringLiteral("B"))));

        s.form.OutputEdit->setText(QStringLiteral("/typed"));
        const QString three = native(s.ws.write(QStringLiteral("C/three.wma"), "x"));
        QVERIFY(drop(list, {one, three, one}));
        QCOMPARE(rowPaths(s.form), (QStringList{one, two, three}));
        QCOMPARE(s.selectedRow(), 0);
        QCOMPARE(s.form.OutputEdit->text(), QStringLiteral("/typed"));
        QCOMPARE(s.form.lastFolder(), native(s.ws.path(QStringLiteral("C"))));

        s.add(two);
        QCOMPARE(s.form.rowCount(), 3);
        QCOMPARE(s.selectedRow(), 1);

        // A deleted row, or a list emptied by a direction switch, no longer
        // holds its file.
        s.form.ListView->setCurrentItem(s.form.ListView->topLevelItem(0));
        s.click(s.form.DelButton);
        QVERIFY(drop(list, {one}));
        QCOMPARE(rowPaths(s.form), (QStringList{two, three, one}));
        QCOMPARE(s.selectedRow(), 2);
        s.click(s.form.OGGtoWMARadioButton);
        s.click(s.form.WMAtoOGGRadioButton);
        QVERIFY(drop(list, {three, one}));
        QCOMPARE(rowPaths(s.form), (QStringList{three, one}));
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    // Names given on the command line may be relative to the working folder
    // (`cd Music && tonkari "01 Song.wma"`): the rows and the output folder
    // filled from the first get the files' absolute folder, as absolute
    // names give it, also for a folder given by a relative name.
    void relativeNamesGivenAreTheWorkingFolders()
    {
        WindowSetup s;
        const QString one = native(s.ws.write(QStringLiteral("Music/01 Song.wma"), "x"));
        const QString two = native(s.ws.write(QStringLiteral("Music/02 Song.wma"), "x"));
        const QString three = native(s.ws.write(QStringLiteral("Music/Live/03 Song.wma"), "x"));
        const QString before = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(s.ws.path(QStringLiteral("Music"))));

        s.form.addDroppedFiles({"01 Song.wma", "./02 Song.wma", "Live"});
        QCOMPARE(rowPaths(s.form), (QStringList{one, two, three}));
        QCOMPARE(s.form.OutputEdit->text(), native(s.ws.path(QStringLiteral("Music"))));
        QVERIFY(s.dialogs.messages.isEmpty());
#ifdef Q_OS_UNIX
        // A name Qt cannot hold is named by its absolute path too.
        const QByteArray cafe = QFile::encodeName(s.ws.path(QStringLiteral("Music"))) + "/caf\xe9.wma";
        const auto removeIt = qScopeGuard([&] { ::unlink(cafe.constData()); });
        ::close(::open(cafe.constData(), O_WRONLY | O_CREAT, 0644));
        s.form.addDroppedFiles({"./caf\xe9.wma"});
        QCOMPARE(s.dialogs.messages.size(), 1);
        QVERIFY2(s.dialogs.messages.constFirst().contains(s.ws.path(QStringLiteral("Music/caf\\xe9.wma")) + u'\n'),
                 qPrintable(s.dialogs.messages.constFirst()));
#endif
    }

    // Dropped folders keep their place below the output folder, as the
    // command line's do; by default that folder is the one holding the first
    // folder given, so each output lands beside its input. A file given
    // first gives its own folder, as Add File does.
    void droppedFoldersKeepTheirPlace_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("typed"); // the output folder typed before the drop, empty for none
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("outputs");
        const QStringList folders{"lib/Post", "lib/Homogenic"};
        QTest::newRow("beside their inputs") << folders << "" << "lib"
                                             << QStringList{"lib/Homogenic/CD1/01 Hunter.ogg",
                                                            "lib/Homogenic/Joga.ogg", "lib/Post/Army of Me.ogg"};
        QTest::newRow("below a folder typed") << folders << "out" << "out"
                                              << QStringList{"out/Homogenic/CD1/01 Hunter.ogg",
                                                             "out/Homogenic/Joga.ogg", "out/Post/Army of Me.ogg"};
        QTest::newRow("a file first") << QStringList{"lib/Post/Army of Me.wma", "lib/Homogenic"} << "" << "lib/Post"
                                      << QStringList{"lib/Post/Army of Me.ogg", "lib/Post/Homogenic/CD1/01 Hunter.ogg",
                                                     "lib/Post/Homogenic/Joga.ogg"};
    }

    void droppedFoldersKeepTheirPlace()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QFETCH(QStringList, outputs);
        WindowSetup s;
        for (const char *name : {"lib/Post/Army of Me.wma", "lib/Homogenic/Joga.wma", "lib/Homogenic/CD1/01 Hunter.wma"})
            s.ws.script(QString::fromLatin1(name), "out 10\n");
        if (!typed.isEmpty()) {
            QVERIFY(QDir().mkpath(s.ws.path(typed)));
            s.form.OutputEdit->setText(native(s.ws.path(typed)));
        }
        QStringList paths;
        for (const QString &path : dropped)
            paths << native(s.ws.path(path));
        QVERIFY(drop(s.form.ListView->viewport(), paths));
        QCOMPARE(s.form.OutputEdit->text(), native(s.ws.path(folder)));

        QSignalSpy ended(&s.form.driver(), &BatchDriver::batchEnded);
        s.click(s.form.ConvertButton);
        QVERIFY(ended.wait(30000));
        QVERIFY(s.dialogs.messages.isEmpty());
        QStringList made;
        QDirIterator found(s.ws.path(QString()), {QStringLiteral("*.ogg")}, QDir::Files, QDirIterator::Subdirectories);
        while (found.hasNext())
            made << QDir(s.ws.path(QString())).relativeFilePath(found.next());
        made.sort();
        QCOMPARE(made, outputs);
    }

    // Links to folders are followed once: a link back up the tree or into a
    // folder already walked adds nothing, and the walk ends.
    void folderLinksEndLoops()
    {
#ifdef Q_OS_UNIX
        WindowSetup s;
        s.ws.write(QStringLiteral("tree/a.wma"), "x");
        s.ws.write(QStringLiteral("tree/sub/b.wma"), "x");
        s.ws.write(QStringLiteral("elsewhere/e.wma"), "x");
        QVERIFY(QFile::link(QStringLiteral(".."), s.ws.path(QStringLiteral("tree/sub/up"))));
        QVERIFY(QFile::link(QStringLiteral("."), s.ws.path(QStringLiteral("tree/self"))));
        QVERIFY(QFile::link(QStringLiteral("sub"), s.ws.path(QStringLiteral("tree/alias"))));
        QVERIFY(QFile::link(s.ws.path(QStringLiteral("elsewhere")), s.ws.path(QStringLiteral("tree/ext"))));
        QVERIFY(QFile::link(QStringLiteral("ext"), s.ws.path(QStringLiteral("tree/ext2"))));

        QVERIFY(drop(s.form.ListView->viewport(), {s.ws.path(QStringLiteral("tree"))}));
        QCOMPARE(s.column(0), (QStringList{"a.wma", "e.wma", "b.wma"}));
        QCOMPARE(s.form.rowPath(1), native(s.ws.path(QStringLiteral("tree/ext/e.wma"))));
#else
        QSKIP("makes folder links with QFile::link, which makes shortcuts here");
#endif
    }

    // Files whose names are not UTF-8 (Latin-1 here) cannot be listed: one
    // message names them all, bytes escaped, and the others are added. A
    // drop of only such files says just that; an output folder of such a
    // name is not taken.
    void namesNotUtf8()
    {
#ifdef Q_OS_UNIX
        WindowSetup s;
        const QString ok = native(s.ws.write(QStringLiteral("tree/ok.wma"), "x"));
        const QString z = native(s.ws.write(QStringLiteral("tree/z.wma"), "x"));
        const QByteArray tree = QFile::encodeName(s.ws.path(QStringLiteral("tree")));
        const QByteArray cafe = tree + "/caf\xe9.wma";
        const QByteArray album = tree + "/Alb\xfcm";
        const QByteArray inAlbum = album + "/01.wma";
        QVERIFY(::mkdir(album.constData(), 0755) == 0);
        // The workspace cannot remove what Qt cannot name.
        const auto removeThem = qScopeGuard([&] {
            for (const QByteArray &file : {cafe, inAlbum})
                ::unlink(file.constData());
            ::rmdir(album.constData());
        });
        for (const QByteArray &file : {cafe, inAlbum})
            ::close(::open(file.constData(), O_WRONLY | O_CREAT, 0644));
        const auto urlOf = [](const QByteArray &path) {
            return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
        };
        const QString said = QStringLiteral("Not added, as their names are not valid UTF-8:\n%1/Alb\\xfcm/01.wma\n"
                                            "%1/caf\\xe9.wma\nRename them to UTF-8 first, for example with convmv "
                                            "-f cp1252 -t utf8 -r --notest FOLDER.")
                                 .arg(QString::fromUtf8(tree));
        QWidget *list = s.form.ListView->viewport();

        QCOMPARE(dropUrls(list, {urlOf(tree), urlOf(cafe)}), Qt::CopyAction);
        QCOMPARE(rowPaths(s.form), (QStringList{ok, z}));
        QCOMPARE(s.dialogs.messages, QStringList{said});

        s.form.ListView->clear();
        s.dialogs.messages.clear();
        QCOMPARE(dropUrls(list, {urlOf(album), urlOf(cafe)}), Qt::CopyAction);
        QCOMPARE(s.form.rowCount(), 0);
        QCOMPARE(s.dialogs.messages, QStringList{said});

        s.form.OutputEdit->setText(QStringLiteral("/typed"));
        s.dialogs.messages.clear();
        bool entered = true;
        QCOMPARE(dropUrls(s.form.OutputEdit, {urlOf(album)}, &entered), Qt::IgnoreAction);
        QVERIFY(!entered);
        QCOMPARE(s.form.OutputEdit->text(), QStringLiteral("/typed"));
        QVERIFY(s.dialogs.messages.isEmpty());
#else
        QSKIP("Windows names are UTF-16, which Qt holds exactly");
#endif
    }

    // The folder is shown in native separators. "@" stands for the
    // workspace; the root is the platform's own: on Windows a drive root,
    // shown as "C:\"; no Windows file manager drags a bare "/".
    void dropOnOutputFolder_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("typed");
        QTest::newRow("folder") << "@/out" << "@/out" << "";
        QTest::newRow("folder replaces a typed one") << "@/out/" << "@/out" << "/typed";
        QTest::newRow("file") << "@/A/song.wma" << "@/A" << "/typed";
        QTest::newRow("file of another type") << "@/A/notes.txt" << "@/A" << "";
        QTest::newRow("root") << QDir::rootPath() << QDir::rootPath() << "";
    }

    void dropOnOutputFolder()
    {
        QFETCH(QString, dropped);
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        WindowSetup s;
        s.ws.write(QStringLiteral("A/song.wma"), "x");
        s.ws.write(QStringLiteral("A/notes.txt"), "x");
        const QString root = s.ws.path(QString()).chopped(1);
        dropped.replace(u'@', root);
        folder.replace(u'@', root);
        s.form.OutputEdit->setText(typed);

        QCOMPARE(dropUrls(s.form.OutputEdit, {QUrl::fromLocalFile(dropped)}), Qt::CopyAction);
        QCOMPARE(s.form.OutputEdit->text(), native(folder));
        QCOMPARE(s.form.rowCount(), 0);
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    // Plain text dragged onto the edit is still the edit's own to insert.
    void textDropOnOutputFolderIsTheEditsOwn()
    {
        WindowSetup s;
        QMimeData mime;
        mime.setText(QStringLiteral("/music"));
        QCOMPARE(dropMime(s.form.OutputEdit, mime), Qt::CopyAction);
        QCOMPARE(s.form.OutputEdit->text(), QStringLiteral("/music"));
    }

    void dropDuringBatchIsRefused()
    {
        WindowSetup s;
        s.add(s.ws.script(QStringLiteral("in/long.wma"), "hang\n"));
        const QString more = s.ws.write(QStringLiteral("in/more.wma"), "x");
        const QString folder = s.form.OutputEdit->text();
        s.click(s.form.ConvertButton);
        QVERIFY(s.form.driver().isBatchRunning());

        for (QWidget *target : {s.form.ListView->viewport(), static_cast<QWidget *>(s.form.WMAImage),
                                static_cast<QWidget *>(s.form.RightImage), static_cast<QWidget *>(s.form.OutputEdit)}) {
            bool entered = true;
            QVERIFY2(!drop(target, {more, s.ws.outDir()}, &entered), qPrintable(target->objectName()));
            QVERIFY(!entered);
        }
        QCOMPARE(s.form.rowCount(), 1);
        QCOMPARE(s.form.OutputEdit->text(), folder);
        QVERIFY(s.dialogs.messages.isEmpty());

        s.form.driver().stop();
        QVERIFY(!s.form.driver().isBatchRunning());
        QVERIFY(drop(s.form.WMAImage, {more}));
        QCOMPARE(s.form.rowCount(), 2);
    }

    // A drag that offers only a move is refused rather than taken as one (the
    // source would delete what it dropped), one that offers a link is taken as
    // a link, and a drag of web addresses is refused.
    void onlyLocalFilesAreTakenAndNeverMoved()
    {
        WindowSetup s;
        const QString file = s.ws.write(QStringLiteral("in/a.wma"), "x");
        bool entered = true;
        QCOMPARE(dropUrls(s.form.WMAImage, urlsOf({file}), &entered, Qt::MoveAction), Qt::IgnoreAction);
        QVERIFY(!entered);
        QCOMPARE(s.form.rowCount(), 0);
        QCOMPARE(dropUrls(s.form.WMAImage, urlsOf({file}), &entered, Qt::MoveAction | Qt::LinkAction),
                 Qt::LinkAction);
        QVERIFY(entered);
        QCOMPARE(s.form.rowCount(), 1);
        s.form.ListView->clear();

        QCOMPARE(dropUrls(s.form.WMAImage, {QUrl(QStringLiteral("https://example.org/a.wma"))}), Qt::IgnoreAction);
        QCOMPARE(s.form.rowCount(), 0);
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    void deleteKey_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("row selected") << "ListView" << 1 << QStringList{"a.wma", "c.wma"} << QStringList{};
        QTest::newRow("no row selected") << "ListView" << -1 << QStringList{"a.wma", "b.wma", "c.wma"}
                                         << QStringList{"Please select one aduio file."};
        QTest::newRow("edit focused") << "OutputEdit" << 1 << QStringList{"a.wma", "b.wma", "c.wma"}
                                      << QStringList{};
    }

    void deleteKey()
    {
        QFETCH(QString, focus);
        QFETCH(int, selected);
        QFETCH(QStringList, left);
        QFETCH(QStringList, messages);
        WindowSetup s;
        for (const char *name : {"a.wma", "b.wma", "c.wma"})
            s.add(s.ws.write(QStringLiteral("in/") + QLatin1String(name), "x"));
        s.form.ListView->clearSelection();
        if (selected >= 0)
            s.form.ListView->setCurrentItem(s.form.ListView->topLevelItem(selected));
        s.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.form));
        QWidget *focused = s.form.findChild<QWidget *>(focus);
        focused->setFocus();
        QCOMPARE(QApplication::focusWidget(), focused);

        QTest::keyClick(focused, Qt::Key_Delete);
        QCOMPARE(s.column(0), left);
        QCOMPARE(s.dialogs.messages, messages);
    }
};

QTEST_MAIN(TestWindowDrop)
#include "tst_windowdrop.moc"
