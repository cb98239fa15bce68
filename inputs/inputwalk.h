#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QTemporaryDir;

// Stand-ins for input files whose paths Qt cannot hold (POSIX names that are
// not valid UTF-8): for each, a symbolic link with a readable UTF-8 name,
// made in a private temporary folder of its own and leading to the file's
// real path, so that the converter and the tag reader open the file itself
// through a path Qt can pass on. The folder and every link in it are
// removed when this object goes.
class NameLinks
{
public:
    NameLinks();
    NameLinks(const NameLinks &) = delete;
    NameLinks &operator=(const NameLinks &) = delete;
    ~NameLinks();

    // A link named name leading to nativePath, the same one for the same
    // file; empty with error set when none can be made.
    QString standIn(const QByteArray &nativePath, const QString &name, QString *error);

    // The private folder, once a link has been made; empty before.
    QString folder() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QHash<QByteArray, QString> m_made;
};

// One input file a walk found.
struct InputEntry {
    // The path to open: the file itself in native separators, or its
    // stand-in link when Qt cannot hold the file's own path.
    QString path;
    // The file's path as the system names it, for messages (printablePath).
    QByteArray nativePath;
    // Where its output goes below the output folder, '/'-separated: empty for
    // a file given itself; for one found in a given folder, the folder's own
    // name and the subfolders down to the file ("A/Album"), read as
    // readableName does.
    QString outputFolder;
    // Set when path is a stand-in: says that the name is not UTF-8 and which
    // name is used instead.
    QString note;
};

// Something among the given paths that gives no input file, with the
// message for the user.
struct InputProblem {
    enum class Kind {
        Missing,         // "No such file: <path>" (a given path)
        Unreadable,      // "Cannot read <path>: <reason>" (a given path or a folder inside one)
        NotRegularFile,  // "Not a regular file: <path>" (a given path: a FIFO, a device)
        OtherType,       // "Not a WMA file: <path>", "Not an OGG file: <path>" (a given file of another type)
        NoMatchingFiles, // "No WMA files in <folder>" (a given folder)
        NameNotUtf8,     // a file whose path Qt cannot hold, skipped: no stand-in was asked for or made
        ForeignLink      // "Skipped <path>: a link another user put in a folder that is not theirs" (inside a
                         // given folder, a link named as an input of the type, see NativeEntry::foreignLink)
    };
    Kind kind;
    QByteArray nativePath;
    QString message;
};

// A folder a walk went through (read whole), and where the outputs of its
// files go below the output folder (InputEntry::outputFolder).
struct WalkedFolder {
    QByteArray nativePath;
    QString outputFolder;
};

struct InputWalk {
    QList<InputEntry> entries;
    QList<InputProblem> problems;
    // Every folder read, in given folders and all their subfolders, found
    // matching files or not.
    QList<WalkedFolder> folders;
};

// The input files among paths (native paths, see nativefiles.h) whose
// extension is suffix (without its dot, any case): a file stands for itself,
// a folder for the matching regular files inside it and in all its
// subfolders, sorted by path as a folder tree shows it. Hidden entries are
// passed over, and so are FIFOs, devices and links that lead nowhere inside a
// folder; a link another user planted there is passed over too, and said
// when it bears the type's extension (a ForeignLink problem). A link to a folder is followed unless it leads to a folder already
// walked for this given folder, so link loops end and no file comes twice
// from one given folder (a path given twice comes twice). A file whose path
// Qt cannot hold gets a stand-in from links; without links it is a
// NameNotUtf8 problem. Entries and problems come in the order of paths.
// A file given itself whose extension is not suffix is an OtherType problem,
// or with givenFiles Any an entry like the others (the converter goes by
// what a file holds: an .asf, an .oga, a file without extension).
// stopped, when given, is asked before each folder: once it says so, the
// walk ends with what it has (a stop signal is answered at once, however
// large the library).
enum class GivenFiles { OfTheType, Any };
InputWalk walkInputs(const QList<QByteArray> &paths, const QString &suffix, NameLinks *links = nullptr,
                     GivenFiles givenFiles = GivenFiles::OfTheType, const std::function<bool()> &stopped = {});

// One message for the files a walk skipped because Qt cannot hold their
// paths (the NameNotUtf8 problems): which they are (each once, the first ten)
// and how to rename them.
QString namesNotUtf8Message(const QList<QByteArray> &nativePaths);
