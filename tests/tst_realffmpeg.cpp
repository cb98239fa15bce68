// Conversions with the system's ffmpeg through the batch driver.
#include "batchdriver.h"
#include "converterarguments.h"
#include "ffmpegtools.h"
#include "tagread.h"
#include "progress.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstring>
#include <vector>

namespace {

// A hash of the audio packets of path's first audio stream, as stored.
QString audioPacketsHash(const QString &path)
{
    QString out;
    runTool(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", "file:" + path, "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"}, &out);
    return out.trimmed();
}

// Whether an output of outputSeconds keeps an input of inputSeconds whole:
// no more than 0.1 s shorter or longer. A WMA holds a frame of silence ahead
// of the signal and at least one after it, and ends on a whole frame: up to
// 0.26 s more (at 24 kHz).
bool lengthKept(double inputSeconds, double outputSeconds, bool wmaOutput)
{
    const double difference = outputSeconds - inputSeconds;
    return difference >= -0.1 && difference <= (wmaOutput ? 0.3 : 0.1);
}

// Converts input into output with the program's own arguments and the real
// ffmpeg, as the driver does; a WMA written must open in ffprobe.
bool convert(const QString &input, const QString &output, bool wmaToOgg)
{
    if (!runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error"} + converterArguments(input, output, wmaToOgg)))
        return false;
    const QString refusal = wmaToOgg ? QString() : ffprobeRefusal(output);
    if (!refusal.isEmpty())
        qWarning().noquote() << output << "does not open:" << refusal;
    return refusal.isEmpty();
}

// path's first audio stream as libavcodec decodes it, mixed down to mono.
std::vector<float> decodedSamples(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", "file:" + path, "-map", "0:a:0", "-ac", "1", "-f", "f32le", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        qWarning() << "decoding" << path << "failed:" << ffmpeg.readAllStandardError();
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Where the pulses of a click train begin, in seconds: a pulse is a run of
// samples louder than 0.3, apart from the one before by more than 0.1 s.
// The file's length in seconds goes to length.
QList<double> pulseTimes(const QString &path, double *length = nullptr)
{
    const int rate = probeAudio(path).sampleRate;
    const std::vector<float> samples = decodedSamples(path);
    QList<double> times;
    qsizetype lastLoud = -rate;
    for (qsizetype i = 0; i < qsizetype(samples.size()); ++i) {
        if (qAbs(samples[i]) <= 0.3f)
            continue;
        if (i - lastLoud > rate / 10)
            times << double(i) / rate;
        lastLoud = i;
    }
    if (length)
        *length = rate > 0 ? double(samples.size()) / rate : 0;
    return times;
}

// ffmpeg arguments that make a 3-second mono click train at rate in codec:
// pulses of 4 samples every half second from offset samples on, and one in
// the last 8 samples unless the encoder cannot keep it (ffmpeg's WMA encoder
// distorts its last frame).
QStringList clickTrain(int rate, const QString &codec, int offset = 0)
{
    const bool lastPulse = codec != QStringLiteral("wmav2");
    return {"-f", "lavfi", "-i",
            QStringLiteral("aevalsrc=if(lt(mod(n-%1\\,%2)\\,4)*gte(n\\,%1)+%3*gte(n\\,%4)\\,0.9\\,0):s=%5:d=3")
                .arg(offset)
                .arg(rate / 2)
                .arg(lastPulse ? 1 : 0)
                .arg(3 * rate - 8)
                .arg(rate),
            "-c:a", codec};
}

} // namespace

class TestRealFfmpeg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!ffmpegAvailable())
            QFAIL("ffmpeg is not installed");
    }

    void bothDirections_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("codec");
        QTest::newRow("WMA to OGG") << true << "tone.wma" << "tone.ogg" << "vorbis";
        QTest::newRow("OGG to WMA") << false << "tone.ogg" << "tone.wma" << "wmav2";
    }

    // Codec, duration and the title and artist tags survive either way.
    void bothDirections()
    {
        QFETCH(bool, wmaToOgg);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, codec);
        RealBatch s;
        const QString source = s.ws.path(input);
        QVERIFY(makeTone(source, wmaToOgg ? QStringLiteral("wmav2") : QStringLiteral("libvorbis"),
                         {"-metadata", "title=Night Song", "-metadata", "artist=The Testers"}));
        s.batch.direction = wmaToOgg;
        s.batch.addRow(source);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString()); // joined, so a failure prints them
        QCOMPARE(s.batch.outputs(), QStringList{output});
        const AudioProbe in = probeAudio(source);
        const AudioProbe out = probeAudio(s.ws.outDir() + u'/' + output);
        QCOMPARE(out.codec, codec);
        QVERIFY2(lengthKept(in.duration, out.duration, !wmaToOgg), qPrintable(QString::number(out.duration)));
        QCOMPARE(out.title, QStringLiteral("Night Song"));
        QCOMPARE(out.artist, QStringLiteral("The Testers"));
    }

    void decodesEveryInputCodec_data()
    {
        QTest::addColumn<QString>("decoder");
        for (const char *name : {"wmav1", "wmav2", "wmapro", "wmalossless", "wmavoice", "mp3float", "vorbis", "opus",
                                 "flac", "libspeex"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The converter decodes every audio codec a .wma or an .ogg holds in the
    // wild: WMA Pro, Lossless and Voice, MP3 in ASF, Speex in Ogg. ffmpeg can
    // make none of these, so no input shows it; its list of decoders does.
    void decodesEveryInputCodec()
    {
        QFETCH(QString, decoder);
        QString list;
        QVERIFY(runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-decoders"}, &list));
        const QRegularExpression line(QStringLiteral("^ A\\S+ %1 ").arg(QRegularExpression::escape(decoder)),
                                      QRegularExpression::MultilineOption);
        QVERIFY2(line.match(list).hasMatch(), qPrintable(decoder + " is not among ffmpeg's decoders"));
    }

    void streamShapes_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleRate");
        const auto tone = [](int rate) {
            return QStringList{"-f", "lavfi", "-i",
                               QStringLiteral("sine=frequency=440:duration=3:sample_rate=%1").arg(rate)};
        };
        const QStringList video{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3"};
        const QStringList stereo{"-ac", "2"};
        const auto layout = [](const char *name) {
            return QStringList{"-af", QStringLiteral("aformat=channel_layouts=") + name};
        };
        QTest::newRow("WMA, cover picture") << true << tone(44100) + stereo + QStringList{"-c:a", "wmav2"} << true
                                            << 2 << 44100;
        QTest::newRow("ASF, video stream")
            << true << tone(44100) + video + stereo + QStringList{"-c:a", "wmav2", "-c:v", "msmpeg4"} << false << 2
            << 44100;
        QTest::newRow("WMA, mono 8 kHz") << true << tone(8000) + QStringList{"-c:a", "wmav2"} << false << 1 << 8000;
        QTest::newRow("Ogg, cover picture") << false << tone(44100) + stereo + QStringList{"-c:a", "libvorbis"}
                                            << true << 2 << 44100;
        QTest::newRow("Theora video named .ogg")
            << false << tone(44100) + video + stereo + QStringList{"-c:a", "libvorbis", "-c:v", "libtheora"}
            << false << 2 << 44100;
        QTest::newRow("Vorbis, 6 channels") << false << tone(44100) + layout("5.1") + QStringList{"-c:a", "libvorbis"}
                                            << false << 2 << 44100;
        QTest::newRow("Vorbis, 4 channels") << false << tone(44100) + layout("quad") + QStringList{"-c:a", "libvorbis"}
                                            << false << 2 << 44100;
        QTest::newRow("Opus, 6 channels") << false << tone(48000) + layout("5.1") + QStringList{"-c:a", "libopus"}
                                          << false << 2 << 48000;
        QTest::newRow("Opus, 4 channels") << false << tone(48000) + layout("quad") + QStringList{"-c:a", "libopus"}
                                          << false << 2 << 48000;
        QTest::newRow("Vorbis, 96 kHz") << false << tone(96000) + stereo + QStringList{"-c:a", "libvorbis"} << false
                                        << 2 << 48000;
        QTest::newRow("FLAC, 88.2 kHz") << false << tone(88200) + stereo + QStringList{"-c:a", "flac"} << false << 2
                                        << 48000;
        QTest::newRow("Opus, stereo") << false << tone(48000) + stereo + QStringList{"-c:a", "libopus"} << false << 2
                                      << 48000;
        QTest::newRow("FLAC, stereo 44.1 kHz") << false << tone(44100) + stereo + QStringList{"-c:a", "flac"}
                                               << false << 2 << 44100;
        QTest::newRow("Vorbis, mono 8 kHz") << false << tone(8000) + QStringList{"-c:a", "libvorbis"} << false << 1
                                            << 8000;
        QTest::newRow("Vorbis, mono 22.05 kHz") << false << tone(22050) + QStringList{"-c:a", "libvorbis"} << false
                                                << 1 << 22050;
    }

    // Whatever the input holds besides its audio, and however many channels
    // at whatever rate, the output is one audio stream the target's encoder
    // took: surround as stereo, rates above 48 kHz as 48 kHz, the rest as it
    // was, and as long as the input.
    void streamShapes()
    {
        QFETCH(bool, wmaToOgg);
        QFETCH(QStringList, make);
        QFETCH(bool, cover);
        QFETCH(int, channels);
        QFETCH(int, sampleRate);
        RealBatch s;
        const QString input = s.ws.path(wmaToOgg ? QStringLiteral("in/input.wma") : QStringLiteral("in/input.ogg"));
        QVERIFY(makeMedia(input, make));
        if (cover) {
            const QByteArray png = makeImage(s.ws.path(QStringLiteral("cover.png")),
                                             QStringLiteral("testsrc=size=300x300"));
            QVERIFY(writeTags(input, {{"TITLE", {"Covered"}}}, {{3, "image/png", "Front", png}}));
        }
        s.batch.direction = wmaToOgg;
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString()); // joined, so a failure prints them
        const QString output = s.ws.outDir() + (wmaToOgg ? QStringLiteral("/input.ogg") : QStringLiteral("/input.wma"));
        QCOMPARE(s.batch.outputs(), QStringList{QFileInfo(output).fileName()});
        const AudioProbe out = probeAudio(output);
        // A carried cover is a picture tag, which ffprobe lists as a stream.
        QStringList streams = out.streams;
        streams.sort();
        QCOMPARE(streams, (cover ? QStringList{"audio", "cover"} : QStringList{"audio"}));
        QCOMPARE(out.codec, wmaToOgg ? QStringLiteral("vorbis") : QStringLiteral("wmav2"));
        QCOMPARE(out.channels, channels);
        QCOMPARE(out.sampleRate, sampleRate);
        const double inputSeconds = audioDuration(input);
        const double outputSeconds = audioDuration(output);
        QVERIFY2(inputSeconds > 2.9 && lengthKept(inputSeconds, outputSeconds, !wmaToOgg),
                 qPrintable(QStringLiteral("%1 s from %2 s").arg(outputSeconds).arg(inputSeconds)));
    }

    void plainFilesAsBefore_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::newRow("WMA to OGG") << true;
        QTest::newRow("OGG to WMA") << false;
    }

    // A file that carries nothing extra (no tags, stereo at 44.1 kHz) gets
    // the very audio the plain conversion without video dropping, shaping or
    // tag handling gave; for WMA with one frame (2048 samples) of silence
    // ahead and 0.086 s after it, and nothing else changed.
    void plainFilesAsBefore()
    {
        QFETCH(bool, wmaToOgg);
        RealBatch s;
        const QString from = wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg");
        const QString to = wmaToOgg ? QStringLiteral("ogg") : QStringLiteral("wma");
        const QString input = s.ws.path("in/plain." + from);
        QVERIFY(makeTone(input, wmaToOgg ? QStringLiteral("wmav2") : QStringLiteral("libvorbis")));
        const QString before = s.ws.path("before." + to);
        QStringList plain{"-v", "error", "-f", wmaToOgg ? "asf" : "ogg", "-i", "file:" + input};
        if (!wmaToOgg)
            plain << "-af" << "adelay=delays=2048S:all=1,apad=pad_dur=0.086";
        QVERIFY(runTool(QStringLiteral("ffmpeg"), plain << "file:" + before));
        s.batch.direction = wmaToOgg;
        s.batch.addRow(input);
        QVERIFY(s.run());
        const QString output = s.ws.outDir() + "/plain." + to;
        const AudioProbe expected = probeAudio(before);
        const AudioProbe out = probeAudio(output);
        QCOMPARE(out.streams, expected.streams);
        QCOMPARE(out.channels, expected.channels);
        QCOMPARE(out.sampleRate, expected.sampleRate);
        // The Ogg decodes to exactly the samples the WMA decodes to; the plain
        // conversion's does not, as its stream starts two frames in.
        if (wmaToOgg)
            QCOMPARE(decodedSamples(output).size(), decodedSamples(input).size());
        else
            QCOMPARE(out.duration, expected.duration);
        const QString hash = audioPacketsHash(output);
        QVERIFY(hash.startsWith(QStringLiteral("MD5=")));
        QCOMPARE(hash, audioPacketsHash(before));
    }

    void clicksInPlace_data()
    {
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<bool>("roundTrip");
        QTest::addColumn<int>("rate");
        // Every rate the WMA encoder takes: its frame is 512 samples up to
        // 16 kHz, 1024 at 22.05 kHz and 2048 above.
        for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
            QTest::addRow("OGG to WMA, Vorbis %d Hz", rate) << clickTrain(rate, "libvorbis") << false << false << rate;
        QTest::newRow("OGG to WMA, Opus") << clickTrain(48000, "libopus") << false << false << 48000;
        QTest::newRow("OGG to WMA, FLAC 96 kHz")
            << clickTrain(96000, "flac") + QStringList{"-f", "ogg"} << false << false << 48000;
        QTest::newRow("OGG to WMA, FLAC 18.9 kHz")
            << clickTrain(18900, "flac") + QStringList{"-f", "ogg"} << false << false << 16000;
        // WMA made by ffmpeg loses its first frame in libavcodec's decoder;
        // these begin a frame late, so what it decodes begins with a pulse.
        QTest::newRow("WMA to OGG, 44.1 kHz") << clickTrain(44100, "wmav2", 2048) << true << false << 44100;
        QTest::newRow("WMA to OGG, 22.05 kHz") << clickTrain(22050, "wmav2", 1024) << true << false << 22050;
        QTest::newRow("WMA to OGG, 8 kHz") << clickTrain(8000, "wmav2", 512) << true << false << 8000;
        QTest::newRow("OGG to WMA to OGG, 44.1 kHz") << clickTrain(44100, "libvorbis") << false << true << 44100;
        QTest::newRow("OGG to WMA to OGG, 8 kHz") << clickTrain(8000, "libvorbis") << false << true << 8000;
    }

    // A click train comes out of libavcodec's decoder with every pulse,
    // from the one on the first sample to the one on the last, within 1 ms of
    // where the input's decoded audio has it; the Ogg's first sample is at
    // time 0.
    void clicksInPlace()
    {
        QFETCH(QStringList, make);
        QFETCH(bool, wmaToOgg);
        QFETCH(bool, roundTrip);
        QFETCH(int, rate);
        Workspace ws;
        const QString input = ws.path(wmaToOgg ? QStringLiteral("clicks.wma") : QStringLiteral("clicks.ogg"));
        QVERIFY(makeMedia(input, make));
        double inputLength = 0;
        const QList<double> expected = pulseTimes(input, &inputLength);
        QCOMPARE(expected.first(), 0.0);
        if (wmaToOgg) {
            QCOMPARE(expected.size(), 6);
        } else {
            QCOMPARE(expected.size(), 7);
            QVERIFY(expected.last() > inputLength - 0.002);
        }

        QString output = ws.path(wmaToOgg ? QStringLiteral("out.ogg") : QStringLiteral("out.wma"));
        QVERIFY(convert(input, output, wmaToOgg));
        if (roundTrip) {
            const QString back = ws.path(QStringLiteral("back.ogg"));
            QVERIFY(convert(output, back, true));
            output = back;
        }
        QCOMPARE(probeAudio(output).sampleRate, rate);
        const QList<double> found = pulseTimes(output);
        const auto listed = [](const QList<double> &times) {
            QStringList texts;
            for (const double t : times)
                texts << QString::number(t, 'f', 4);
            return texts.join(QStringLiteral(", "));
        };
        bool inPlace = found.size() == expected.size();
        for (qsizetype i = 0; inPlace && i < found.size(); ++i)
            inPlace = qAbs(found.at(i) - expected.at(i)) <= 0.001;
        QVERIFY2(inPlace, qPrintable(QStringLiteral("pulses at %1 s; in the input at %2 s")
                                         .arg(listed(found), listed(expected))));
        if (output.endsWith(QStringLiteral(".ogg"))) {
            QString start;
            QVERIFY(runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                        "stream=start_pts", "-of", "csv=p=0", "file:" + output},
                            &start));
            QCOMPARE(start.trimmed(), QStringLiteral("0"));
        }
    }

    // An output that ends well but is not whole fails its row with the
    // reason, and nothing is left of it: the rest of a chained Ogg the
    // converter cannot follow, the missing half of a cut WMA, a WMA whose
    // audio cannot be found at all, an Ogg with no audio.
    void shortOutputsFail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<QString>("reason");
        QTest::newRow("chained Vorbis then Opus") << "chained" << false
                                                  << "the output is 3\\.\\d s of the input's 8\\.0 s \\(.+\\)";
        QTest::newRow("WMA cut to half") << "cut" << true << "the input ends after 4\\.\\d s of 8\\.0 s";
        QTest::newRow("WMA whose audio is not found") << "guid" << true << "the output holds no audio";
        QTest::newRow("Ogg of video only") << "video" << false << "Output file #0 does not contain any stream";
    }

    void shortOutputsFail()
    {
        QFETCH(QString, kind);
        QFETCH(bool, wmaToOgg);
        QFETCH(QString, reason);
        RealBatch s;
        const QString input = s.ws.path(kind + (wmaToOgg ? QStringLiteral(".wma") : QStringLiteral(".ogg")));
        if (kind == QStringLiteral("chained")) {
            QVERIFY(makeTone(s.ws.path(QStringLiteral("a.ogg")), QStringLiteral("libvorbis"), {"-t", "3"}));
            QVERIFY(makeMedia(s.ws.path(QStringLiteral("b.ogg")),
                              {"-f", "lavfi", "-i", "sine=d=5:sample_rate=48000", "-c:a", "libopus", "-f", "ogg"}));
            QVERIFY(concatenate({s.ws.path(QStringLiteral("a.ogg")), s.ws.path(QStringLiteral("b.ogg"))}, input));
        } else if (kind == QStringLiteral("video")) {
            QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "testsrc=d=2", "-c:v", "libtheora", "-f", "ogg"}));
        } else {
            QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=8", "-c:a", "wmav2", "-f", "asf"}));
            QFile file(input);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            if (kind == QStringLiteral("cut")) {
                bytes.truncate(bytes.size() / 2);
            } else {
                // One byte of the File Properties object's GUID.
                const qsizetype at = bytes.indexOf(QByteArray::fromHex("A1DCAB8C47A9CF118EE400C00C205365"));
                QVERIFY(at > 0);
                bytes[at + 5] = char(bytes.at(at + 5) ^ 1);
            }
            QVERIFY(file.resize(0) && file.write(bytes) == bytes.size());
        }
        s.batch.direction = wmaToOgg;
        s.batch.addRow(input);
        QVERIFY(s.run(60000));
        QCOMPARE(s.batch.messages, QStringList{"Can't convert \"" + fileNamePart(input) + "\"."});
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reason)).match(s.batch.results[0].reason).hasMatch(),
                 qPrintable(s.batch.results[0].reason));
        QCOMPARE(filesIn(s.ws.outDir()), QStringList());
    }

    void losslessFromLossy_data()
    {
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("-q lossless") << true
                                     << QStringList{"the input is lossy: the lossless output keeps its losses at many times the size"};
        QTest::newRow("default quality") << false << QStringList();
    }

    // FLAC made from a lossy WMA converts, and the row says what it holds.
    void losslessFromLossy()
    {
        QFETCH(bool, lossless);
        QFETCH(QStringList, warnings);
        RealBatch s;
        const QString input = s.ws.path(QStringLiteral("lossy.wma"));
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "wmav2", "-f", "asf"}));
        if (lossless)
            s.batch.quality.kind = OutputQuality::Kind::Lossless;
        s.batch.addRow(input);
        QVERIFY(s.run(60000));
        QVERIFY2(s.batch.results[0].converted(), qPrintable(s.batch.results[0].reason));
        QCOMPARE(s.batch.results[0].warnings, warnings);
    }

    // The length an input's own headers give, as the tag reader answers it: an Ogg chain's links summed,
    // an Opus stream's pre-skip taken off, the audio of a file that also
    // holds video, a WMA's play duration less its preroll.
    void declaredLengths_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<double>("seconds");
        const QStringList vorbis{"-f", "lavfi", "-i", "sine=d=3", "-c:a", "libvorbis", "-f", "ogg"};
        const QStringList opus{"-f", "lavfi", "-i", "sine=d=5:sample_rate=48000", "-c:a", "libopus", "-f", "ogg"};
        QTest::newRow("Vorbis") << QStringList{vorbis.join(u'|')} << 3.0;
        QTest::newRow("Opus") << QStringList{opus.join(u'|')} << 5.0;
        QTest::newRow("chain") << QStringList{vorbis.join(u'|'), opus.join(u'|'), vorbis.join(u'|')} << 11.0;
        QTest::newRow("Theora and Vorbis")
            << QStringList{QStringList{"-f", "lavfi", "-i", "testsrc=d=4", "-f", "lavfi", "-i", "sine=d=4", "-c:v",
                                       "libtheora", "-c:a", "libvorbis", "-f", "ogg"}
                               .join(u'|')}
            << 4.0;
        QTest::newRow("WMA") << QStringList{QStringList{"-f", "lavfi", "-i", "sine=d=6", "-c:a", "wmav2", "-f", "asf"}.join(u'|')}
                             << 6.0;
    }

    void declaredLengths()
    {
        QFETCH(QStringList, parts);
        QFETCH(double, seconds);
        Workspace ws;
        QStringList files;
        for (const QString &part : parts) {
            files << ws.path(QStringLiteral("part%1").arg(files.size()));
            QVERIFY(makeMedia(files.last(), part.split(u'|')));
        }
        const QString whole = ws.path(QStringLiteral("whole"));
        QVERIFY(concatenate(files, whole));
        QFile file(whole);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        MemoryTagSource source(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const TagReadResult read = readTagSet(source);
        QVERIFY2(read.reason.empty(), read.reason.c_str());
        const std::optional<double> length = read.tags.declaredLength;
        QVERIFY(length.has_value());
        // A WMA's stated length includes the frame its encoder lags by.
        QVERIFY2(qAbs(*length - seconds) < 0.1, qPrintable(QString::number(*length)));
    }

    void scannedOutput_data()
    {
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("error");
        QTest::newRow("OGG to WMA") << QStringList{"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libvorbis"}
                                    << false << true << "";
        QTest::newRow("WMA to OGG") << QStringList{"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "wmav2"} << true
                                    << true << "";
        QTest::newRow("video only") << QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                                                   "-c:v", "libtheora"}
                                    << false << false << "Output file #0 does not contain any stream";
    }

    // The scanner reads what this machine's ffmpeg says for the program's
    // own argument lists: the input's 3 s, an output that gets as far, and
    // the reason when there is no audio.
    void scannedOutput()
    {
        QFETCH(QStringList, make);
        QFETCH(bool, wmaToOgg);
        QFETCH(bool, audio);
        QFETCH(QString, error);
        Workspace ws;
        const QString input = ws.path(wmaToOgg ? QStringLiteral("in.wma") : QStringLiteral("in.ogg"));
        const QString output = ws.path(wmaToOgg ? QStringLiteral("out.ogg") : QStringLiteral("out.wma"));
        QVERIFY(makeMedia(input, make));
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"), converterArguments(input, output, wmaToOgg));
        ffmpeg.closeWriteChannel();
        QVERIFY(ffmpeg.waitForFinished(60000));
        ConverterOutputScanner scanner({"file:" + input, "file:" + output});
        scanner.feed(ffmpeg.readAll());
        scanner.finish();
        QCOMPARE(ffmpeg.exitCode() == 0, audio);
        QVERIFY(scanner.inputDuration() && qAbs(*scanner.inputDuration() - 3) < 0.05);
        QCOMPARE(scanner.lastError(), error);
        QCOMPARE(scanner.finalAudioBytes().value_or(0) > 0, audio);
        // A WMA's stated duration counts the frame its decoder drops for the
        // encoder's delay (46 ms here), and the last progress update lags a
        // little behind the end.
        if (audio)
            QVERIFY(scanner.reachedTime() && *scanner.reachedTime() >= *scanner.inputDuration() - 0.1);
    }

    // Names that a shell, an option parser or ffmpeg's protocol syntax would
    // read as something else are plain file names here.
    void hostileNames()
    {
        RealBatch s;
        const QString source = s.ws.path(QStringLiteral("source.wma"));
        QVERIFY(makeTone(source, QStringLiteral("wmav2")));
        QStringList names{"with space.wma", "it's.wma", "$(touch pwned).wma", "-lead.wma", "àccént 日本語.wma",
                          QString(196, u'n') + ".wma"};
#ifndef Q_OS_WIN
        // Windows file names hold neither double quotes nor colons.
        names << "it's \"quoted\".wma" << "concat:a.wma" << "x:y.wma" << "pipe:1.wma";
#endif
        QStringList expected;
        for (const QString &name : names) {
            const QString path = s.ws.path(QStringLiteral("in/") + name);
            QDir().mkpath(s.ws.path(QStringLiteral("in")));
            QVERIFY(QFile::copy(source, path));
            s.batch.addRow(path);
            expected << changeFileExt(name, QStringLiteral(".ogg"));
        }
        QVERIFY(s.run(120000));
        QCOMPARE(s.batch.messages.join(u'\n'), QString()); // joined, so a failure prints them
        QCOMPARE(s.batch.outputs(), expected);
        for (const QString &name : expected)
            QCOMPARE(probeAudio(s.ws.outDir() + u'/' + name).codec, QStringLiteral("vorbis"));
        QVERIFY(!QFile::exists(s.ws.path(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    }

    // A ".wma" whose content is a concat list or a playlist naming another
    // local file must not convert that file.
    void hostileContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("concat list") << QByteArray("ffconcat version 1.0\nfile 'secret.ogg'\n");
        QTest::newRow("playlist") << QByteArray(
            "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\nsecret.ogg\n#EXT-X-ENDLIST\n");
    }

    void hostileContent()
    {
        QFETCH(QByteArray, content);
        RealBatch s;
        QVERIFY(makeTone(s.ws.path(QStringLiteral("in/secret.ogg")), QStringLiteral("libvorbis")));
        s.batch.addRow(s.ws.write(QStringLiteral("in/innocent.wma"), content));
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages, QStringList{"Can't convert \"innocent.wma\"."});
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRealFfmpeg)
#include "tst_realffmpeg.moc"
