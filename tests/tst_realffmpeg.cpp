// Conversions with the system's ffmpeg through the batch driver.
#include "batchdriver.h"
#include "ffmpegtools.h"
#include "testsupport.h"

#include <QFile>
#include <QStandardPaths>


class TestRealFfmpeg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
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
        s.window.direction = wmaToOgg;
        s.window.addRow(source);
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.messages, QStringList());
        QCOMPARE(s.window.outputs(), QStringList{output});
        const AudioProbe in = probeAudio(source);
        const AudioProbe out = probeAudio(s.ws.outDir() + u'/' + output);
        QCOMPARE(out.codec, codec);
        QVERIFY2(qAbs(out.duration - in.duration) <= 0.1, qPrintable(QString::number(out.duration)));
        QCOMPARE(out.title, QStringLiteral("Night Song"));
        QCOMPARE(out.artist, QStringLiteral("The Testers"));
    }

    // Names that a shell, an option parser or ffmpeg's protocol syntax would
    // read as something else are plain file names here.
    void hostileNames()
    {
        RealBatch s;
        const QString source = s.ws.path(QStringLiteral("source.wma"));
        QVERIFY(makeTone(source, QStringLiteral("wmav2")));
        const QStringList names{"with space.wma", "it's \"quoted\".wma", "$(touch pwned).wma", "-lead.wma",
                                "concat:a.wma", "x:y.wma", "àccént 日本語.wma", QString(196, u'n') + ".wma",
                                "pipe:1.wma"};
        QStringList expected;
        for (const QString &name : names) {
            const QString path = s.ws.path(QStringLiteral("in/") + name);
            QDir().mkpath(s.ws.path(QStringLiteral("in")));
            QVERIFY(QFile::copy(source, path));
            s.window.addRow(path);
            expected << changeFileExt(name, QStringLiteral(".ogg"));
        }
        QVERIFY(runBatch(s.driver, 120000));
        QCOMPARE(s.window.messages, QStringList());
        QCOMPARE(s.window.outputs(), expected);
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
        s.window.addRow(s.ws.write(QStringLiteral("in/innocent.wma"), content));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.messages, QStringList{"Can't convert \"innocent.wma\"."});
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRealFfmpeg)
#include "tst_realffmpeg.moc"
