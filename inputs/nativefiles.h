#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QUrl;

// Paths as the system names them, for the places where Qt's strings would
// lose them. On POSIX a file name is any bytes but '/' and NUL, and Qt reads
// them as UTF-8: bytes that are not valid UTF-8 (a Latin-1 name from an old
// disk or a zip file) become U+FFFD, and the QString no longer names the
// file. A native path keeps such bytes as they are. On Windows names are
// UTF-16, which a QString holds exactly; a native path there is its UTF-8.

// Whether bytes are valid UTF-8: shortest forms only, no surrogates, nothing
// past U+10FFFF.
bool isUtf8(const QByteArray &bytes);

// A name for text read from native bytes: valid UTF-8 as it is, each other
// byte as the Windows-1252 character it most likely was (0xe9 is "é"), or
// "_" where that code page has none. Always valid text without control
// characters from the bytes that are not UTF-8; '/' stays '/'.
QString readableName(const QByteArray &bytes);

// Native bytes for a message: valid UTF-8 as it is, each other byte as
// "\xNN", and control characters escaped as escapeControls does
// ("caf\xe9.wma").
QString printablePath(const QByteArray &bytes);

// path made absolute against the working folder, without "." and ".."
// parts, as the system names it: names given on a command line ("01
// Song.wma") stand for files there, and what is made from them must not
// depend on where the program later runs.
QByteArray absoluteNativePath(const QByteArray &path);

// The native form of a path Qt holds.
QByteArray toNativePath(const QString &path);

// The path as Qt holds it, or nothing when Qt cannot hold it unchanged.
std::optional<QString> fromNativePath(const QByteArray &path);

// The native path a local file URL names (a drop's), its trailing separator
// taken off; empty for anything else.
QByteArray nativePathOfUrl(const QUrl &url);

enum class NativeKind {
    Missing,    // nothing there (or a link that leads nowhere)
    Unreadable, // the system refused to say; the reason comes with it
    File,       // a regular file
    Folder,
    Other       // a FIFO, a device, a socket
};

// What a path leads to, links followed. identity names a folder uniquely
// while it exists (device and inode where the system has them), so that a
// walk can tell a folder it has already been in.
struct NativeInfo {
    NativeKind kind = NativeKind::Missing;
    QByteArray identity;
    QString error;
};
NativeInfo inspectNative(const QByteArray &path);

struct NativeEntry {
    QByteArray name;
    NativeKind kind = NativeKind::Missing; // links followed
    bool link = false;                     // the entry itself is a link
    // A link made by someone who is neither the user nor the folder's owner
    // (a neighbour's, planted in a shared folder): not followed, its kind
    // Other.
    bool foreignLink = false;
};

// The visible entries of a folder (not "." and "..", nor hidden ones: on
// POSIX names starting with a dot, on Windows those marked hidden or system),
// in no particular order. Empty with error set when the folder cannot be
// read.
QList<NativeEntry> listNativeFolder(const QByteArray &path, QString *error);

// Makes a symbolic link at link that leads to target; false with error set
// where the system refuses or has no such links.
bool makeNativeLink(const QByteArray &target, const QByteArray &link, QString *error);
