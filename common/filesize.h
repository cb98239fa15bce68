#pragma once

#include <QString>
#include <QtGlobal>

// Display text of a byte count: "<n> Bytes", "<x.xx> KB" or "<x.xx> MB".
// The divisors are powers of ten; the two decimals are rounded half away from
// zero on the exact decimal value and use the locale's decimal separator.
QString FormatFileSize(qint64 bytes);

// Size in bytes of the regular file at path, or -1 when there is no such file
// or its size cannot be read. The file is never opened.
qint64 GetFileSizeOf(const QString &path);
