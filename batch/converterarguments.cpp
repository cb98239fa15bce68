#include "converterarguments.h"

#include "converterprocess.h"

#include <cmath>

namespace {

// The rates ffmpeg's WMA encoder takes, ascending, each with the length of
// the encoder's frame at that rate in samples (ff_wma_get_frame_len_bits: 512
// up to 16 kHz, 1024 up to 22.05 kHz, 2048 above).
struct WmaRate {
    int rate;
    int frameLength;
};
constexpr WmaRate wmaRates[] = {{8000, 512},   {11025, 512},  {12000, 512},  {16000, 512},  {22050, 1024},
                                {24000, 2048}, {32000, 2048}, {44100, 2048}, {48000, 2048}};

QString wmaRateList()
{
    QStringList rates;
    for (const WmaRate &r : wmaRates)
        rates << QString::number(r.rate);
    return rates.join(u'|');
}

// One frame's length in seconds at the rate the output gets for an input at
// SR, as an ffmpeg expression. The output rate is the listed one nearest to
// SR, the lower of two at equal distance (as filter negotiation picks it from
// the list given to aformat), so an input rate up to the midpoint of two
// neighbours maps to the lower one.
QString frameSecondsExpression()
{
    const qsizetype last = std::size(wmaRates) - 1;
    const auto seconds = [](const WmaRate &r) { return QStringLiteral("%1/%2").arg(r.frameLength).arg(r.rate); };
    QString expression = seconds(wmaRates[last]);
    for (qsizetype i = last - 1; i >= 0; --i) {
        const int midpoint = (wmaRates[i].rate + wmaRates[i + 1].rate) / 2;
        expression = QStringLiteral("if(lte(SR\\,%1)\\,%2\\,%3)").arg(midpoint).arg(seconds(wmaRates[i]), expression);
    }
    return expression;
}

// Seconds of silence after the signal that cover one frame at every rate, so
// the encoder's last frame holds no signal (rounded up to milliseconds).
QString tailSeconds()
{
    double longest = 0;
    for (const WmaRate &r : wmaRates)
        longest = std::max(longest, double(r.frameLength) / r.rate);
    return QString::number(std::ceil(longest * 1000) / 1000, 'f', 3);
}

// The audio filters for WMA output, in order:
//  - asetpts numbers the samples from the start and places the first one
//    frame late; aresample fills that frame with silence (and converts to the
//    output rate). libavcodec's WMA decoder discards the first two frames it
//    decodes while ffmpeg's encoder delays the signal by one, so without the
//    frame the first frame of signal is lost and the rest plays a frame
//    early; with it the decoder drops exactly the silence. A decoder that
//    drops nothing plays two frames of silence first: the encoder's own and
//    this one.
//  - aformat shapes the audio into what the encoder takes: mono stays mono,
//    stereo stays stereo, surround is downmixed to stereo, a rate on the list
//    is kept and any other becomes the nearest one listed.
//  - apad adds a frame of silence at the end: the encoder does not finish the
//    overlap of its last frame, so what plays there is distorted.
QString wmaAudioFilters()
{
    return QStringLiteral("asetpts=round((N/SR+%1)/TB),aresample=first_pts=0,"
                          "aformat=channel_layouts=mono|stereo:sample_rates=%2,apad=pad_dur=%3")
        .arg(frameSecondsExpression(), wmaRateList(), tailSeconds());
}

// Measures the decoded signal's peak where the decoder leaves it, ahead of
// every other filter: the decoders of WMA, Vorbis and Opus give floating-
// point samples, which run far past full scale where scrambled or damaged
// payloads are decoded as audio. ffmpeg prints the figure as it ends
// ("Peak level dB: 65.8"). astats works on every sample for every figure
// it knows, which costs 2 to 7 % of a conversion, so it is given every
// eighth frame of a branch of its own (the frames are shared, not copied,
// and the audio converted is untouched): noise that fills a tenth of a
// file's packets is met many times over, at well under 1 %.
const QString peakFilter = QStringLiteral(
    "asplit[audio][peak];[peak]aselect=not(mod(n\\,8)),"
    "astats=metadata=0:measure_perchannel=none:measure_overall=Peak_level,anullsink;[audio]");

// libavcodec's FF_QP2LAMBDA: a quality level's step in global_quality.
constexpr int kLambdaPerLevel = 118;

} // namespace

QStringList converterArguments(const QString &inputPath, const QString &outputPath, bool wmaToOgg,
                               const OutputQuality &quality)
{
    static const QString wmaFilters = wmaAudioFilters();
    QStringList args{QStringLiteral("-y"), QStringLiteral("-f"),
                     wmaToOgg ? QStringLiteral("asf") : QStringLiteral("ogg"), QStringLiteral("-i"),
                     QStringLiteral("file:") + inputPath, QStringLiteral("-vn"), QStringLiteral("-af")};
    // An Ogg's first page says at which sample its stream starts; numbering
    // the samples from 0 makes it 0, where the decoded WMA's timestamps
    // would put it two frames in.
    args << peakFilter + (wmaToOgg ? QStringLiteral("asetpts=N/SR/TB") : wmaFilters);
    args << QStringLiteral("-map_metadata") << QStringLiteral("-1");
    switch (quality.kind) {
    case OutputQuality::Kind::Default:
        break;
    case OutputQuality::Kind::Vorbis:
        // What -q:a sets, said directly: ffmpeg takes a negative -q:a for
        // "not given", which would turn level -1 into the default 3. The
        // encoder reads the level as global_quality / FF_QP2LAMBDA (118).
        args << QStringLiteral("-flags:a") << QStringLiteral("+qscale") << QStringLiteral("-global_quality:a")
             << QString::number(qRound(quality.value * kLambdaPerLevel));
        break;
    case OutputQuality::Kind::WmaRate:
        args << QStringLiteral("-b:a") << QStringLiteral("%1k").arg(qRound(quality.value));
        break;
    case OutputQuality::Kind::Lossless:
        args << QStringLiteral("-c:a") << QStringLiteral("flac");
        break;
    }
    // Said, not guessed from the name: the output is named to ffmpeg by
    // its descriptor's path, which has no extension.
    args << QStringLiteral("-f") << (wmaToOgg ? QStringLiteral("ogg") : QStringLiteral("asf"));
    args << QStringLiteral("file:") + outputPath;
    return args;
}

QByteArray outputSettingsText(bool wmaToOgg, const OutputQuality &quality)
{
    QByteArray text = wmaToOgg ? "ogg" : "wma";
    switch (quality.kind) {
    case OutputQuality::Kind::Default:
        return text + " default";
    case OutputQuality::Kind::Vorbis:
        return text + " vorbis " + QByteArray::number(quality.value, 'g', 6);
    case OutputQuality::Kind::WmaRate:
        return text + " kbps " + QByteArray::number(quality.value, 'g', 6);
    case OutputQuality::Kind::Lossless:
        return text + " lossless";
    }
    return text;
}
