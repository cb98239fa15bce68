#pragma once

#include <QByteArray>
#include <QIODevice>

#include "walkers.h"

// What a file holds, told by its first bytes.
enum class Container { Asf, Ogg, Other };

// The container of what device holds from its current position on; the
// position is left where it was.
inline Container containerOf(QIODevice &device)
{
    const QByteArray head = device.peek(16);
    if (head.startsWith(QByteArrayView(asf::kHeader.data(), qsizetype(asf::kHeader.size()))))
        return Container::Asf;
    if (head.startsWith("OggS"))
        return Container::Ogg;
    return Container::Other;
}
