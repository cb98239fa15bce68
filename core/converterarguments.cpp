#include "converterarguments.h"

namespace {

// The layouts and rates the WMA encoder takes. aformat leaves audio that
// already fits untouched; surround is downmixed to stereo, and a rate off the
// list becomes the nearest one on it (48000 for anything higher).
const char wmaAudioShape[] = "aformat=channel_layouts=mono|stereo"
                             ":sample_rates=8000|11025|12000|16000|22050|24000|32000|44100|48000";

} // namespace

QStringList converterArguments(const QString &inputPath, const QString &outputPath, bool wmaToOgg)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-f"),
                     wmaToOgg ? QStringLiteral("asf") : QStringLiteral("ogg"), QStringLiteral("-i"),
                     QStringLiteral("file:") + inputPath, QStringLiteral("-vn")};
    if (!wmaToOgg)
        args << QStringLiteral("-af") << QLatin1String(wmaAudioShape);
    args << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("file:") + outputPath;
    return args;
}
