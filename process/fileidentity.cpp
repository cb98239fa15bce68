#include "fileidentity.h"

OpenedFile &OpenedFile::operator=(OpenedFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_file = other.release();
    }
    return *this;
}

OpenedFile::Native OpenedFile::release()
{
    const Native file = m_file;
    m_file = kClosed;
    return file;
}

bool FileIdentity::record(const QString &path)
{
    m_id = regularFileIdAt(path);
    m_taken = Taken::AtStart;
    return m_id.has_value();
}

bool FileIdentity::matches(OpenedFile::Native file) const
{
    const std::optional<FileId> id = regularFileId(file);
    return id && (!m_id || *id == *m_id);
}

Result<OpenedFile> FileIdentity::open(const QString &path, const QString &what) const
{
    Result<OpenedFile> file = openWithoutBlocking(path);
    if (!file)
        return Failure{QStringLiteral("%1 cannot be opened: %2").arg(what, file.reason())};
    if (!FileIdentity().matches(file->native()))
        return Failure{QStringLiteral("%1 is not a regular file").arg(what)};
    if (!matches(file->native()))
        return Failure{QStringLiteral("%1 was replaced %2")
                           .arg(what, m_taken == Taken::WhenListed ? QStringLiteral("after it was listed")
                                                                   : QStringLiteral("during the conversion"))};
    allowBlocking(file->native());
    return file;
}
