#include "pathrules.h"

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

bool endsFolderPart(QChar c)
{
    return isSeparator(c) || c == u':';
}

bool isRoot(const QString &folder)
{
    return (folder.size() == 3 && folder.at(1) == u':') || folder.size() == 1;
}

bool fitsNameLimit(const QString &name)
{
    return name.size() <= 255;
}
