// libFuzzer target: the tag writer over arbitrary output bytes. The output
// is ffmpeg's, but the writer trusts its bytes no more than the reader trusts
// an input's: whatever they are, writing tags into them must not crash, and
// a write that fails must leave the output byte for byte as it was and no
// file of its own beside it. One that succeeds leaves the output alone in its
// folder, still of its container, and when the reader could read it before
// it still can, and finds the tags written where it found tags before.
// Built with -DTONKARI_FUZZ=ON by clang; scripts/fuzz.sh builds and runs it.
#include "tagcopy.h"
#include "tagread.h"
#include "walkers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// A broken promise: which one, then the finding.
void check(bool holds, int line = __builtin_LINE())
{
    if (!holds) {
        std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
        std::abort();
    }
}

// Tags of every kind the writer places apart: first values and further ones,
// numbers, a value past ASCII, and a picture.
TagSet tagsFor(TagFamily input)
{
    TagSet tags;
    tags.family = input;
    tags.fields = {
        {"ALBUM", {"Album"}},
        {"ARTIST", {"Artist", "Second artist"}},
        {"DATE", {"2004"}},
        {"GENRE", {"Rock", "Pop", "Jazz"}},
        {"TITLE", {"Title \xE2\x9C\x93"}},
        {"TRACKNUMBER", {"3"}},
    };
    tags.pictures = {{3, "image/png", "Cover", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, 'p')}};
    return tags;
}

bool startsWith(const QByteArray &bytes, std::string_view head)
{
    return bytes.startsWith(QByteArrayView(head.data(), qsizetype(head.size())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    check(folder.isValid());
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::string_view asfHead = asf::bytes(asf::kHeader);
    const bool isAsf = startsWith(bytes, asfHead);
    // What the writer is given: the tags of an input of the other family,
    // as in a conversion.
    const TagSet tags = tagsFor(isAsf ? TagFamily::Ogg : TagFamily::Asf);

    const QString path = folder.filePath(isAsf ? QStringLiteral("out.wma") : QStringLiteral("out.ogg"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    const Result<QStringList> written = rewriteWithTags(tags, path);

    QFile file(path);
    check(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    if (written) {
        check(startsWith(after, isAsf ? asfHead : std::string_view("OggS")));
        // The tags are small: nothing of them is cut.
        check(written->isEmpty());
        MemoryTagSource input(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const TagReadResult before = readTagSet(input);
        if (before.reason.empty()) {
            MemoryTagSource written(std::string_view(after.constData(), std::size_t(after.size())));
            const TagReadResult reread = readTagSet(written);
            check(reread.reason.empty());
            // Where the reader found tags before (a stream it knows), it
            // finds the new ones in their place.
            if (!before.tags.empty()) {
                if (reread.tags.fields != tags.fields)
                    for (const TagField &field : reread.tags.fields)
                        for (const std::string &value : field.values)
                            std::fprintf(stderr, "read back: %s = %s\n", field.name.c_str(), value.c_str());
                check(reread.tags.fields == tags.fields && reread.tags.pictures == tags.pictures);
            }
        }
    } else {
        check(!written.reason().isEmpty() && after == bytes);
    }
    check(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
          QStringList{QFileInfo(path).fileName()});
    check(QFile::remove(path));
    return 0;
}
