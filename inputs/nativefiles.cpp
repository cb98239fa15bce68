#include "nativefiles.h"

#include "textutil.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The length of the valid UTF-8 sequence at bytes[i], with its code point;
// 0 when none starts there.
int utf8Sequence(const QByteArray &bytes, qsizetype i, char32_t *code)
{
    const uchar lead = uchar(bytes.at(i));
    int length = 1;
    char32_t least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        *code = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        *code = lead & 0x0f;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        *code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = uchar(bytes.at(i + k));
        if ((next & 0xc0) != 0x80)
            return 0;
        *code = (*code << 6) | (next & 0x3f);
    }
    if (*code < least || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff))
        return 0;
    return length;
}

// Windows-1252 from 0x80 to 0x9f; 0 where it has no character. From 0xa0
// on it is Latin-1, whose codes are Unicode's.
constexpr char16_t kWindows1252[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

// Walks bytes, handing each valid sequence and each stray byte to its own
// function.
template<typename Valid, typename Stray>
void readBytes(const QByteArray &bytes, Valid valid, Stray stray)
{
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t code = 0;
        const int length = utf8Sequence(bytes, i, &code);
        if (length == 0) {
            stray(uchar(bytes.at(i)));
            ++i;
        } else {
            valid(code);
            i += length;
        }
    }
}

void appendCode(QString &text, char32_t code)
{
    text += QString::fromUcs4(&code, 1);
}

} // namespace

bool isUtf8(const QByteArray &bytes)
{
    bool valid = true;
    readBytes(bytes, [](char32_t) {}, [&valid](uchar) { valid = false; });
    return valid;
}

QString readableName(const QByteArray &bytes)
{
    QString text;
    readBytes(
        bytes, [&text](char32_t code) { appendCode(text, code); },
        [&text](uchar byte) {
            const char16_t code = byte >= 0xa0 ? char16_t(byte) : byte >= 0x80 ? kWindows1252[byte - 0x80] : 0;
            text += code ? QChar(code) : QChar(u'_');
        });
    return text;
}

QString printablePath(const QByteArray &bytes)
{
    QString text;
    readBytes(
        bytes, [&text](char32_t code) { appendCode(text, code); },
        [&text](uchar byte) { text += QStringLiteral("\\x%1").arg(int(byte), 2, 16, QLatin1Char('0')); });
    return escapeControls(text);
}

QByteArray absoluteNativePath(const QByteArray &path)
{
    if (const std::optional<QString> text = fromNativePath(path))
        return toNativePath(QDir::toNativeSeparators(QFileInfo(*text).absoluteFilePath()));
    // Only a POSIX path can be beyond Qt's strings, and there '/' and '.'
    // are single bytes that no other character's bytes contain: Latin-1
    // carries every byte through the clean-up unchanged.
    QString latin = QString::fromLatin1(path);
    if (!latin.startsWith(u'/'))
        latin = QString::fromLatin1(toNativePath(QDir::currentPath())) + u'/' + latin;
    return QDir::cleanPath(latin).toLatin1();
}
