#include "inputwalk.h"

#include "nativefiles.h"
#include "pathrules.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

namespace {

bool hasSuffix(const QString &fileName, const QString &suffix)
{
    return fileName.size() > suffix.size() && fileName.at(fileName.size() - suffix.size() - 1) == u'.'
           && fileName.endsWith(suffix, Qt::CaseInsensitive);
}

// Path order as a folder tree shows it: a separator sorts before any other
// character, so a folder's files stay together ("a/b/x" before "a/b c/x");
// letters compare without case first.
bool pathLess(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QChar x = a.at(i);
        const QChar y = b.at(i);
        if (x == y)
            continue;
        if (isSeparator(x) != isSeparator(y))
            return isSeparator(x);
        const QChar foldedX = x.toCaseFolded();
        const QChar foldedY = y.toCaseFolded();
        if (foldedX != foldedY)
            return foldedX < foldedY;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

QByteArray nativeChild(const QByteArray &folder, const QByteArray &name)
{
    if (!folder.isEmpty() && isSeparator(QLatin1Char(folder.back())))
        return folder + name;
    return folder + char(QDir::separator().toLatin1()) + name;
}

// The name a given folder keeps below the output folder, as cp -r keeps it:
// its last part, once "." and ".." are resolved; none for a root.
QString ownName(const QByteArray &folder)
{
    return fileNamePart(QDir::cleanPath(QDir(readableName(folder)).absolutePath()));
}

// A matching file found, before it becomes an entry.
struct Found {
    QByteArray nativePath;
    QString outputFolder;
    QString name;      // its readable file name
    QString sortPath;  // its readable path
};

// The matching files under root, sorted by path. Real subfolders are walked
// before links to folders, and every folder once, by its identity: a link
// into the tree adds nothing twice and a link to an ancestor ends the walk
// there.
QList<Found> filesUnder(const QByteArray &root, const QString &suffix, QList<InputProblem> &problems,
                        QList<WalkedFolder> &read, const std::function<bool()> &stopped)
{
    using Folder = WalkedFolder;
    QList<Found> files;
    QSet<QByteArray> walked;
    QList<Folder> folders{{root, ownName(root)}};
    QList<Folder> links;
    while ((!folders.isEmpty() || !links.isEmpty()) && !(stopped && stopped())) {
        const Folder current = !folders.isEmpty() ? folders.takeLast() : links.takeFirst();
        const NativeInfo info = inspectNative(current.nativePath);
        if (info.kind != NativeKind::Folder || walked.contains(info.identity))
            continue;
        walked.insert(info.identity);
        QString error;
        const QList<NativeEntry> entries = listNativeFolder(current.nativePath, &error);
        if (!error.isEmpty()) {
            const QString shown = printablePath(current.nativePath);
            problems << InputProblem{InputProblem::Kind::Unreadable, current.nativePath,
                                     QStringLiteral("Cannot read %1: %2").arg(shown, error)};
            continue;
        }
        read << current;
        // In name order, so that of two links to one folder the same one is
        // always walked.
        QList<std::pair<QString, const NativeEntry *>> named;
        for (const NativeEntry &entry : entries)
            named.append({readableName(entry.name), &entry});
        std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return pathLess(a.first, b.first); });
        for (const auto &[name, entry] : named) {
            const QByteArray path = nativeChild(current.nativePath, entry->name);
            if (entry->kind == NativeKind::Folder)
                (entry->link ? links : folders) << Folder{path, pathBelow(current.outputFolder, name)};
            else if (entry->kind == NativeKind::File && hasSuffix(name, suffix))
                files << Found{path, current.outputFolder, name, readableName(path)};
            else if (entry->foreignLink && hasSuffix(name, suffix))
                problems << InputProblem{InputProblem::Kind::ForeignLink, path,
                                         QStringLiteral("Skipped %1: a link another user put in a folder that is "
                                                        "not theirs")
                                             .arg(printablePath(path))};
        }
    }
    std::sort(files.begin(), files.end(), [](const Found &a, const Found &b) { return pathLess(a.sortPath, b.sortPath); });
    return files;
}

class Walk
{
public:
    Walk(const QString &suffix, NameLinks *links, GivenFiles givenFiles, const std::function<bool()> &stopped)
        : m_suffix(suffix), m_links(links), m_givenFiles(givenFiles), m_stopped(stopped)
    {
    }

    void given(const QByteArray &path)
    {
        const NativeInfo info = inspectNative(path);
        const QString shown = printablePath(path);
        switch (info.kind) {
        case NativeKind::Missing:
            problem(InputProblem::Kind::Missing, path, QStringLiteral("No such file: %1").arg(shown));
            break;
        case NativeKind::Unreadable:
            problem(InputProblem::Kind::Unreadable, path, QStringLiteral("Cannot read %1: %2").arg(shown, info.error));
            break;
        case NativeKind::Other:
            problem(InputProblem::Kind::NotRegularFile, path, QStringLiteral("Not a regular file: %1").arg(shown));
            break;
        case NativeKind::File: {
            const QString name = fileNamePart(readableName(path));
            if (m_givenFiles == GivenFiles::Any || hasSuffix(name, m_suffix))
                add({path, QString(), name, QString()});
            else
                problem(InputProblem::Kind::OtherType, path,
                        QStringLiteral("Not %1 %2 file: %3")
                            .arg(QStringLiteral("aeiou").contains(m_suffix.left(1).toLower()) ? "an" : "a",
                                 m_suffix.toUpper(), shown));
            break;
        }
        case NativeKind::Folder: {
            const qsizetype problemsBefore = m_result.problems.size();
            const QList<Found> files = filesUnder(path, m_suffix, m_result.problems, m_result.folders, m_stopped);
            // A folder that could not be read at all is said once, as that.
            const bool refused = std::any_of(m_result.problems.cbegin() + problemsBefore, m_result.problems.cend(),
                                             [&path](const InputProblem &p) { return p.nativePath == path; });
            if (files.isEmpty() && !refused)
                problem(InputProblem::Kind::NoMatchingFiles, path,
                        QStringLiteral("No %1 files in %2").arg(m_suffix.toUpper(), shown));
            for (const Found &file : files)
                add(file);
            break;
        }
        }
    }

    InputWalk result() const { return m_result; }

private:
    void problem(InputProblem::Kind kind, const QByteArray &path, const QString &message)
    {
        m_result.problems << InputProblem{kind, path, message};
    }

    void add(const Found &file)
    {
        InputEntry entry{QString(), file.nativePath, file.outputFolder, QString()};
        if (const std::optional<QString> path = fromNativePath(file.nativePath)) {
            entry.path = QDir::toNativeSeparators(*path);
        } else {
            const QString shown = printablePath(file.nativePath);
            QString error;
            if (m_links)
                entry.path = m_links->standIn(file.nativePath, file.name, &error);
            if (entry.path.isEmpty()) {
                QString message = QStringLiteral("Skipped %1: its name is not valid UTF-8. Rename it to UTF-8 "
                                                 "first, for example with convmv -f cp1252 -t utf8 --notest.")
                                      .arg(shown);
                if (!error.isEmpty())
                    message += QStringLiteral(" (No link to it could be made: %1)").arg(error);
                problem(InputProblem::Kind::NameNotUtf8, file.nativePath, message);
                return;
            }
            entry.note = QStringLiteral("Name not valid UTF-8: %1 is read as \"%2\"").arg(shown, file.name);
        }
        m_result.entries << entry;
    }

    QString m_suffix;
    NameLinks *m_links;
    GivenFiles m_givenFiles;
    std::function<bool()> m_stopped;
    InputWalk m_result;
};

} // namespace

NameLinks::NameLinks() = default;
NameLinks::~NameLinks() = default;

QString NameLinks::standIn(const QByteArray &nativePath, const QString &name, QString *error)
{
    if (const auto made = m_made.constFind(nativePath); made != m_made.constEnd())
        return *made;
    if (!m_dir)
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tonkari-names-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = m_dir->errorString();
        return {};
    }
    // Each link in a folder of its own keeps the readable name whole: two
    // files of one name never clash.
    const QString number = QString::number(m_made.size() + 1);
    if (!QDir(m_dir->path()).mkdir(number)) {
        *error = QStringLiteral("cannot make a folder in %1").arg(m_dir->path());
        return {};
    }
    const QString link = m_dir->filePath(number + u'/' + name);
    // A relative target would be read from the link's own folder.
    QByteArray target = nativePath;
    if (QDir::isRelativePath(readableName(nativePath)))
        target = nativeChild(toNativePath(QDir::currentPath()), nativePath);
    if (!makeNativeLink(target, toNativePath(link), error))
        return {};
    const QString path = QDir::toNativeSeparators(link);
    m_made.insert(nativePath, path);
    return path;
}

QString NameLinks::folder() const
{
    return m_dir && m_dir->isValid() ? m_dir->path() : QString();
}

InputWalk walkInputs(const QList<QByteArray> &paths, const QString &suffix, NameLinks *links, GivenFiles givenFiles,
                     const std::function<bool()> &stopped)
{
    Walk walk(suffix, links, givenFiles, stopped);
    for (const QByteArray &path : paths) {
        if (stopped && stopped())
            break;
        walk.given(path);
    }
    return walk.result();
}

QString namesNotUtf8Message(const QList<QByteArray> &nativePaths)
{
    constexpr qsizetype kShown = 10;
    QList<QByteArray> paths;
    QSet<QByteArray> listed;
    for (const QByteArray &path : nativePaths) {
        if (!listed.contains(path))
            paths << path;
        listed.insert(path);
    }
    QStringList lines{QStringLiteral("Not added, as their names are not valid UTF-8:")};
    for (qsizetype i = 0; i < std::min(paths.size(), kShown); ++i)
        lines << printablePath(paths.at(i));
    if (paths.size() > kShown)
        lines << QStringLiteral("and %1 more").arg(paths.size() - kShown);
    lines << QStringLiteral("Rename them to UTF-8 first, for example with convmv -f cp1252 -t utf8 -r --notest FOLDER.");
    return lines.join(u'\n');
}
