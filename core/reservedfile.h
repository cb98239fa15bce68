#pragma once

#include "fileidentity.h"

#include <QString>

#include <cstdint>
#include <memory>

class QTemporaryFile;

// An output file that this program created under a name that was free, known
// by its identity on disk (device and inode, or the volume and file index on
// Windows), so that a later removal or a claim that the name holds our output
// never acts on a file that someone else put at that path meanwhile.
class ReservedFile
{
public:
    enum class Result {
        Reserved, // a new empty file now exists at the path
        Taken,    // something (a file, a link, a folder) already exists there
        Failed    // the folder refused the file; errorString() says why
    };

    ReservedFile();
    ReservedFile(const ReservedFile &) = delete;
    ReservedFile &operator=(const ReservedFile &) = delete;
    ~ReservedFile();

    // Creates path as a new empty file, following no link at its name. A
    // file reserved earlier is forgotten (not removed) first.
    Result reserve(const QString &path);

    // Takes the regular file that already stands at path (a link at the
    // name is not followed) as if it had been reserved: for a file this
    // program made earlier. False when there is none.
    bool adopt(const QString &path);

    bool isReserved() const { return m_reserved; }
    const QString &path() const { return m_path; }
    // The system's reason for the last Failed.
    const QString &errorString() const { return m_error; }

    // True while the path still names the very file that was reserved.
    bool isStillAt() const;

    // Removes the reserved file when it is still the one this program made,
    // even if its folder was renamed or a link to the folder repointed since;
    // anything else is left alone. The reservation is forgotten either way.
    void remove();

    // Forgets the reservation and leaves the file where it is.
    void release();

    // Opens the reserved file for reading, following no link at its name,
    // checked to be the very file reserved; closed, with reason saying why,
    // when the name no longer holds it.
    OpenedFile openForReading(QString *reason = nullptr) const;

    // Puts temp, a finished file written beside the reserved one, in its
    // place: synced, given the reserved file's permissions, and renamed over
    // it only while the name still holds the very file reserved, which the
    // reservation then names. On any failure nothing at the name changes,
    // temp is removed and reason says why.
    bool replaceWith(std::unique_ptr<QTemporaryFile> temp, QString *reason = nullptr);

    // Puts fresh, a file reserved in the same folder and complete, at this
    // name in one step, only while the name still holds the very file this
    // reservation names (an older output this program made, adopted); the
    // older file is gone then, this reservation names fresh's file and fresh
    // is released. On any failure nothing at either name changes and
    // reason says why.
    bool takeOver(ReservedFile &fresh, QString *reason = nullptr);

private:
    // What the platform holds on to between calls (on POSIX the folder the
    // file was made in, kept open); defined by each platform's source.
    struct Native;

    QString m_path;
    QString m_error;
    bool m_reserved = false;
    FileId m_id;
    std::unique_ptr<Native> m_native;
};
