#include "tagcopy.h"

#include "asfwriter.h"
#include "completionrecord.h"
#include "container.h"
#include "fileidentity.h"
#include "oggwriter.h"
#include "writesteps.h"

#include <QFile>
#include <QTemporaryFile>

#include <optional>
#include <utility>

using namespace tagwrite;

Result<QStringList> writeTagSet(TagSet tags, QFile &converted, QFile &tagged, const CompletionRecord *record,
                                const std::atomic<bool> *stop)
{
    const StopScope stopScope(stop);
    std::optional<CompletionRecord> completed;
    if (record)
        completed = *record;
    QStringList noted;
    try {
        checkStop();
        const Container container = containerOf(converted);
        if (container == Container::Other) {
            // Nothing to carry, and no tags to hold a record either: the
            // output goes across as it is.
            if (!tags.empty())
                fail(QStringLiteral("the output is neither WMA nor Ogg"));
            copyRest(converted, tagged);
        } else if (container == Container::Asf) {
            writeAsf(tags, completed ? &*completed : nullptr, converted, tagged, noted);
        } else {
            writeOgg(tags, completed ? &*completed : nullptr, converted, tagged, noted);
        }
        checkStop();
        // Whatever a full disk or a failing device refused shows here at
        // the latest, with the system's own words.
        if (!tagged.flush())
            fail(tagged.errorString());
        if (const Result<void> synced = syncToDisk(tagged.handle()); !synced)
            fail(synced.reason());
    } catch (const WriteFailure &failure) {
        return Failure{failure.reason};
    }
    return noted;
}

Result<QStringList> rewriteWithTags(TagSet tags, const QString &path, const CompletionRecord *record)
{
    QFile converted(path);
    if (!converted.open(QIODevice::ReadOnly))
        return Failure{converted.errorString()};
    QTemporaryFile tagged(path + QStringLiteral(".XXXXXX"));
    if (!tagged.open())
        return Failure{tagged.errorString()};
    Result<QStringList> written = writeTagSet(std::move(tags), converted, tagged, record);
    if (!written)
        return written;
    converted.close();
    tagged.close();
    // Windows renames over no file.
    if (!QFile::remove(path) || !tagged.rename(path))
        return Failure{tagged.errorString()};
    tagged.setAutoRemove(false);
    return written;
}
