#pragma once

#include <QByteArray>
#include <QIODevice>

// The 16 bytes an ASF (WMA) file begins with: its header object's GUID.
inline const QByteArray &asfHeaderGuid()
{
    static const QByteArray guid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    return guid;
}

// The GUID of an ASF file's File Properties object (play duration, preroll).
inline const QByteArray &asfFilePropertiesGuid()
{
    static const QByteArray guid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    return guid;
}

// What a file holds, told by its first bytes.
enum class Container { Asf, Ogg, Other };

// The container of what device holds from its current position on; the
// position is left where it was.
inline Container containerOf(QIODevice &device)
{
    const QByteArray head = device.peek(16);
    if (head.startsWith(asfHeaderGuid()))
        return Container::Asf;
    if (head.startsWith("OggS"))
        return Container::Ogg;
    return Container::Other;
}
