// libFuzzer target: the completion record's reader over arbitrary output
// bytes, as update mode reads whatever stands at an output name. Besides the
// sanitizers' findings it checks the reader's promises: it reads no more than
// its bound of bytes, whatever the file; a record found in a WMA stands in
// the file as its attribute's UTF-16 text, read back the same; the audio part
// it measures lies within the file; and the judgement of what it found is
// the same every time and never "up to date" for an input the record does
// not name.
// Built with -DTONKARI_FUZZ=ON by clang; scripts/fuzz.sh builds and runs it.
#include "completionrecord.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A broken promise: which one, then the finding.
void check(bool holds, int line = __builtin_LINE())
{
    if (!holds) {
        std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
        std::abort();
    }
}

// Bytes as an open file that counts every byte handed out; unbuffered, so
// what is counted is what the reader asked for.
class CountingDevice final : public QIODevice
{
public:
    explicit CountingDevice(const QByteArray &bytes) : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    bool isSequential() const override { return false; }
    std::uint64_t handedOut = 0;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_bytes.size() - pos());
        if (n <= 0)
            return 0;
        std::copy_n(m_bytes.constData() + pos(), n, data);
        handedOut += std::uint64_t(n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

QByteArray utf16(const QByteArray &latin1)
{
    QByteArray out;
    for (const char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    CountingDevice file(bytes);
    check(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const std::optional<FoundRecord> found = readCompletionRecord(file);
    // The container's first bytes are looked at once more than the walk
    // reads them.
    check(file.handedOut <= kRecordSearchBytes + 16);

    // The same bytes are judged the same way every time.
    CountingDevice again(bytes);
    check(again.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const std::optional<FoundRecord> second = readCompletionRecord(again);
    check(found.has_value() == second.has_value());
    if (!found)
        return 0;
    check(found->record.text() == second->record.text() && found->audioSize == second->audioSize);
    check(found->fileSize == std::uint64_t(size));
    check(!found->audioSize || *found->audioSize <= found->fileSize);
    if (found->record.version == 2) {
        const QByteArray text = found->record.text();
        check(CompletionRecord::parse(text)->text() == text);
        // A WMA's attribute value stands in one piece (an Ogg comment may
        // be spread over pages, so it is not looked for there).
        if (!bytes.startsWith("OggS"))
            check(bytes.contains(utf16(text)));
    }

    // An input the record names as it is, with the record's settings: up
    // to date exactly when the audio part is whole; another input's name
    // never is.
    CompletionRecord input = found->record;
    input.version = 2;
    const RecordMatch same = matchRecord(found, input);
    const bool whole = found->record.version == 1 ? std::uint64_t(found->record.audioSize) == found->fileSize
                                                  : found->audioSize == std::uint64_t(found->record.audioSize);
    check((same == RecordMatch::UpToDate) == whole);
    check(same != RecordMatch::NotOurs);
    input.nameKey = ~input.nameKey;
    check(matchRecord(found, input) != RecordMatch::UpToDate);
    check(matchRecord(std::nullopt, input) == RecordMatch::NotOurs);
    return 0;
}
