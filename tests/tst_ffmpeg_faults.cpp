// The system's ffmpeg meeting what goes wrong on real machines: a disk that
// fills while the output is written, a damaged input, an input that never
// delivers.
#include "batchdriver.h"
#include "converterprocess.h"
#include "ffmpegtools.h"
#include "processwatch.h"
#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

class TestFfmpegFaults : public QObject
{
    Q_OBJECT

    using Setup = RealBatch;

    // A six-second stereo WMA of pink noise, about 100 KB, the same each
    // time (the damage a test writes into it meets the same packets).
    static bool makeNoiseWma(const QString &path)
    {
        return runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "anoisesrc=d=6:c=pink:r=44100:seed=1", "-ac", "2", "-c:a", "wmav2",
                                                  "file:" + path});
    }

private slots:
    // ffmpeg fails to write the end of the Ogg file and still exits with 0;
    // its own error line fails the row and the cut-short file goes.
    void fullDisk()
    {
#ifdef Q_OS_LINUX
        if (geteuid() != 0)
            QSKIP("mounting a small tmpfs for a full disk needs root");
        Setup s;
        QVERIFY(makeNoiseWma(s.ws.path(QStringLiteral("six.wma"))));
        const QString small = s.ws.path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        if (mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=200k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + qt_error_string(errno)));
        const auto unmount = qScopeGuard([&small] { umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
        // 160 KiB of 200 taken: the Ogg output (about 60 KB) does not fit.
        s.ws.write(QStringLiteral("small/fill"), QByteArray(160 * 1024, '\0'));
        s.batch.folder = small;
        s.batch.addRow(s.ws.path(QStringLiteral("six.wma")));
        QVERIFY(s.run(60000));
        QCOMPARE(s.batch.outputs(), QStringList{QString()});
        QCOMPARE(s.batch.messages, QStringList{"Can't convert \"six.wma\"."});
        // The reason names no descriptor's path: ffmpeg was given the files
        // as such.
        const QString reason = s.batch.results.value(0).reason;
        QVERIFY2(reason.contains(u"No space left on device") && !reason.contains(u"/proc/self/fd/"),
                 qPrintable(reason));
        QCOMPARE(filesIn(small), QStringList{"fill"});
#else
        QSKIP("the full-disk case mounts a Linux tmpfs");
#endif
    }

    // Write errors are read from ffmpeg's own lines rather than asked for
    // with -xerror, which would also fail an input with one damaged packet
    // that converts well without it; the fraction of a second it costs is
    // within what the length rule allows.
    void damagedInputStillConverts()
    {
        Setup s;
        const QString input = s.ws.path(QStringLiteral("damaged.wma"));
        QVERIFY(makeNoiseWma(input));
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(50000));
        file.write(QByteArray(3000, '\xff'));
        file.close();
        s.batch.addRow(input);
        QVERIFY(s.run(60000));
        QCOMPARE(s.batch.messages.join(u'\n'), QString()); // joined, so a failure prints them
        QCOMPARE(s.batch.outputs(), QStringList{"damaged.ogg"});
        QCOMPARE(probeAudio(s.ws.outDir() + QStringLiteral("/damaged.ogg")).codec, QStringLiteral("vorbis"));
        // The packets ffmpeg could not decode are named on the row; how many
        // depends on the decoder, so only the words are compared.
        const QStringList warnings = s.batch.results.value(0).warnings;
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^the audio is damaged in places: ffmpeg could not decode "
                                                   "(1 packet|[1-9][0-9]* packets)$"))
                     .match(warnings.constFirst())
                     .hasMatch(),
                 qPrintable(warnings.constFirst()));
        QVERIFY(!runTool(QStringLiteral("ffmpeg"), {"-v", "quiet", "-xerror", "-y", "-f", "asf", "-i",
                                                    "file:" + input, "file:" + s.ws.path(QStringLiteral("x.ogg"))}));
    }

    // One bit flipped in one page of a minute of Ogg: ffmpeg says "CRC
    // mismatch!", skips the page and reads on. The row converts, within the
    // length rule, and names the damage.
    void flippedBitInOggPage()
    {
        Setup s;
        const QString input = s.ws.path(QStringLiteral("minute.ogg"));
        QVERIFY(runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:duration=60", "-c:a", "libvorbis",
                                                   "file:" + input}));
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Inside a page's body, well past the headers.
        const qint64 at = file.size() / 2;
        QVERIFY(file.seek(at));
        const char byte = file.read(1).at(0);
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(QByteArray(1, char(byte ^ 0x10))), qint64(1));
        file.close();
        s.batch.direction = false;
        s.batch.addRow(input);
        QVERIFY(s.run(60000));
        QVERIFY2(s.batch.results.value(0).converted(), qPrintable(s.batch.results.value(0).reason));
        // ffmpeg reports the page each time it reads it (4 times here).
        const QStringList warnings = s.batch.results.value(0).warnings;
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^the audio is damaged in places: ffmpeg (skipped an Ogg page whose "
                                                   "checksum failed|reported [1-9][0-9]* Ogg page checksum failures "
                                                   "and skipped those pages)$"))
                     .match(warnings.constFirst())
                     .hasMatch(),
                 qPrintable(warnings.constFirst()));
    }

    // A decoded signal far past full scale is no real audio (scrambled or
    // damaged payloads decode to such noise), measured in the conversion's
    // own run; the loudest real audio, full-scale white noise coded at a
    // low rate, overshoots full scale by a few dB and converts.
    void noiseFarPastFullScale_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("making");
        QTest::addColumn<bool>("converts");
        const QString noise = QStringLiteral("anoisesrc=d=4:c=white:a=1:r=44100");
        QTest::newRow("full-scale noise, WMA at 48 kbit/s")
            << "loud.wma" << QStringList{"-i", noise, "-ac", "2", "-c:a", "wmav2", "-b:a", "48k"} << true;
        QTest::newRow("full-scale noise, Vorbis at quality -1")
            << "loud.ogg" << QStringList{"-i", noise, "-ac", "2", "-c:a", "libvorbis", "-q:a", "-1"} << true;
        // Vorbis keeps floating-point samples past full scale as they are
        // (ffmpeg's WMA encoder then refuses them: the reason is still the
        // noise).
        QTest::newRow("noise 60 dB past full scale, Vorbis")
            << "past.ogg"
            << QStringList{"-i", noise + ",aformat=sample_fmts=fltp,volume=60dB", "-c:a", "libvorbis"} << false;
    }

    void noiseFarPastFullScale()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, making);
        QFETCH(bool, converts);
        Setup s;
        const QString input = s.ws.path(name);
        QVERIFY(runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-f", "lavfi"} + making
                                                      + QStringList{"file:" + input}));
        s.batch.direction = name.endsWith(u".wma");
        s.batch.addRow(input);
        QVERIFY(s.run(60000));
        QVERIFY2(s.batch.results.value(0).converted() == converts, qPrintable(s.batch.results.value(0).reason));
        if (!converts) {
            QCOMPARE(s.batch.results.value(0).reason,
                     QStringLiteral("the audio decodes to noise far past full scale: the file is damaged or protected"));
            QCOMPARE(filesIn(s.ws.outDir()), QStringList());
        }
    }

    // An input that would block (a FIFO where the file was, like a stalled
    // share) is never opened: the converter is given only a regular file
    // that Tonkari opened, so the row fails at once with the reason, no
    // child waits on it, and nothing is left in the output folder.
    void stalledInputIsNeverOpened()
    {
#ifdef Q_OS_UNIX
        Setup s;
        const QString fifo = s.ws.path(QStringLiteral("stalled.wma"));
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        s.batch.addRow(fifo);
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.batch.start();
        QVERIFY(ended.wait(10000));
        QCOMPARE(childProcessIds(), QList<qint64>());
        QCOMPARE(s.batch.results.size(), 1);
        QVERIFY(!s.batch.results.value(0).converted());
        QCOMPARE(s.batch.results.value(0).reason, QStringLiteral("the input is not a regular file"));
        QCOMPARE(filesIn(s.ws.outDir()), QStringList());
#else
        QSKIP("makes a FIFO");
#endif
    }
};

QTEST_GUILESS_MAIN(TestFfmpegFaults)
#include "tst_ffmpeg_faults.moc"
