#include "roomlock.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cstring>

namespace {

const QByteArray kMagic = QByteArrayLiteral("tonkari-room 1");

QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64).trimmed();
}

// Host names and boot ids hold no spaces or line ends; anything else is
// written as '_' so a line always parses back.
QByteArray field(QByteArray value)
{
    for (char &c : value) {
        if (std::uint8_t(c) <= 32 || c == 127)
            c = '_';
    }
    return value;
}

} // namespace

QByteArray RoomLock::text() const
{
    return kMagic + "\nhost " + field(host) + "\nboot " + field(boot) + "\npid " + QByteArray::number(pid) + "\nroom "
           + field(room) + "\nmode " + QByteArray::number(mode, 8) + "\n";
}

std::optional<RoomLock> RoomLock::parse(QByteArrayView text)
{
    if (text.size() > kRoomLockLimit || !text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = text.toByteArray().chopped(1).split('\n');
    if (lines.size() != 6 || lines[0] != kMagic)
        return std::nullopt;
    const char *const keys[] = {"host ", "boot ", "pid ", "room ", "mode "};
    QByteArray values[5];
    for (int i = 0; i < 5; ++i) {
        if (!lines[i + 1].startsWith(keys[i]))
            return std::nullopt;
        values[i] = lines[i + 1].mid(qsizetype(std::strlen(keys[i])));
    }
    RoomLock lock;
    bool pidOk = false;
    bool modeOk = false;
    lock.host = values[0];
    lock.boot = values[1];
    lock.pid = values[2].toLongLong(&pidOk);
    lock.room = values[3];
    lock.mode = values[4].toUInt(&modeOk, 8);
    if (!pidOk || !modeOk || lock.host.isEmpty() || lock.room.isEmpty() || lock.mode > 07777)
        return std::nullopt;
    return lock;
}

RoomLock RoomLock::ofThisRun(const QByteArray &room, unsigned mode)
{
    RoomLock lock;
    lock.host = field(QSysInfo::machineHostName().toUtf8());
    if (lock.host.isEmpty())
        lock.host = QByteArrayLiteral("localhost");
    lock.boot = field(bootId());
    lock.pid = QCoreApplication::applicationPid();
    lock.room = field(room);
    lock.mode = mode;
    return lock;
}

bool isRoomFileName(QByteArrayView name)
{
    // Digits, a dot, then a short lower-case extension: "12.ogg".
    qsizetype i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == 0 || i > 19 || i >= name.size() || name[i] != '.')
        return false;
    const qsizetype extension = name.size() - i - 1;
    if (extension < 1 || extension > 8)
        return false;
    for (qsizetype j = i + 1; j < name.size(); ++j) {
        const char c = name[j];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

QString notARoomProblem(const QString &path)
{
    return QStringLiteral("%1 bears the name of a working folder of Tonkari but is not one of its rooms: "
                          "it was left as it is")
        .arg(path);
}

void noteLeftRoom(const Result<LeftRoom> &found, const QString &path, QStringList *problems)
{
    if (!found) {
        *problems << QStringLiteral("the working folder %1 of an earlier run cannot be removed: %2")
                         .arg(path, found.reason());
        return;
    }
    switch (*found) {
    case LeftRoom::Live:
    case LeftRoom::Removed:
        break;
    case LeftRoom::NotARoom:
        *problems << notARoomProblem(path);
        break;
    }
}
