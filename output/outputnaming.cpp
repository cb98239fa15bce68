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

namespace {

// stem + tail, the stem cut from its end (whole characters) until the name
// fits the file system's limit; the tail (number and extension) is kept.
QString fittedName(const QString &stem, const QString &tail)
{
    QString name = stem + tail;
    qsizetype keep = stem.size();
    while (keep > 0 && !fitsNameLimit(name)) {
        --keep;
        if (keep > 0 && stem.at(keep).isLowSurrogate() && stem.at(keep - 1).isHighSurrogate())
            --keep;
        name = stem.left(keep) + tail;
    }
    return name;
}

} // namespace

QString nameForRefusingFileSystem(const QString &name)
{
    QString mapped;
    mapped.reserve(name.size() + 4);
    for (const QChar c : name) {
        switch (c.unicode()) {
        case u':':
            // "Live: Wembley" -> "Live - Wembley"; "A : B" -> "A - B".
            mapped += mapped.endsWith(u' ') ? QStringLiteral("-") : QStringLiteral(" -");
            break;
        case u'?':
            break;
        case u'"':
            mapped += u'\'';
            break;
        case u'<':
            mapped += u'(';
            break;
        case u'>':
            mapped += u')';
            break;
        case u'*':
        case u'|':
        case u'\\':
        case u'/':
            mapped += u'-';
            break;
        default:
            mapped += c.unicode() < 0x20 ? QChar(u'_') : c;
        }
    }
    while (mapped.endsWith(u'.') || mapped.endsWith(u' '))
        mapped.chop(1);
    return mapped.isEmpty() ? QStringLiteral("_") : mapped;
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
    // The input's name without its extension: what is shortened, from its
    // end, when a name made from it would pass the file system's limit.
    const QString stem = changeFileExt(fileNamePart(inputPath), QString());
    const auto tryInFolder = [&](const QString &candidate) { return tryName(outputPath(folder, candidate)); };
    const QString name = freeOutputName(stem, targetExtension(wmaToOgg), tryInFolder, maxSuffix);
    return name.isEmpty() ? QString() : outputPath(folder, name);
}

QString freeOutputName(const QString &stem, const QString &extension,
                       const std::function<NameTry(const QString &)> &tryName, int maxSuffix)
{
    for (int i = 0; i <= maxSuffix; ++i) {
        const QString tail = i == 0 ? extension : QLatin1Char('-') + QString::number(i) + extension;
        const QString candidate = fittedName(stem, tail);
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

QString outputPath(const QString &folder, const QString &name)
{
    if (!folder.isEmpty() && isSeparator(folder.back()))
        return folder + name;
    return folder + QDir::separator() + name;
}
