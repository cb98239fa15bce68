#include "converterprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString findConverter(const QString &appDir, const QStringList &searchPath)
{
    const QFileInfo local(QDir(appDir).filePath(QStringLiteral("ffmpeg")));
    if (!appDir.isEmpty() && local.isFile() && local.isExecutable())
        return local.absoluteFilePath();
    if (searchPath.isEmpty())
        return {};
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"), searchPath);
}

QString converterMissingAdvice()
{
    return QStringLiteral("ffmpeg was not found; install it (apt install ffmpeg) or put it beside tonkari.");
}
