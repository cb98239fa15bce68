#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The window's pictures, drawn here rather than loaded, so nothing but code
// is needed to build them. devicePixelRatio lets them stay sharp on scaled
// screens; the logical sizes are fixed.

// A 128 x 128 document with a music note and a band carrying label.
QPixmap documentPicture(const QString &label, const QColor &accent, qreal devicePixelRatio = 1.0);

// A 29 x 30 green arrow pointing left or right.
QPixmap arrowPicture(bool pointsLeft, qreal devicePixelRatio = 1.0);

// The program's icon: a note with two arrows on a blue tile. The same
// picture as packaging/tonkari.svg.
QIcon applicationIcon();
