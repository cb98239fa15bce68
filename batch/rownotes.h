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
