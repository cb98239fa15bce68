#include "progress.h"

#include "filesize.h"
#include "textutil.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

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

namespace {

// "[ogg @ 0x55d0b8b8afc0] ", "[Parsed_aresample_0 @ 0x...] [SWR @ 0x...] ":
// the parts of ffmpeg that said a line.
QStringView withoutSpeakers(QStringView line)
{
    while (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        if (close < 0 || !line.first(close).contains(QStringLiteral(" @ ")))
            break;
        line = line.sliced(close + 1);
        while (line.startsWith(u' '))
            line = line.sliced(1);
    }
    return line;
}

// The value after key (up to the next blank, leading blanks skipped).
QStringView valueAfter(QStringView line, QStringView key)
{
    qsizetype at = line.indexOf(key);
    if (at < 0)
        return {};
    at += key.size();
    while (at < line.size() && line.at(at) == u' ')
        ++at;
    qsizetype end = at;
    while (end < line.size() && line.at(end) != u' ')
        ++end;
    return line.sliced(at, end - at);
}

// Bytes of "49kB" or "49KiB" (ffmpeg's kB are KiB).
std::optional<qint64> kibibytes(QStringView text)
{
    for (const QStringView unit : {QStringView(u"KiB"), QStringView(u"kB")}) {
        if (!text.endsWith(unit))
            continue;
        bool ok = false;
        const qint64 count = text.chopped(unit.size()).toLongLong(&ok);
        if (ok && count >= 0)
            return count * 1024;
    }
    return std::nullopt;
}

bool startsWithAny(QStringView line, std::initializer_list<QStringView> starts)
{
    return std::any_of(starts.begin(), starts.end(), [line](QStringView start) { return line.startsWith(start); });
}

// Lines that tell how ffmpeg goes about its work, never why it failed.
bool isChatter(QStringView line)
{
    return startsWithAny(line, {u"ffmpeg version ", u"Stream mapping:", u"Press [q] to stop", u"Guessed Channel Layout",
                                u"Conversion failed!", u"Exiting normally", u"Last message repeated", u"Multiple -",
                                u"Estimating duration from bitrate", u"DRM protected stream detected",
                                u"Ext DRM protected stream detected",
                                // The ASF reader's debugging notes, printed
                                // as errors ("ff asf skip 1116534 (unknown
                                // stream)"): no words for a user.
                                u"ff asf "});
}

// Lines ffmpeg adds after the line that says what went wrong, naming only
// the step that failed.
bool isConsequence(QStringView line)
{
    return startsWithAny(line, {u"Error initializing output stream", u"Error while opening encoder",
                                u"Error opening output files", u"Error reinitializing filters",
                                u"Failed to inject frame into filter network",
                                u"Error while processing the decoded data"});
}

} // namespace

ConverterOutputScanner::ConverterOutputScanner(const QStringList &names, const QStringList &shownNames)
    : m_names(names), m_shownNames(shownNames)
{
}

QString ConverterOutputScanner::withShownNames(QStringView text) const
{
    // Each name with its "file:" and without, the longest first, and only
    // where no further character of a name follows ("/proc/self/fd/1" is
    // not "/proc/self/fd/17").
    QList<std::pair<QString, QString>> swaps;
    for (qsizetype i = 0; i < std::min(m_names.size(), m_shownNames.size()); ++i) {
        if (m_names[i].isEmpty() || m_names[i] == m_shownNames[i])
            continue;
        swaps.append({m_names[i], m_shownNames[i]});
        if (m_names[i].startsWith(u"file:"))
            swaps.append({m_names[i].sliced(5), m_shownNames[i]});
    }
    std::sort(swaps.begin(), swaps.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        bool swapped = false;
        for (const auto &[from, to] : swaps) {
            const qsizetype end = at + from.size();
            if (text.sliced(at).startsWith(from) && (end == text.size() || !text.at(end).isLetterOrNumber())) {
                out += to;
                at = end;
                swapped = true;
                break;
            }
        }
        if (!swapped)
            out += text.at(at++);
    }
    return out;
}

void ConverterOutputScanner::feed(QByteArrayView bytes)
{
    keepLastChunk(bytes);
    qsizetype begin = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        m_line.append(bytes.sliced(begin, std::min(i - begin, MaxLineBytes - m_line.size())));
        takeLine();
        begin = i + 1;
    }
    const qsizetype room = MaxLineBytes - m_line.size();
    m_line.append(bytes.sliced(begin, std::min(bytes.size() - begin, room)));
}

void ConverterOutputScanner::finish()
{
    takeLine();
}

void ConverterOutputScanner::keepLastChunk(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // The boundary moves only when the new bytes cross it.
    const qint64 before = m_sinceTaken;
    m_sinceTaken += bytes.size();
    const qint64 lastStart = ((m_sinceTaken - 1) / PipeChunkBytes) * PipeChunkBytes;
    if (lastStart >= before)
        m_lastChunk = bytes.sliced(lastStart - before).toByteArray();
    else
        m_lastChunk += bytes;
}

QString ConverterOutputScanner::takePipeText()
{
    if (m_sinceTaken == 0)
        return {};
    QByteArray last = std::exchange(m_lastChunk, QByteArray());
    m_sinceTaken = 0;
    const qsizetype zero = last.indexOf('\0');
    if (zero >= 0)
        last.truncate(zero);
    return QString::fromLocal8Bit(last);
}

void ConverterOutputScanner::takeLine()
{
    const QString text = QString::fromUtf8(m_line);
    m_line.clear();
    QStringView line = QStringView(text);
    while (!line.isEmpty() && line.back().unicode() <= 32)
        line.chop(1);
    if (line.isEmpty())
        return;
    if (line.front() == u' ' || line.front() == u'\t') {
        // Stream listings, the banner's build lines, repeats.
        const QStringView item = line.trimmed();
        if (m_repeated != Damage::None && item.startsWith(u"Last message repeated ")) {
            // On a terminal ffmpeg rewrites this line as the count grows, so
            // each says the repeats so far.
            bool ok = false;
            const qint64 repeats = valueAfter(item, u"repeated").toLongLong(&ok);
            if (ok && repeats > 0)
                damageCount(m_repeated) = m_repeatBase + 1 + repeats;
            return;
        }
        if (m_section == Section::FirstInput && !m_durationSeen && item.startsWith(u"Duration:")) {
            m_durationSeen = true;
            QStringView value = valueAfter(item, u"Duration:");
            if (value.endsWith(u','))
                value.chop(1);
            m_duration = parseClockTime(value);
        }
        return;
    }
    if (startsWithAny(line, {u"Error writing trailer of ", u"Error closing file ", u"av_interleaved_write_frame(): "})) {
        m_writeError = true;
        // The system's words come last: "...: No space left on device".
        if (const qsizetype colon = line.lastIndexOf(u": "); colon >= 0 && m_writeErrorReason.isEmpty())
            m_writeErrorReason = withShownNames(line.sliced(colon + 2).trimmed());
    }
    // Damage counted with its repeats: a packet not decoded, a page whose
    // checksum fails (the Ogg reader skips it).
    m_repeated = Damage::None;
    if (line.startsWith(u"Error while decoding stream #0:"))
        m_repeated = Damage::Packet;
    const bool fromAstats = line.startsWith(u"[Parsed_astats_");
    line = withoutSpeakers(line);
    if (fromAstats && line.startsWith(u"Peak level dB:")) {
        bool ok = false;
        const double peak = line.sliced(14).trimmed().toDouble(&ok);
        if (ok && std::isfinite(peak))
            m_peakLevel = peak;
        return;
    }
    if (fromAstats)
        return;
    if (line == u"CRC mismatch!")
        m_repeated = Damage::Page;
    if (m_repeated != Damage::None)
        m_repeatBase = damageCount(m_repeated)++;
    if (startsWithAny(line, {u"DRM protected stream detected", u"Ext DRM protected stream detected"}))
        m_protectionSeen = true;
    if (line.startsWith(u"Input #")) {
        m_section = line.startsWith(u"Input #0,") ? Section::FirstInput : Section::Other;
        return;
    }
    if (line.startsWith(u"Output #")) {
        m_section = Section::Other;
        return;
    }
    if (line.startsWith(u"size=") || line.startsWith(u"frame=")) {
        m_outputBytes = kibibytes(valueAfter(line, u"size="));
        m_reachedTime = parseClockTime(valueAfter(line, u"time="));
        return;
    }
    if (line.startsWith(u"video:") && line.contains(u" audio:")) {
        m_finalAudioBytes = kibibytes(valueAfter(line, u" audio:"));
        return;
    }
    if (line.startsWith(u"Estimating duration from bitrate") && !m_durationSeen)
        m_durationEstimated = true;
    if (isChatter(line) || (isConsequence(line) && !m_lastError.isEmpty()))
        return;
    for (const QString &name : m_names) {
        if (!name.isEmpty() && line.startsWith(name) && line.sliced(name.size()).startsWith(u": ")) {
            line = line.sliced(name.size() + 2);
            break;
        }
    }
    m_lastError = withShownNames(line.trimmed());
}

qint64 &ConverterOutputScanner::damageCount(Damage kind)
{
    return kind == Damage::Page ? m_badPages : m_decodeErrors;
}

QString damagedAudioWarning(qint64 packets, qint64 badPages)
{
    QStringList what;
    if (packets > 0)
        what << QStringLiteral("ffmpeg could not decode %1 packet%2")
                    .arg(packets)
                    .arg(packets == 1 ? QString() : QStringLiteral("s"));
    // ffmpeg says it each time it reads such a page, and it may read one
    // more than once: the count is of its reports.
    if (badPages == 1)
        what << QStringLiteral("ffmpeg skipped an Ogg page whose checksum failed");
    else if (badPages > 1)
        what << QStringLiteral("ffmpeg reported %1 Ogg page checksum failures and skipped those pages").arg(badPages);
    if (what.isEmpty())
        return {};
    return QStringLiteral("the audio is damaged in places: ") + what.join(QStringLiteral("; "));
}

std::optional<double> parseClockTime(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    if (negative)
        text = text.sliced(1);
    const auto parts = text.split(u':');
    if (parts.size() != 3)
        return std::nullopt;
    const auto digitsOnly = [](QStringView part, bool fraction) {
        qsizetype dots = 0;
        for (const QChar c : part) {
            if (c == u'.' && fraction)
                ++dots;
            else if (c < u'0' || c > u'9')
                return false;
        }
        return !part.isEmpty() && dots <= 1 && !part.startsWith(u'.') && !part.endsWith(u'.');
    };
    if (!digitsOnly(parts[0], false) || !digitsOnly(parts[1], false) || !digitsOnly(parts[2], true))
        return std::nullopt;
    const double seconds = parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
    return negative ? -seconds : seconds;
}

std::optional<qint64> secondsLeft(double elapsedSeconds, double fractionDone)
{
    if (!(elapsedSeconds >= 3) || !(fractionDone >= 0.01))
        return std::nullopt;
    if (fractionDone >= 1)
        return 0;
    return qRound64(elapsedSeconds * (1 - fractionDone) / fractionDone);
}

QString clockText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}
