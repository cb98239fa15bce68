#include "reservedfile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// The folder the file was made in, held open so that it is found again
// wherever that folder has gone.
struct ReservedFile::Native {
    QString folderPath;
    int folder = -1;

    ~Native() { closeFolder(); }

    void closeFolder()
    {
        if (folder >= 0)
            ::close(folder);
        folder = -1;
        folderPath.clear();
    }
};

ReservedFile::ReservedFile() : m_native(std::make_unique<Native>()) {}

ReservedFile::~ReservedFile()
{
    release();
}

ReservedFile::Result ReservedFile::reserve(const QString &path)
{
    m_reserved = false;
    m_path = path;
    m_error.clear();
    const QString folder = QFileInfo(path).path();
    // Candidates for one output share their folder: it is opened once.
    Native &n = *m_native;
    if (n.folder < 0 || folder != n.folderPath) {
        n.closeFolder();
#ifdef O_PATH
        n.folder = ::open(encoded(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        n.folder = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
        if (n.folder < 0) {
            m_error = qt_error_string(errno);
            return Result::Failed;
        }
        n.folderPath = folder;
    }
    const QByteArray name = encoded(QFileInfo(path).fileName());
    const int fd = ::openat(n.folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return Result::Taken;
        m_error = qt_error_string(errno);
        return Result::Failed;
    }
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!known) {
        m_error = qt_error_string(errno);
        ::unlinkat(n.folder, name.constData(), 0);
        return Result::Failed;
    }
    m_reserved = true;
    m_device = std::uint64_t(info.st_dev);
    m_fileId = std::uint64_t(info.st_ino);
    return Result::Reserved;
}

bool ReservedFile::isStillAt() const
{
    struct stat info;
    return m_reserved && ::lstat(encoded(m_path).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && std::uint64_t(info.st_dev) == m_device && std::uint64_t(info.st_ino) == m_fileId;
}

void ReservedFile::remove()
{
    if (!m_reserved)
        return;
    m_reserved = false;
    const QByteArray name = encoded(QFileInfo(m_path).fileName());
    struct stat info;
    if (::fstatat(m_native->folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
        && std::uint64_t(info.st_dev) == m_device && std::uint64_t(info.st_ino) == m_fileId)
        ::unlinkat(m_native->folder, name.constData(), 0);
    m_native->closeFolder();
}

void ReservedFile::release()
{
    m_reserved = false;
    m_native->closeFolder();
}
