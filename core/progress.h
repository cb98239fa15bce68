#pragma once

#include <QString>

#include <optional>

// 1-based position of the first subText in text that begins at or after the
// 1-based position start (start >= 1), or 0 when there is none.
qint32 PosFrom(const QString &subText, const QString &text, qint32 start);

// Integer value of text when it is a whole number: optional leading blanks,
// an optional sign, then decimal digits to the end (hexadecimal after a
// leading "$", "x" or "0x"), within the 32-bit signed range.
std::optional<qint32> parseWholeNumber(const QString &text);

// The converted size shown for one read of the converter's output: the text
// between the first "size=" and the first "time=" after it, lower-cased and
// trimmed, reformatted as a byte count when it is a positive whole number of
// kB or KiB. Nothing when the text holds no such pair.
std::optional<QString> progressSizeText(const QString &text);
