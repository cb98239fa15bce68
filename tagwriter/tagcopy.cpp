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

bool writeTagSet(TagSet tags, QFile &converted, QFile &tagged, QStringList *cuts, QString *reason,
                 const CompletionRecord *record, const std::atomic<bool> *stop)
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
        if (reason)
            *reason = failure.reason;
        return false;
    }
    if (cuts)
        *cuts = noted;
    return true;
}

bool rewriteWithTags(TagSet tags, const QString &path, QStringList *cuts, QString *reason,
                     const CompletionRecord *record)
{
    QString why;
    const auto failed = [reason, &why] {
        if (reason)
            *reason = why;
        return false;
    };
    QFile converted(path);
    if (!converted.open(QIODevice::ReadOnly)) {
        why = converted.errorString();
        return failed();
    }
    QTemporaryFile tagged(path + QStringLiteral(".XXXXXX"));
    if (!tagged.open()) {
        why = tagged.errorString();
        return failed();
    }
    if (!writeTagSet(std::move(tags), converted, tagged, cuts, &why, record))
        return failed();
    converted.close();
    tagged.close();
    // Windows renames over no file.
    if (!QFile::remove(path) || !tagged.rename(path)) {
        why = tagged.errorString();
        return failed();
    }
    tagged.setAutoRemove(false);
    return true;
}
