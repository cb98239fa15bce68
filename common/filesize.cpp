#include "filesize.h"

#include <QFileInfo>
#include <QLocale>

namespace {

// value / divisor rounded half away from zero to two decimals, formatted
// with the default locale's decimal separator and no grouping.
QString formatHundredths(qint64 value, qint64 divisor)
{
    const qint64 step = divisor / 100;
    const qint64 hundredths = (value + step / 2) / step;
    return QString::number(hundredths / 100) + QLocale().decimalPoint()
           + QStringLiteral("%1").arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

QString FormatFileSize(qint64 bytes)
{
    if (bytes >= 1000000)
        return formatHundredths(bytes, 1000000) + QStringLiteral(" MB");
    if (bytes >= 1000)
        return formatHundredths(bytes, 1000) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" Bytes");
}

qint64 GetFileSizeOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return -1;
    return info.size();
}
