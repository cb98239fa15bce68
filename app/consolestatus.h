#pragma once

#include <QString>
#include <QStringView>

// The columns text takes on a terminal: two for a wide character (CJK,
// Hangul, full-width forms, most emoji), none for a combining mark or a
// zero-width character, one for any other.
int displayColumns(QStringView text);

// text cut to at most width columns (see displayColumns), its end replaced
// by "..." when cut; a character is never split from its combining marks.
QString fitToWidth(const QString &text, int width);
