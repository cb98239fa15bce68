/*
 * Builds, formats and reads back the record that ties an output to the input it was made from.
 * ofInput takes the input's state from disk, and text and parse turn a record into fixed-width
 * text and back, so their layouts must change together. matchOutput tells the container from the
 * first bytes, lets the ASF or Ogg reader look for the text through a forward-only source, and
 * compares what was parsed with the input. A read or parse that fails along the way ends as "no
 * record", so such a file counts as not ours.
 */
#include "completionrecord.h"

#include "container.h"
#include "pathrules.h"
#include "walkers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// FNV-1a over the file name's UTF-8: the same name gives the same key on
// every run and platform.
std::uint64_t nameKeyOf(const QString &path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : fileNamePart(path).toUtf8()) {
        // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which
        // would change the key between platforms.
        hash ^= std::uint8_t(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// An open output read front to back; passing over bytes seeks.
class SeekingSource final : public TagSource
{
public:
    explicit SeekingSource(QFile &file) : m_file(file) {}
    std::size_t read(char *data, std::size_t size) override
    {
        const qint64 n = m_file.read(data, qint64(size));
        // End of file and a read error (-1) both come back as 0.
        return n > 0 ? std::size_t(n) : 0;
    }
    bool skip(std::uint64_t size) override
    {
        const qint64 to = m_file.pos() + qint64(size);
        // The size test turns away values that became negative in the cast to qint64 and would
        // seek backwards; the second test is needed because seeking a file past its end can
        // succeed.
        return size <= std::uint64_t(m_file.size()) && to <= m_file.size() && m_file.seek(to);
    }

private:
    QFile &m_file;
};

const QByteArray kPrefix("tonkari/1 name=");

QByteArray utf16le(const QByteArray &latin1)
{
    QByteArray out;
    for (const char c : latin1) {
        out.append(c);
        out.append('\0');
    }
    return out;
}

// The record in text, whose first kCompletionRecordSize characters are
// searched for after key (an Ogg comment's "NAME=", or nothing).
std::optional<CompletionRecord> findRecord(const QByteArray &text, const QByteArray &key)
{
    const qsizetype at = text.indexOf(key + kPrefix);
    if (at < 0)
        return std::nullopt;
    // Starts after the key, at the prefix itself. Text that breaks off early gives fewer than 97
    // characters, which parse refuses.
    return CompletionRecord::parse(text.mid(at + key.size(), kCompletionRecordSize));
}

std::optional<CompletionRecord> asfRecord(QFile &file)
{
    SeekingSource source(file);
    asf::Header header;
    if (asf::readHeader(source, header) != WalkStep::Found)
        return std::nullopt;
    // An ASF header object opens with 30 bytes of its own (GUID 16, size 8, count 4, reserved 2);
    // the rest is the objects to walk.
    asf::ObjectWalker walker(header.size - 30);
    for (;;) {
        asf::ObjectHead head;
        if (walker.next(source, head) != WalkStep::Found)
            return std::nullopt;
        if (head.id != asf::kExtendedContentDescription) {
            if (!source.skip(head.bodySize))
                return std::nullopt;
            continue;
        }
        // The record is the first attribute: count, name length, name
        // with its zero, type, value length, then the value.
        const qsizetype want = qsizetype(std::min<std::uint64_t>(head.bodySize, 2 + 2 + 30 + 2 + 2 + 2 * kCompletionRecordSize + 2));
        QByteArray body(want, Qt::Uninitialized);
        if (!source.readExactly(body.data(), std::size_t(want)))
            return std::nullopt;
        const qsizetype at = body.indexOf(utf16le(kPrefix));
        if (at < 0)
            return std::nullopt;
        const QByteArray value = body.mid(at, 2 * kCompletionRecordSize);
        QByteArray text;
        // Back from UTF-16LE to one byte per character. A unit with a non-zero high byte becomes
        // '?', which fits neither a label nor a hex field, so parse rejects it.
        for (qsizetype i = 0; i + 1 < value.size(); i += 2)
            text.append(value.at(i + 1) == 0 ? value.at(i) : '?');
        return CompletionRecord::parse(text);
    }
}

std::optional<CompletionRecord> oggRecord(QFile &file)
{
    SeekingSource source(file);
    ogg::PageHead page;
    if (ogg::nextPage(source, page) != WalkStep::Found || !source.skip(page.bodySize))
        return std::nullopt;
    // The search follows this one stream; a page with another serial ends it.
    const std::uint32_t serial = page.serial;
    // The comments follow the first page: fields before pictures, so the
    // record is met long before the search's bound in any usual file.
    const QByteArray key = QByteArray(kRecordOggName) + '=';
    QByteArray bodies;
    // Checked before a page is added, so the last page may carry the buffer past the bound.
    while (bodies.size() < kRecordSearchBytes) {
        if (ogg::nextPage(source, page) != WalkStep::Found || page.serial != serial)
            return std::nullopt;
        const qsizetype before = bodies.size();
        bodies.resize(before + qsizetype(page.bodySize));
        if (!source.readExactly(bodies.data() + before, std::size_t(page.bodySize)))
            return std::nullopt;
        // Searched again from the start after each page: the bodies are joined without their page
        // heads, so a record split over two pages is refused as too short at first and found whole
        // once the next body is in.
        if (auto record = findRecord(bodies, key))
            return record;
    }
    return std::nullopt;
}

} // namespace

std::optional<CompletionRecord> CompletionRecord::ofInput(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    CompletionRecord record;
    record.nameKey = nameKeyOf(path);
    record.inputSize = info.size();
    record.inputModified = info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    return record;
}

QByteArray CompletionRecord::text() const
{
    char buffer[kCompletionRecordSize + 1];
    // Each %016llx gives exactly 16 digits for a 64-bit value, so the length stays 97 whatever the
    // numbers are. Negative values go out as two's complement: a time of -1 ms is written as
    // ffffffffffffffff.
    std::snprintf(buffer, sizeof buffer, "tonkari/1 name=%016llx size=%016llx mtime=%016llx out=%016llx",
                  static_cast<unsigned long long>(nameKey), static_cast<unsigned long long>(inputSize),
                  static_cast<unsigned long long>(inputModified), static_cast<unsigned long long>(outputSize));
    // The explicit length leaves out the terminating zero.
    return QByteArray(buffer, kCompletionRecordSize);
}

std::optional<CompletionRecord> CompletionRecord::parse(const QByteArray &text)
{
    if (text.size() != kCompletionRecordSize || !text.startsWith(kPrefix))
        return std::nullopt;
    const auto field = [&text](qsizetype at, const char *label, std::uint64_t &value) {
        const qsizetype labelSize = qsizetype(qstrlen(label));
        if (text.mid(at, labelSize) != QByteArray(label, labelSize))
            return false;
        bool ok = false;
        value = text.mid(at + labelSize, 16).toULongLong(&ok, 16);
        return ok;
    };
    std::uint64_t name, size, modified, out;
    // Each offset is the previous one plus label and 16 digits: 0+15+16=31, 31+6+16=53,
    // 53+7+16=76, and 76+5+16=97 is the whole text.
    if (!field(0, "tonkari/1 name=", name) || !field(31, " size=", size) || !field(53, " mtime=", modified)
        || !field(76, " out=", out))
        return std::nullopt;
    return CompletionRecord{name, std::int64_t(size), std::int64_t(modified), std::int64_t(out)};
}


QByteArray outputSettingsText(bool wmaToOgg, const OutputQuality &)
{
    return wmaToOgg ? QByteArray("ogg") : QByteArray("wma");
}

std::optional<CompletionRecord> CompletionRecord::ofInput(const QString &path, const QByteArray &)
{
    return ofInput(path);
}

RecordMatch matchOutput(QFile &file, const CompletionRecord &input)
{
    std::optional<CompletionRecord> record;
    // The file must be open and at its beginning: the container is judged from the current
    // position, and peeking leaves it there for the reader that follows.
    switch (containerOf(file)) {
    case Container::Asf:
        record = asfRecord(file);
        break;
    case Container::Ogg:
        record = oggRecord(file);
        break;
    case Container::Other:
        break;
    }
    if (!record)
        return RecordMatch::NotOurs;
    if (!record->sameInputName(input))
        return RecordMatch::OtherInput;
    // The size on disk is compared with the one in the record, as input carries 0 there. An output
    // recorded as 5000 bytes but now 4000 long is therefore SameInputChanged, even if the input is
    // untouched.
    if (record->sameInputState(input) && record->outputSize == file.size())
        return RecordMatch::UpToDate;
    return RecordMatch::SameInputChanged;
}
