#pragma once

#include <QString>

// A duration in whole seconds as a clock shows it: "4:12", "1:02:03".
inline QString clockText(qint64 seconds)
{
    seconds = seconds < 0 ? 0 : seconds;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}
