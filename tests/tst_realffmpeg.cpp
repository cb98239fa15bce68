// Conversions with the system's ffmpeg through the batch driver.
#include "batchdriver.h"
#include "ffmpegtools.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QFile>
#include <QStandardPaths>

namespace {

// A hash of the audio packets of path's first audio stream, as stored.
QString audioPacketsHash(const QString &path)
{
    QString out;
    runTool(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", "file:" + path, "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"}, &out);
    return out.trimmed();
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
        QVERIFY2(qAbs(out.duration - in.duration) <= 0.1, qPrintable(QString::number(out.duration)));
        QCOMPARE(out.title, QStringLiteral("Night Song"));
        QCOMPARE(out.artist, QStringLiteral("The Testers"));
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
        QVERIFY2(inputSeconds > 2.9 && qAbs(outputSeconds - inputSeconds) <= 0.1,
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
    // tag handling gave.
    void plainFilesAsBefore()
    {
        QFETCH(bool, wmaToOgg);
        RealBatch s;
        const QString from = wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg");
        const QString to = wmaToOgg ? QStringLiteral("ogg") : QStringLiteral("wma");
        const QString input = s.ws.path("in/plain." + from);
        QVERIFY(makeTone(input, wmaToOgg ? QStringLiteral("wmav2") : QStringLiteral("libvorbis")));
        const QString before = s.ws.path("before." + to);
        QVERIFY(runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-f", wmaToOgg ? "asf" : "ogg", "-i",
                                                   "file:" + input, "file:" + before}));
        s.batch.direction = wmaToOgg;
        s.batch.addRow(input);
        QVERIFY(s.run());
        const QString output = s.ws.outDir() + "/plain." + to;
        const AudioProbe expected = probeAudio(before);
        const AudioProbe out = probeAudio(output);
        QCOMPARE(out.streams, expected.streams);
        QCOMPARE(out.channels, expected.channels);
        QCOMPARE(out.sampleRate, expected.sampleRate);
        QCOMPARE(out.duration, expected.duration);
        const QString hash = audioPacketsHash(output);
        QVERIFY(hash.startsWith(QStringLiteral("MD5=")));
        QCOMPARE(hash, audioPacketsHash(before));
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
