#include "pathrules.h"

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

QString pathBelow(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return isSeparator(folder.back()) ? folder + name : folder + u'/' + name;
}
