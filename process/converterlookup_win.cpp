#include "converterprocess.h"

#include <QDir>
#include <QFileInfo>

QString findConverter(const QString &appDir, const QStringList &)
{
    const QDir dir(appDir);
    static const char *const required[] = {"ffmpeg.exe", "swscale.dll", "avcodec.dll", "avformat.dll", "avutil.dll"};
    for (const char *name : required) {
        if (!QFileInfo(dir.filePath(QString::fromLatin1(name))).isFile())
            return {};
    }
    return dir.filePath(QStringLiteral("ffmpeg.exe"));
}

QString converterMissingAdvice()
{
    return QStringLiteral("ffmpeg.exe was not found beside Tonkari.exe; install Tonkari again.");
}
