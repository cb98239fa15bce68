#include "converterarguments.h"

QStringList converterArguments(const QString &inputPath, const QString &outputPath, bool wmaToOgg)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-f"),
                     wmaToOgg ? QStringLiteral("asf") : QStringLiteral("ogg"), QStringLiteral("-i"),
                     QStringLiteral("file:") + inputPath};
    if (!wmaToOgg)
        args << QStringLiteral("-map_metadata") << QStringLiteral("0:s:a:0");
    args << QStringLiteral("file:") + outputPath;
    return args;
}
