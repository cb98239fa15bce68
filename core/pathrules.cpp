#include "pathrules.h"

bool isSeparator(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'\\' || c == u'/';
#else
    return c == u'/';
#endif
}

namespace {

bool endsFolderPart(QChar c)
{
#ifdef Q_OS_WIN
    return isSeparator(c) || c == u':';
#else
    return isSeparator(c);
#endif
}

bool isRoot(const QString &folder)
{
#ifdef Q_OS_WIN
    if (folder.size() == 3 && folder.at(1) == u':')
        return true;
#endif
    return folder.size() == 1;
}

} // namespace

QString fileNamePart(const QString &path)
{
    for (qsizetype i = path.size(); i > 0; --i) {
        if (endsFolderPart(path.at(i - 1)))
            return path.mid(i);
    }
    return path;
}

QString folderPart(const QString &path)
{
    QString folder = path.chopped(fileNamePart(path).size());
    if (!isRoot(folder) && !folder.isEmpty() && isSeparator(folder.back()))
        folder.chop(1);
    return folder;
}
