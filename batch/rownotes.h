#pragma once

#include "rowresult.h"

#include <QString>
#include <QStringList>

// What a converted row's user should know about its output, one sentence a
// line, in the words both front ends give it: the command line prints each
// after "tonkari: ", the window shows them on the row. name is the input as
// the front end names it (the whole path on the command line). Empty for a
// row with nothing to say, and for a row that did not convert.
inline QStringList rowNotes(const RowResult &result, const QString &name)
{
    QStringList notes;
    if (!result.converted())
        return notes;
    if (!result.tagsCopied)
        notes << QStringLiteral("Tags not copied: %1: %2").arg(name, result.tagsReason);
    for (const QString &names : result.tagsNotCopied)
        notes << QStringLiteral("Tags not copied: %1: %2").arg(name, names);
    for (const QString &cut : result.tagsCut)
        notes << QStringLiteral("Tags cut: %1: %2").arg(name, cut);
    for (const QString &warning : result.warnings)
        notes << QStringLiteral("%1: %2").arg(name, warning);
    return notes;
}

// Why a row did not convert, in the words both front ends give it: the
// command line prints it below the row's "Can't convert" line (or once, for
// a reason that holds for every row), the window in the row's box and on
// the row. Empty for a row that did not fail, and for a failure without a
// known reason.
inline QString failureReason(const RowResult &result)
{
    switch (result.outcome) {
    case RowResult::Outcome::Failed:
        return result.outputRefused ? QStringLiteral("Cannot write to %1: %2").arg(result.outputFolder, result.reason)
                                    : result.reason;
    case RowResult::Outcome::CouldNotStart:
        return QStringLiteral("Cannot start the converter: %1").arg(result.reason);
    case RowResult::Outcome::Converted:
    case RowResult::Outcome::Stopped:
    case RowResult::Outcome::UpToDate:
        break;
    }
    return QString();
}
