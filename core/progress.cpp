#include "progress.h"

#include "filesize.h"
#include "textutil.h"

namespace {

QString asciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

} // namespace

qint32 PosFrom(const QString &subText, const QString &text, qint32 start)
{
    const qsizetype found = text.indexOf(subText, qMax<qint32>(start, 1) - 1);
    return found < 0 ? 0 : qint32(found + 1);
}

std::optional<qint32> parseWholeNumber(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text.at(i) == u'$' || text.at(i) == u'x' || text.at(i) == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == u'0'
               && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt;
    const qint64 limit = negative ? qint64(1) << 31 : (qint64(1) << 31) - 1;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return qint32(negative ? -value : value);
}

std::optional<QString> progressSizeText(const QString &text)
{
    const qint32 a = PosFrom(QStringLiteral("size="), text, 1);
    if (a <= 0)
        return std::nullopt;
    const qint32 b = PosFrom(QStringLiteral("time="), text, a);
    if (a >= b)
        return std::nullopt;
    QString size = trimControls(asciiLower(text.mid(a + 4, b - a - 5)));
    for (const QLatin1StringView unit : {QLatin1StringView("kib"), QLatin1StringView("kb")}) {
        if (!size.endsWith(unit))
            continue;
        const auto kilo = parseWholeNumber(size.chopped(unit.size()));
        if (kilo && *kilo > 0)
            size = FormatFileSize(qint64(*kilo) * 1024);
        break;
    }
    return size;
}
