#include "inputlength.h"

#include "container.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <map>

namespace {

// Little-endian unsigned integers of data at offset; data must hold them.
quint64 le64(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint64>(data.constData() + offset);
}
quint32 le32(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}
quint16 le16(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}


// The header object's children are read from at most this much of the file.
constexpr qint64 kAsfHeaderReadLimit = 1024 * 1024;

std::optional<double> asfLength(QIODevice &input)
{
    const QByteArray header = input.read(30);
    if (header.size() < 30 || !header.startsWith(asfHeaderGuid()))
        return std::nullopt;
    const quint64 headerSize = le64(header, 16);
    const quint32 objects = le32(header, 24);
    qint64 offset = 30;
    for (quint32 i = 0; i < objects && offset + 24 <= qint64(qMin<quint64>(headerSize, kAsfHeaderReadLimit)); ++i) {
        if (!input.seek(offset))
            return std::nullopt;
        const QByteArray object = input.read(24);
        if (object.size() < 24)
            return std::nullopt;
        const quint64 size = le64(object, 16);
        if (size < 24 || size > headerSize)
            return std::nullopt;
        if (object.startsWith(asfFilePropertiesGuid())) {
            // file id 16, file size 8, creation date 8, packets 8, play
            // duration 8, send duration 8, preroll 8, flags 4.
            const QByteArray data = input.read(80);
            if (data.size() < 80)
                return std::nullopt;
            const quint64 playDuration = le64(data, 40);
            const quint64 preroll = le64(data, 56);
            const quint32 flags = le32(data, 64);
            if (flags & 1u)
                return std::nullopt;
            const double seconds = double(playDuration) / 1e7 - double(preroll) / 1e3;
            return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
        }
        offset += qint64(size);
    }
    return std::nullopt;
}

// An audio stream of an Ogg link, known from its first packet.
struct OggStream {
    double rate = 0;       // granule positions per second
    double skip = 0;       // granules before the first sample (Opus pre-skip)
    qint64 lastGranule = -1;
};

// The codec of a logical stream from the start of its first packet; false
// when it is no audio codec known here.
bool identify(const QByteArray &packet, OggStream &stream)
{
    if (packet.size() >= 16 && packet.startsWith("\x01vorbis")) {
        stream.rate = le32(packet, 12);
    } else if (packet.size() >= 16 && packet.startsWith("OpusHead")) {
        stream.rate = 48000;
        stream.skip = le16(packet, 10);
    } else if (packet.size() >= 48 && packet.startsWith("Speex   ")) {
        stream.rate = le32(packet, 36);
    } else if (packet.size() >= 30 && packet.startsWith("\x7F" "FLAC") && packet.mid(9, 4) == "fLaC") {
        // STREAMINFO after its 4-byte block header: the rate is the first 20
        // bits after 10 bytes of block and frame sizes.
        const auto byte = [&packet](int i) { return quint32(quint8(packet.at(i))); };
        stream.rate = (byte(27) << 12) | (byte(28) << 4) | (byte(29) >> 4);
    } else {
        return false;
    }
    return stream.rate > 0;
}

double linkLength(const std::map<quint32, OggStream> &streams)
{
    double longest = 0;
    for (const auto &[serial, stream] : streams) {
        if (stream.lastGranule >= 0)
            longest = qMax(longest, (double(stream.lastGranule) - stream.skip) / stream.rate);
    }
    return longest;
}

std::optional<double> oggLength(QIODevice &input)
{
    double total = 0;
    bool any = false;
    std::map<quint32, OggStream> link;
    std::map<quint32, bool> others; // serials of the link that are not audio
    bool linkHasData = false;
    qint64 offset = 0;
    for (;;) {
        if (!input.seek(offset))
            break;
        const QByteArray head = input.read(27);
        if (head.size() < 27 || !head.startsWith("OggS") || head.at(4) != 0)
            break;
        const quint8 type = quint8(head.at(5));
        const qint64 granule = qint64(le64(head, 6));
        const quint32 serial = le32(head, 14);
        const int segments = quint8(head.at(26));
        const QByteArray table = input.read(segments);
        if (table.size() < segments)
            break;
        qint64 payload = 0;
        for (char lacing : table)
            payload += quint8(lacing);
        const bool beginsStream = type & 0x02;
        if (beginsStream) {
            // A stream that begins after others have carried data opens the
            // next link of a chain.
            if (linkHasData) {
                total += linkLength(link);
                link.clear();
                others.clear();
                linkHasData = false;
            }
            OggStream stream;
            if (identify(input.read(qMin<qint64>(payload, 64)), stream))
                link[serial] = stream;
            else
                others[serial] = true;
        } else {
            linkHasData = true;
        }
        if (auto it = link.find(serial); it != link.end() && granule >= 0) {
            it->second.lastGranule = granule;
            any = true;
        }
        offset += 27 + segments + payload;
    }
    total += linkLength(link);
    return any ? std::optional<double>(total) : std::nullopt;
}

} // namespace

std::optional<double> declaredLength(QIODevice &input)
{
    if (!input.seek(0))
        return std::nullopt;
    switch (containerOf(input)) {
    case Container::Asf:
        return asfLength(input);
    case Container::Ogg:
        return oggLength(input);
    case Container::Other:
        break;
    }
    return std::nullopt;
}
