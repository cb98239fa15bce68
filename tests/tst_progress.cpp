#include "progress.h"

#include "batchstatus.h"
#include "ffmpegoutput.h"
#include "testsupport.h"

#include <QLocale>
#include <QTest>

#include <cmath>

namespace {

// Three inputs of 1000 bytes each, a.wma, b.wma and c.wma.
BatchRequest threeRows(Workspace &ws)
{
    BatchRequest request;
    for (const char *name : {"a.wma", "b.wma", "c.wma"})
        request.addRow(ws.write(QString::fromLatin1(name), QByteArray(1000, 'x')));
    return request;
}

template<typename T>
QString shown(const std::optional<T> &value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}

// All a scanner keeps, as one text, for comparing two scanners.
QString everything(const ConverterOutputScanner &scanner)
{
    return QStringList{shown(scanner.inputDuration()), scanner.durationEstimated() ? "estimated" : "stated",
                       shown(scanner.reachedTime()), shown(scanner.finalAudioBytes()), shown(scanner.outputBytes()),
                       scanner.lastError(), scanner.writeError() ? "write error" : "written",
                       QString::number(scanner.decodeErrors()), QString::number(scanner.badPages()),
                       scanner.protectionSeen() ? "protected" : "clear"}
        .join(u'|');
}

// output fed to a scanner in pieces of chunkSize bytes.
QString scannedInChunks(const QByteArray &output, qsizetype chunkSize, const QStringList &names)
{
    ConverterOutputScanner scanner(names);
    for (qsizetype at = 0; at < output.size(); at += chunkSize)
        scanner.feed(QByteArrayView(output).sliced(at, std::min(chunkSize, output.size() - at)));
    scanner.finish();
    return everything(scanner);
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void posFrom()
    {
        const QString text = QStringLiteral("time=1 size=2 time=3");
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 1), 1);
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 2), 15);
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 15), 15);
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 16), 0);
        QCOMPARE(PosFrom(QStringLiteral("size="), QString(), 1), 0);
    }

    void wholeNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "512" << true << 512;
        QTest::newRow("leading blanks") << "   7" << true << 7;
        QTest::newRow("signed") << "-12" << true << -12;
        QTest::newRow("plus") << "+12" << true << 12;
        QTest::newRow("dollar hex") << "$1f" << true << 31;
        QTest::newRow("x hex") << "x10" << true << 16;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("beyond 32 bits") << "2147483648" << false << 0;
        QTest::newRow("trailing blank") << "1234 " << false << 0;
        QTest::newRow("decimal point") << "1.5" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("hex digit without prefix") << "1f" << false << 0;
    }

    void wholeNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = parseWholeNumber(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
    }

    // The size shown for one read of the converter's output; "-" for no change.
    void sizeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no size") << "frame=1 time=00:00:01.00" << "-";
        QTest::newRow("no time after size") << "size=  512kB bitrate=1" << "-";
        QTest::newRow("time only before size") << "time=00:00:01 size=   512kB" << "-";
        QTest::newRow("kB") << "size=     512kB time=00:00:02.97" << "524.29 KB";
        QTest::newRow("1024kB") << "size=    1024kB time=00:00:05.00" << "1.05 MB";
        QTest::newRow("KiB of ffmpeg 7") << "size=     512KiB time=00:00:02.97" << "524.29 KB";
        QTest::newRow("zero") << "size=       0kB time=00:00:00.00" << "0kb";
        QTest::newRow("blank before unit") << "size=    1234 kB time=00:00:01.00" << "1234 kb";
        QTest::newRow("hexadecimal") << "size=$10kB time=1" << "16.38 KB";
        QTest::newRow("negative") << "size=-5kB time=1" << "-5kb";
        QTest::newRow("beyond 32 bits") << "size=3000000000kB time=1" << "3000000000kb";
        QTest::newRow("2 GiB and more") << "size=2097152kB time=1" << "2147.48 MB";
        QTest::newRow("other unit") << "size=N/A time=1" << "n/a";
        QTest::newRow("two lines, first pair wins")
            << "size=  100kB time=00:00:01.00 bitrate=1\rsize=  200kB time=00:00:02.00" << "102.40 KB";
        QTest::newRow("ffmpeg 5.1 progress")
            << "size=       1kB time=00:00:00.00 bitrate=N/A speed=N/A    \r"
               "size=      54kB time=00:00:02.97 bitrate= 147.8kbits/s speed= 385x    \r"
            << "1.02 KB";
        QTest::newRow("cut line ahead of a whole one")
            << "2.97 bitrate= 1kbits/s\rsize=      54kB time=00:00:02.97 bitrate=" << "55.30 KB";
    }

    void sizeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto shown = progressSizeText(text);
        QCOMPARE(shown.value_or(QStringLiteral("-")), expected);
    }

    void scan_data()
    {
        using namespace FfmpegOutput;
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<bool>("estimated");
        QTest::addColumn<QString>("reached");
        QTest::addColumn<QString>("audioBytes");
        QTest::addColumn<QString>("outputBytes");
        QTest::addColumn<QString>("error");
        const QStringList oggToWmaNames{"file:good.ogg", "file:out1.wma"};
        QTest::newRow("OGG to WMA") << oggToWma << oggToWmaNames << "3" << false << "3.11" << "50176" << "55296"
                                    << "";
        QTest::newRow("OGG to WMA, running")
            << oggToWma.left(oggToWma.indexOf("size=      54kB")) << oggToWmaNames << "3" << false << "0" << "none"
            << "1024" << "";
        QTest::newRow("WMA to OGG") << wmaToOgg << QStringList{"file:good.wma", "file:out1.ogg"} << "3.02" << false
                                    << "2.96" << "8192" << "12288" << "";
        QTest::newRow("video only") << videoOnly << QStringList{"file:video.ogg", "file:out2.wma"} << "2" << false
                                    << "none" << "none" << "none" << "Output file #0 does not contain any stream";
        QTest::newRow("cut WMA: duration from its size")
            << cutWma << QStringList{"file:trunc.wma", "file:out3.ogg"} << "4.38" << true << "3.98" << "10240"
            << "14336" << "Error while decoding stream #0:0: Invalid data found when processing input";
        QTest::newRow("chained Vorbis, Opus")
            << chainedOgg << QStringList{"file:chained.ogg", "file:out4.wma"} << "3" << false << "3.11" << "50176"
            << "55296" << "Invalid argument";
        QTest::newRow("another file's name stays")
            << chainedOgg << QStringList{"file:other.ogg", "file:out4.wma"} << "3" << false << "3.11" << "50176"
            << "55296" << "file:chained.ogg: Invalid argument";
        QTest::newRow("missing input") << missingInput << QStringList{"file:missing.ogg", "file:out5.wma"} << "none"
                                       << false << "none" << "none" << "none" << "No such file or directory";
        QTest::newRow("missing output folder")
            << missingFolder << QStringList{"file:good.ogg", "file:/nonexistent/dir/x.wma"} << "3" << false << "none"
            << "none" << "none" << "No such file or directory";
        QTest::newRow("no audio written")
            << noAudioWritten << QStringList{"file:badguid.wma", "file:out7.ogg"} << "none" << false << "0" << "0"
            << "4096" << "invalid packet_length 0 at:54944";
        QTest::newRow("duration N/A") << unknownDuration << QStringList{"pipe:0", "file:o10.wma"} << "none" << false
                                      << "3.11" << "50176" << "55296" << "";
        QTest::newRow("time -00:00:00.00")
            << negativeTime.left(negativeTime.indexOf("size=      27kB")) << QStringList{"file:op.ogg", "file:o9.ogg"}
            << "3.01" << false << "0" << "none" << "0" << "";
        QTest::newRow("encoder refused: the cause, not the step")
            << encoderRefused << QStringList{"file:hi.ogg", "file:o14.wma"} << "1" << false << "none" << "none"
            << "none" << "sample rate is too high: 96000 > 48kHz";
        // Forms of ffmpeg's progress and statistics lines that the runs above
        // do not show: as fftools/ffmpeg.c's print_report writes them, and as
        // ffmpeg 7 does.
        QTest::newRow("time N/A") << banner + "size=N/A time=N/A bitrate=N/A speed=N/A    \r" << QStringList{}
                                  << "none" << false << "none" << "none" << "none" << "";
        QTest::newRow("negative time, 1.5 s")
            << banner + "size=       0kB time=-00:00:01.50 bitrate=N/A speed=N/A    \r" << QStringList{} << "none"
            << false << "-1.5" << "none" << "0" << "";
        QTest::newRow("video progress")
            << banner + "frame=   75 fps=0.0 q=-0.0 size=     123kB time=00:00:03.00 bitrate= 335.9kbits/s speed=10x    \r"
            << QStringList{} << "none" << false << "3" << "none" << "125952" << "";
        QTest::newRow("ffmpeg 7, an hour in")
            << banner + "size=     512KiB time=01:02:03.04 bitrate=   1.1kbits/s speed= 500x    \n"
                        "[out#0/ogg @ 0x5581d8e0c0c0] video:0KiB audio:500KiB subtitle:0KiB other streams:0KiB "
                        "global headers:4KiB muxing overhead: 1.000000%\n"
            << QStringList{} << "none" << false << "3723.04" << "512000" << "524288" << "";
    }

    // What a run's output says: the first input's duration, how far the
    // output got, how much audio it holds and why ffmpeg failed.
    void scan()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, names);
        ConverterOutputScanner scanner(names);
        scanner.feed(output);
        scanner.finish();
        QTEST(shown(scanner.inputDuration()), "duration");
        QTEST(scanner.durationEstimated(), "estimated");
        QTEST(shown(scanner.reachedTime()), "reached");
        QTEST(shown(scanner.finalAudioBytes()), "audioBytes");
        QTEST(shown(scanner.outputBytes()), "outputBytes");
        QTEST(scanner.lastError(), "error");
    }

    void chunks_data()
    {
        using namespace FfmpegOutput;
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("OGG to WMA") << oggToWma << QStringList{"file:good.ogg", "file:out1.wma"};
        QTest::newRow("cut WMA") << cutWma << QStringList{"file:trunc.wma", "file:out3.ogg"};
        QTest::newRow("chained Vorbis, Opus") << chainedOgg << QStringList{"file:chained.ogg", "file:out4.wma"};
        QTest::newRow("encoder refused") << encoderRefused << QStringList{"file:hi.ogg", "file:o14.wma"};
        QTest::newRow("damaged WMA") << damagedWma << QStringList{"file:damaged.wma", "file:out8.ogg"};
    }

    // However the output is cut into reads, and with Windows' line ends, the
    // scanner keeps the same.
    void chunks()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, names);
        const QString whole = scannedInChunks(output, output.size(), names);
        QVERIFY(whole != everything(ConverterOutputScanner()));
        for (const qsizetype size : {1, 2, 3, 7, 64, 1000}) {
            QCOMPARE(scannedInChunks(output, size, names), whole);
            QCOMPARE(scannedInChunks(QByteArray(output).replace("\n", "\r\n"), size, names), whole);
        }
    }

    // Packets ffmpeg could not decode: one per "Error while decoding" line
    // (the decoder's own line before it is the same packet), with the
    // repeats ffmpeg folds into "Last message repeated N times": on a pipe
    // once, on a terminal rewritten after \r as the count grows.
    void decodeErrors_data()
    {
        using namespace FfmpegOutput;
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<qint64>("packets");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<qint64>("pages");
        const QByteArray error = "Error while decoding stream #0:0: Invalid data found when processing input\n";
        const QByteArray crc = "[ogg @ 0x55d0b8b8afc0] CRC mismatch!\n";
        QTest::newRow("whole") << wmaToOgg << qint64(0) << "" << qint64(0);
        QTest::newRow("damaged WMA") << damagedWma << qint64(4)
                                     << "the audio is damaged in places: ffmpeg could not decode 4 packets" << qint64(0);
        QTest::newRow("cut WMA") << cutWma << qint64(1)
                                 << "the audio is damaged in places: ffmpeg could not decode 1 packet" << qint64(0);
        QTest::newRow("repeated, on a pipe")
            << banner + error + "    Last message repeated 5 times\n" << qint64(6)
            << "the audio is damaged in places: ffmpeg could not decode 6 packets" << qint64(0);
        QTest::newRow("repeated, on a terminal")
            << banner + error + error + "    Last message repeated 1 times\r    Last message repeated 2 times\r"
                   "    Last message repeated 2 times\n"
            << qint64(4) << "the audio is damaged in places: ffmpeg could not decode 4 packets" << qint64(0);
        QTest::newRow("another line's repeats")
            << banner + error + "[ogg @ 0x1] some other line\n    Last message repeated 7 times\n" << qint64(1)
            << "the audio is damaged in places: ffmpeg could not decode 1 packet" << qint64(0);
        QTest::newRow("words inside a tag") << banner + "    title           : Error while decoding stream #0:0\n"
                                            << qint64(0) << "" << qint64(0);
        // A page whose checksum fails is skipped whole: damage of its own.
        QTest::newRow("a page's checksum")
            << banner + crc << qint64(0)
            << "the audio is damaged in places: ffmpeg skipped an Ogg page whose checksum failed" << qint64(1);
        QTest::newRow("pages and packets, each with repeats")
            << banner + crc + "    Last message repeated 2 times\n" + error + "    Last message repeated 1 times\n"
            << qint64(2)
            << "the audio is damaged in places: ffmpeg could not decode 2 packets; ffmpeg reported 3 Ogg page "
               "checksum failures and skipped those pages"
            << qint64(3);
        QTest::newRow("a title about a checksum") << banner + "    title           : CRC mismatch!\n" << qint64(0)
                                                  << "" << qint64(0);
    }

    void decodeErrors()
    {
        QFETCH(QByteArray, output);
        ConverterOutputScanner scanner;
        scanner.feed(output);
        scanner.finish();
        QTEST(scanner.decodeErrors(), "packets");
        QTEST(scanner.badPages(), "pages");
        QTEST(damagedAudioWarning(scanner.decodeErrors(), scanner.badPages()), "warning");
    }

    // What a reason may say of ffmpeg's lines: never its debugging notes,
    // never a descriptor's path for a file the user named (each such path
    // becomes that name, and only where no further digit follows), and its
    // word that it met a licence's object is kept apart as a fact.
    void reasonWords_data()
    {
        using namespace FfmpegOutput;
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("writeReason");
        QTest::addColumn<bool>("protection");
        QTest::newRow("ASF reader's debugging note")
            << banner + "[asf @ 0x5581] Invalid data\n[asf @ 0x5581] ff asf skip 1116534 (unknown stream)\n"
            << "Invalid data" << "" << false;
        QTest::newRow("closing the output")
            << banner + "Error closing file file:/proc/self/fd/17: No space left on device\n"
            << "Error closing file /music/out/song.ogg: No space left on device" << "No space left on device" << false;
        QTest::newRow("a descriptor's path as the reason")
            << banner + "Error writing trailer of file:/proc/self/fd/17: /proc/self/fd/17\n"
            << "Error writing trailer of /music/out/song.ogg: /music/out/song.ogg" << "/music/out/song.ogg" << false;
        QTest::newRow("another descriptor") << banner + "[asf @ 0x1] /proc/self/fd/170 and /proc/self/fd/1: bad\n"
                                            << "/proc/self/fd/170 and /music/in/song.wma: bad" << "" << false;
        QTest::newRow("DRM") << banner + "[asf @ 0x5581] DRM protected stream detected, decoding will likely fail!\n"
                             << "" << "" << true;
        QTest::newRow("extended DRM")
            << banner + "[asf @ 0x5581] Ext DRM protected stream detected, decoding will likely fail!\n" << ""
            << "" << true;
        QTest::newRow("DRM in a title") << banner + "    title : DRM protected stream detected\n" << "" << "" << false;
    }

    void reasonWords()
    {
        QFETCH(QByteArray, output);
        ConverterOutputScanner scanner({"file:/proc/self/fd/1", "file:/proc/self/fd/17"},
                                       {"/music/in/song.wma", "/music/out/song.ogg"});
        scanner.feed(output);
        scanner.finish();
        QTEST(scanner.lastError(), "error");
        QTEST(scanner.writeErrorReason(), "writeReason");
        QTEST(scanner.protectionSeen(), "protection");
    }

    // The decoded signal's peak, as the converter's astats filter says it
    // as it ends; nothing for silence, or where another part says the words.
    void peakLevel_data()
    {
        using namespace FfmpegOutput;
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("peak");
        QTest::newRow("loud") << wmaToOgg + "[Parsed_astats_0 @ 0x5586] Overall\n"
                                            "[Parsed_astats_0 @ 0x5586] Peak level dB: 65.800000\n"
                              << "65.8";
        QTest::newRow("quiet") << wmaToOgg + "[Parsed_astats_0 @ 0x5586] Peak level dB: -9.923604\n" << "-9.9236";
        QTest::newRow("silence") << wmaToOgg + "[Parsed_astats_0 @ 0x5586] Peak level dB: -inf\n" << "none";
        QTest::newRow("in a title") << wmaToOgg + "    title : Peak level dB: 99\n" << "none";
        QTest::newRow("another part") << wmaToOgg + "[ogg @ 0x1] Peak level dB: 99\n" << "none";
        QTest::newRow("none") << wmaToOgg << "none";
    }

    void peakLevel()
    {
        QFETCH(QByteArray, output);
        ConverterOutputScanner scanner;
        scanner.feed(output);
        scanner.finish();
        QTEST(shown(scanner.peakLevel()), "peak");
        // The filter's figures are no reason.
        if (output.contains("Parsed_astats"))
            QCOMPARE(scanner.lastError(), QString());
    }

    // What came since the last take is cut into chunks of 1024 bytes; only
    // the last chunk's text counts, and a zero byte cuts it.
    void pipeText_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QString>("expected");
        const QByteArray k(1024, 'a');
        QTest::newRow("nothing") << QList<QByteArray>{} << "";
        QTest::newRow("short") << QList<QByteArray>{"hello\r"} << "hello\r";
        QTest::newRow("exactly 1024") << QList<QByteArray>{k} << QString(k);
        QTest::newRow("1500 gives the last 476") << QList<QByteArray>{k, "tail", QByteArray(472, 'a')}
                                                 << QStringLiteral("tail") + QString(472, u'a');
        QTest::newRow("2048 in pieces gives the second chunk")
            << QList<QByteArray>{QByteArray(1000, 'a'), QByteArray(24, 'a') + "b", QByteArray(1023, 'a')}
            << QStringLiteral("b") + QString(1023, u'a');
        QTest::newRow("zero byte cuts") << QList<QByteArray>{QByteArray("ab\0cd", 5)} << "ab";
    }

    void pipeText()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QString, expected);
        ConverterOutputScanner scanner;
        for (const QByteArray &read : reads)
            scanner.feed(read);
        QCOMPARE(scanner.takePipeText(), expected);
        QCOMPARE(scanner.takePipeText(), QString());
    }

    // ffmpeg's words for an output it could not write, at the start of a
    // line, however the output is cut; the same words inside a line are not.
    void writeError_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("failed");
        QTest::newRow("closing") << QByteArray("size= 1kB time=00:00:01.00\rError closing file x.ogg: No space left\n") << true;
        QTest::newRow("trailer") << QByteArray("Error writing trailer of x.wma: No space left on device\n") << true;
        QTest::newRow("frame") << QByteArray("av_interleaved_write_frame(): No space left on device\r\n") << true;
        QTest::newRow("in a title") << QByteArray("    title           : Error closing file\n") << false;
        QTest::newRow("clean") << FfmpegOutput::oggToWma << false;
    }

    void writeError()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, failed);
        for (const qsizetype size : {1, 5, 1000}) {
            ConverterOutputScanner scanner;
            for (qsizetype at = 0; at < output.size(); at += size)
                scanner.feed(QByteArrayView(output).sliced(at, std::min(size, output.size() - at)));
            scanner.finish();
            QCOMPARE(scanner.writeError(), failed);
        }
    }

    // A line that never ends is kept up to MaxLineBytes, however long it
    // grows; the lines after it are read as usual.
    void endlessLine()
    {
        ConverterOutputScanner scanner({"file:a.ogg"});
        const QByteArray noise(1000, 'x');
        for (int i = 0; i < 2000; ++i)
            scanner.feed(noise);
        scanner.feed("\nfile:a.ogg: Invalid argument\n");
        QCOMPARE(scanner.lastError(), QStringLiteral("Invalid argument"));
        for (int i = 0; i < 2000; ++i)
            scanner.feed(noise);
        scanner.finish();
        QCOMPARE(scanner.lastError(), QString(ConverterOutputScanner::MaxLineBytes, u'x'));
    }

    void clockTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("seconds");
        QTest::newRow("seconds") << "00:00:03.11" << "3.11";
        QTest::newRow("minutes") << "00:01:12.50" << "72.5";
        QTest::newRow("hours beyond 99") << "100:00:00.00" << "360000";
        QTest::newRow("negative") << "-00:00:01.50" << "-1.5";
        QTest::newRow("no fraction") << "00:00:03" << "3";
        QTest::newRow("N/A") << "N/A" << "none";
        QTest::newRow("empty") << "" << "none";
        QTest::newRow("two fields") << "01:12.50" << "none";
        QTest::newRow("letters") << "00:0a:03.00" << "none";
        QTest::newRow("two points") << "00:00:03.1.1" << "none";
        QTest::newRow("sign inside") << "00:-1:03.00" << "none";
    }

    void clockTime()
    {
        QFETCH(QString, text);
        QTEST(shown(parseClockTime(text)), "seconds");
    }

    void timeLeft_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("done");
        QTest::addColumn<QString>("left");
        QTest::newRow("half done") << 60.0 << 0.5 << "60";
        QTest::newRow("41 %") << 130.0 << 0.41 << "187";
        QTest::newRow("1 % after 3 s") << 3.0 << 0.01 << "297";
        QTest::newRow("too early") << 2.9 << 0.5 << "none";
        QTest::newRow("too little done") << 100.0 << 0.009 << "none";
        QTest::newRow("nothing done") << 100.0 << 0.0 << "none";
        QTest::newRow("done") << 100.0 << 1.0 << "0";
        QTest::newRow("more than done") << 100.0 << 1.2 << "0";
        QTest::newRow("unknown fraction") << 100.0 << std::nan("") << "none";
    }

    void timeLeft()
    {
        QFETCH(double, elapsed);
        QFETCH(double, done);
        QTEST(shown(secondsLeft(elapsed, done)), "left");
    }

    void clock_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("seconds") << qint64(5) << "0:05";
        QTest::newRow("minutes") << qint64(130) << "2:10";
        QTest::newRow("hours") << qint64(3723) << "1:02:03";
        QTest::newRow("a hundred hours") << qint64(360000) << "100:00:00";
        QTest::newRow("negative") << qint64(-3) << "0:00";
    }

    void clock()
    {
        QFETCH(qint64, seconds);
        QTEST(clockText(seconds), "text");
    }

    // What both front ends show of a batch, from the driver's signals on a
    // clock of the test's: the count, the share by duration (a row not yet
    // heard of weighs its size at the known rows' seconds per byte), the
    // time left from the converter's pace, the running files, and the
    // summary's counts with the inputs failed before the batch.
    void batchStatus()
    {
        Workspace ws;
        BatchStatus status(threeRows(ws));
        double now = 0;
        status.setClock([&now] { return now; });
        status.setFailedBefore(1);
        status.started();
        status.rowStarted(0);
        QCOMPARE(status.text(), QStringLiteral("[1/4] 0% | a.wma ..."));
        status.rowDuration(0, 100);
        now = 1;
        status.rowProgress(0, QStringLiteral("10 KB"), 10);
        now = 5;
        status.rowProgress(0, QStringLiteral("50 KB"), 50);
        // 4 s for 40 s of audio: 5 s left of a, 10 s each for b and c.
        QCOMPARE(status.text(false), QStringLiteral("[1/4] 16% 0:25 left"));
        QCOMPARE(status.text(), QStringLiteral("[1/4] 16% 0:25 left | a.wma 50%"));
        now = 10;
        RowResult converted;
        converted.outcome = RowResult::Outcome::Converted;
        status.rowFinished(0, converted);
        status.rowStarted(1);
        status.rowFinished(1, RowResult());
        QCOMPARE(status.text(false), QStringLiteral("[3/4] 66% 0:10 left"));
        QCOMPARE(status.converted(), 1);
        QCOMPARE(status.failed(), 2);
        QCOMPARE(status.summaryText(std::nullopt), QStringLiteral("Converted 1 of 4 files; 2 failed."));
        QCOMPARE(status.summaryText(72000), QStringLiteral("Converted 1 of 4 files in 1:12; 2 failed."));
    }

    // A length a row's input declares (the tag reader's answer) weighs that
    // row in place of its size; the converter's own figure, when it has come,
    // is not undone by a declared one that comes later.
    void batchStatusDeclaredLength()
    {
        Workspace ws;
        BatchStatus status(threeRows(ws));
        double now = 0;
        status.setClock([&now] { return now; });
        status.started();
        status.rowStarted(0);
        status.rowDuration(0, 100);
        status.rowDeclaredLength(0, 1000);
        now = 1;
        status.rowProgress(0, QStringLiteral("10 KB"), 10);
        now = 5;
        status.rowProgress(0, QStringLiteral("50 KB"), 50);
        // As without a declared length: 5 s left of a, 10 s each for b and c.
        QCOMPARE(status.text(false), QStringLiteral("[0/3] 16% 0:25 left"));
        // b declares 10 s: 1 s of work, where its size said 10 s; c, still
        // weighed by its size, now at the 55 s per 1000 bytes of a and b.
        status.rowDeclaredLength(1, 10);
        QCOMPARE(status.text(false), QStringLiteral("[0/3] 30% 0:12 left"));
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
