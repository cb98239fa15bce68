#include "pathrules.h"

#include <QFile>

bool isSeparator(QChar c)
{
    return c == u'/';
}

bool endsFolderPart(QChar c)
{
    return isSeparator(c);
}

bool isRoot(const QString &folder)
{
    return folder.size() == 1;
}

bool fitsNameLimit(const QString &name)
{
    return QFile::encodeName(name).size() <= 255;
}
