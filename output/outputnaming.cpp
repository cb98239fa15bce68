#include "outputnaming.h"

#include <QDir>
#include <QFileInfo>

QString changeFileExt(const QString &path, const QString &newExt)
{
    const qsizetype nameStart = path.size() - fileNamePart(path).size();
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot >= nameStart)
        return path.left(dot) + newExt;
    return path + newExt;
}

QString targetExtension(bool wmaToOgg)
{
    return wmaToOgg ? QStringLiteral(".ogg") : QStringLiteral(".wma");
}

QString MakeOutputFileName(const QString &inputPath, const QString &folder, bool wmaToOgg,
                           const std::function<bool(const QString &)> &isFree)
{
    const auto free = isFree ? isFree : [](const QString &path) { return !QFileInfo(path).isFile(); };
    return MakeOutputFileName(inputPath, folder, wmaToOgg, [&free](const QString &path) {
        return free(path) ? NameTry::Accepted : NameTry::Taken;
    });
}

QString MakeOutputFileName(const QString &inputPath, const QString &folder, bool wmaToOgg,
                           const std::function<NameTry(const QString &)> &tryName, int maxSuffix)
{
    const QString ext = targetExtension(wmaToOgg);
    QString base = folder;
    if (base.isEmpty() || !isSeparator(base.back()))
        base += QDir::separator();
    base += fileNamePart(inputPath);

    for (int i = 0; i <= maxSuffix; ++i) {
        const QString candidate =
            changeFileExt(base, i == 0 ? ext : QLatin1Char('-') + QString::number(i) + ext);
        switch (tryName(candidate)) {
        case NameTry::Accepted:
            return candidate;
        case NameTry::Refused:
            return {};
        case NameTry::Taken:
            break;
        }
    }
    return {};
}
