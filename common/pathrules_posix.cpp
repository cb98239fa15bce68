#include "pathrules.h"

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
