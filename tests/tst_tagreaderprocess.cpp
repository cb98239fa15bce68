// The tag reader child: real inputs, hostile inputs, its limits, and what
// the program sees of each.
#include "ffmpegtools.h"
#include "tagreaderprocess.h"
#include "tagtools.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Bounds every wait for the child: far above what any case takes.
constexpr int kWaitMs = 60000;

TagReadOutcome outcomeOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? TagReadOutcome() : spy.at(0).at(0).value<TagReadOutcome>();
}

// Replaces the 4 bytes before the first occurrence of marker with a field
// length of 0xFFFFFFFC, as a hostile comment header declares it.
bool declareHugeField(const QString &path, const QByteArray &marker)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(marker);
    if (at < 4)
        return false;
    bytes.replace(at - 4, 4, QByteArray("\xFC\xFF\xFF\xFF", 4));
    return file.seek(0) && file.write(bytes) == bytes.size();
}

} // namespace

class TestTagReaderProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Starts a reader on path, its identity recorded now, and waits for its
    // answer.
    static TagReadOutcome read(TagReaderProcess &reader, const QString &path)
    {
        FileIdentity identity;
        identity.record(path);
        QSignalSpy finished(&reader, &TagReaderProcess::finished);
        reader.start(path, identity);
        if (!finished.wait(kWaitMs) || finished.count() != 1)
            return {false, {}, QStringLiteral("no single answer")};
        return outcomeOf(finished);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ffmpegAvailable());
        QVERIFY(QFileInfo(TagReaderProcess::defaultProgram()).isExecutable());
    }

    void readsTags_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("family");
        QTest::newRow("WMA") << "wmav2" << int(TagFamily::Asf);
        QTest::newRow("Ogg Vorbis") << "libvorbis" << int(TagFamily::Ogg);
        QTest::newRow("Ogg Opus") << "libopus" << int(TagFamily::Ogg);
        QTest::newRow("Ogg FLAC") << "flac" << int(TagFamily::Ogg);
    }

    // Tags and pictures come back from the child whole, in their order.
    void readsTags()
    {
        QFETCH(QString, codec);
        QFETCH(int, family);
        const QString input = path(QStringLiteral("tagged-%1.%2").arg(codec, codec == "wmav2" ? "wma" : "ogg"));
        QVERIFY(makeTone(input, codec));
        const QByteArray image(3000, 'i');
        QVERIFY(writeTags(input, {{"TITLE", {"Tïtle"}}, {"GENRE", {"Rock", "Jazz", "Blues"}}},
                          {{4, "image/png", "back", image}, {3, "image/jpeg", "front", image + "2"}}));
        TagReaderProcess reader;
        const TagReadOutcome outcome = read(reader, input);
        QVERIFY2(outcome.ok, qPrintable(outcome.reason));
        QCOMPARE(int(outcome.tags.family), family);
        QCOMPARE(outcome.tags.values("TITLE"), std::vector<std::string>{"Tïtle"});
        QCOMPARE(outcome.tags.values("GENRE"), (std::vector<std::string>{"Rock", "Jazz", "Blues"}));
        QCOMPARE(outcome.tags.pictures.size(), std::size_t(2));
        QCOMPARE(outcome.tags.pictures[0].description, std::string("back"));
        QCOMPARE(outcome.tags.pictures[1].data, std::string(image.constData(), image.size()) + "2");
        QVERIFY(!reader.isRunning());
    }

    // Inputs that must not hang, crash or fill the program: each ends with
    // its reason, at once.
    void hostileInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("huge comment field length, Vorbis") << "vorbis" << "the input's tags are damaged";
        QTest::newRow("huge comment field length, Opus") << "opus" << "the input's tags are damaged";
        QTest::newRow("a FIFO put in the input's place") << "fifo" << "the input is not a regular file";
        QTest::newRow("another file put in its place") << "other" << "the input was replaced during the conversion";
        QTest::newRow("no file left") << "gone" << "the input cannot be opened: ";
    }

    void hostileInputs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString input = path(QStringLiteral("hostile-%1.ogg").arg(kind));
        QVERIFY(makeTone(input, kind == "opus" ? QStringLiteral("libopus") : QStringLiteral("libvorbis")));
        QVERIFY(writeTags(input, {{"ARTIST", {"a"}}, {"TITLE", {"t"}}}));
        FileIdentity identity;
        QVERIFY(identity.record(input));
        if (kind == "vorbis" || kind == "opus") {
            QVERIFY(declareHugeField(input, "TITLE="));
        } else if (kind == "fifo") {
#ifdef Q_OS_UNIX
            QVERIFY(QFile::remove(input));
            QCOMPARE(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
#else
            QSKIP("FIFOs are POSIX");
#endif
        } else if (kind == "other") {
            // Made while the first still exists, so it cannot get its inode.
            QVERIFY(makeTone(input + ".new.ogg", QStringLiteral("libvorbis")));
            // QFile renames over no file: the old one goes first.
            QVERIFY(QFile::remove(input));
            QVERIFY(QFile::rename(input + ".new.ogg", input));
        } else if (kind == "gone") {
            QVERIFY(QFile::remove(input));
        }
        TagReaderProcess reader;
        QSignalSpy finished(&reader, &TagReaderProcess::finished);
        reader.start(input, identity);
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(finished.count(), 1);
        const TagReadOutcome outcome = outcomeOf(finished);
        QVERIFY(!outcome.ok);
        // The system words why a file cannot be opened.
        QVERIFY2(reason.endsWith(u' ') ? outcome.reason.startsWith(reason) : outcome.reason == reason,
                 qPrintable(outcome.reason));
    }

    void memoryLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("ok");
        QTest::newRow("within 512 MiB") << TagReaderProcess::kMemoryLimit << true;
        QTest::newRow("over 64 MiB") << qint64(64) * 1024 * 1024 << false;
    }

    // A reader that needs more memory than its limit is stopped by it, and
    // says so: a 30 MB picture needs about 100 MB to read.
    void memoryLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, ok);
        const QString input = path(QStringLiteral("large-picture.ogg"));
        if (!QFileInfo::exists(input)) {
            QVERIFY(makeTone(input, QStringLiteral("libvorbis")));
            QByteArray data(30 * 1000 * 1000, Qt::Uninitialized);
            for (qsizetype i = 0; i < data.size(); ++i)
                data[i] = char(i * 7919 >> 3);
            QVERIFY(writeTags(input, {{"TITLE", {"t"}}}, {{3, "image/png", "", data}}));
        }
#ifdef Q_OS_WIN
        // Wine accepts a job object's memory limit and does not enforce it.
        if (!ok && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
            QSKIP("Wine does not enforce a job object's memory limit; Windows does");
#endif
        TagReaderProcess reader;
        reader.setLimits(limit, TagReaderProcess::kTimeLimitMs);
        const TagReadOutcome outcome = read(reader, input);
        QCOMPARE(outcome.ok, ok);
        if (ok)
            QCOMPARE(outcome.tags.pictures.size(), std::size_t(1));
        else
            QCOMPARE(outcome.reason, QStringLiteral("reading the input's tags needed more than 64 MiB"));
    }

    // The wall-time limit stops the reader and reports once; stop() ends it
    // with no report; a new start forgets the old one.
    void timeLimitAndStop()
    {
        const QString input = path(QStringLiteral("timed.wma"));
        QVERIFY(makeTone(input, QStringLiteral("wmav2")));
        FileIdentity identity;
        QVERIFY(identity.record(input));
        TagReaderProcess reader;
        QSignalSpy finished(&reader, &TagReaderProcess::finished);

        reader.start(input, identity);
        QVERIFY(reader.isRunning());
        reader.timeLimitReached();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(outcomeOf(finished).reason, QStringLiteral("reading the input's tags took more than 20 s"));
        QVERIFY(!reader.isRunning());
        reader.timeLimitReached(); // nothing left to stop
        QCOMPARE(finished.count(), 1);

        finished.clear();
        reader.start(input, identity);
        reader.stop();
        QVERIFY(!reader.isRunning());
        // A start whose input cannot be opened reports later, not at all
        // once a new start came.
        reader.start(path(QStringLiteral("missing.wma")), identity);
        reader.start(input, identity);
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(finished.count(), 1);
        QVERIFY2(outcomeOf(finished).ok, qPrintable(outcomeOf(finished).reason));
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    // A protected WMA is told as one however its header hides the licence's
    // object or the stream's flag, and whether its tags can be read or not:
    // damaged or oversized tags drop the tags, never what was seen of the
    // audio. The variants are the crafted-input maker's.
    void protectedVariants_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("tagsReason");
        const QString damaged = QStringLiteral("the input's tags are damaged");
        QTest::newRow("object, flag, scrambled") << "drm-protected" << true << "";
        QTest::newRow("object, scrambled") << "drm-scrambled" << true << "";
        QTest::newRow("object, clear audio") << "drm-header-clear" << true << "";
        QTest::newRow("extended object") << "drm-extended" << true << "";
        QTest::newRow("digital signature") << "drm-signature" << true << "";
        QTest::newRow("flag only") << "drm-flag-only" << true << "";
        QTest::newRow("object count 1") << "drm-count-one" << true << "";
        QTest::newRow("flag inside the extension") << "drm-in-extension" << true << "";
        QTest::newRow("object past the header's size") << "drm-past-header" << true << "";
        QTest::newRow("after an extension 2 bytes too large") << "drm-extension-size" << true << damaged;
        QTest::newRow("after content description lengths that lie") << "drm-description-lengths" << true << damaged;
        QTest::newRow("after a 68 MB tag") << "drm-huge-tag" << true << "the input's tags take more than 64 MiB";
        QTest::newRow("flagged stream without a packet") << "drm-second-stream" << false << "";
    }

    void protectedVariants()
    {
        QFETCH(QString, file);
        QFETCH(bool, marked);
        QFETCH(QString, tagsReason);
        const QString maker = QCoreApplication::applicationDirPath() + QStringLiteral("/makehostile");
        if (!QFileInfo(maker).isExecutable())
            QSKIP("the crafted-input maker is not built here");
        const QString dir = path(QStringLiteral("drm"));
        if (!QFileInfo::exists(dir)) {
            QProcess make;
            make.start(maker, {QStringLiteral("drm"), dir});
            QVERIFY(make.waitForFinished(kWaitMs));
            QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        }
        TagReaderProcess reader;
        const TagReadOutcome outcome = read(reader, dir + u'/' + file + QStringLiteral(".wma"));
        QCOMPARE(outcome.tags.protectedAudio, marked);
        QCOMPARE(int(outcome.tags.family), int(TagFamily::Asf));
        QVERIFY(outcome.tags.audio && outcome.tags.audio->plausible());
        QCOMPARE(outcome.reason, tagsReason);
        QCOMPARE(outcome.ok, tagsReason.isEmpty());
        QCOMPARE(outcome.tags.values("ARTIST"),
                 tagsReason.isEmpty() ? std::vector<std::string>{"Shop"} : std::vector<std::string>{});
    }

    void brokenReaders_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");
        QTest::newRow("writes without end") << "/usr/bin/yes" << "the input's tags take more than 64 MiB";
        QTest::newRow("answers nothing") << "/bin/true" << "the tag reader's answer cannot be read";
        QTest::newRow("fails") << "/bin/false" << "the tag reader failed (exit code 1)";
        QTest::newRow("missing") << "/nonexistent/tonkari-tagreader" << "the tag reader cannot be started: ";
    }

    // Whatever the child does, one answer comes back, and it says why.
    void brokenReaders()
    {
#ifndef Q_OS_UNIX
        QSKIP("the stand-in readers are POSIX tools");
#endif
        QFETCH(QString, program);
        QFETCH(QString, reason);
        const QString input = path(QStringLiteral("plain.ogg"));
        QVERIFY(makeTone(input, QStringLiteral("libvorbis")));
        TagReaderProcess reader;
        reader.setProgram(program);
        const TagReadOutcome outcome = read(reader, input);
        QVERIFY(!outcome.ok);
        // Qt words the system's reason for a program that cannot start.
        QVERIFY2(reason.endsWith(u' ') ? outcome.reason.startsWith(reason) : outcome.reason == reason,
                 qPrintable(outcome.reason));
    }

    // The answer is read as it comes, each value made as its bytes come:
    // in runs of any length (a number or a text cut anywhere), it reads as
    // the whole bytes do, and one byte short, or one too many, not at all.
    // Bytes that are no answer are kept whole for the reason they give.
    void answerAsItComes()
    {
        TagSet tags;
        tags.family = TagFamily::Ogg;
        tags.declaredLength = 61.5;
        tags.fields = {{"LYRICS", {std::string(200000, 'v')}}, {"TITLE", {"T", "U"}}};
        tags.pictures = {{3, "image/png", "front", std::string(70000, '\x89')}};
        tags.notCarried = {{"X", "binary value"}};
        tags.valuesLeftOut = {{"GENRE", 7}};
        tags.audio = AudioHeader{48000, 2, false};
        const std::string bytes = serialise(tags);
        for (const std::size_t run : {std::size_t(1), std::size_t(3), std::size_t(4099), bytes.size()}) {
            for (const int extra : {0, -1, 1}) {
                const std::string given = extra < 0 ? bytes.substr(0, bytes.size() - 1) : bytes + std::string(std::size_t(extra), '\0');
                TagSetReader reader;
                for (std::size_t at = 0; at < given.size(); at += run)
                    reader.append(std::string_view(given).substr(at, run));
                QCOMPARE(reader.size(), given.size());
                QVERIFY(reader.unread().empty());
                const std::optional<TagSet> read = reader.finish();
                QCOMPARE(read.has_value(), extra == 0);
                if (read)
                    QVERIFY(*read == tags);
                QCOMPARE(reader.size(), std::size_t(0));
            }
        }
        TagSetReader reader;
        reader.append("the input is no WMA");
        reader.append(std::string_view("\0TNK", 4));
        QCOMPARE(reader.unread(), std::string_view("the input is no WMA\0TNK", 23));
        QVERIFY(!reader.finish());
    }
};

QTEST_GUILESS_MAIN(TestTagReaderProcess)
#include "tst_tagreaderprocess.moc"
