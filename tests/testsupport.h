#pragma once

// Shared pieces of the tests: a recording stand-in for a front end, a
// program folder holding the fake converter, fake converter scripts, and
// small file and process helpers.

#include "batchdriver.h"
#include "outputnaming.h"
#include "converterprocess.h"
#include "fileidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <QMap>
#include <QSet>

#include <functional>
#include <optional>

// Stands in for a front end: holds the rows of a batch, builds the driver's
// request from them and records what the driver reports.
class BatchRecorder : public QObject
{
public:
    struct Row {
        QString caption;
        QString output;
        QString path;
        QString subfolder;
        QByteArray place;
        // The identity of the file path named when the row was listed,
        // as a front end records it (listRow); none for a row made by hand.
        std::optional<FileId> identity = std::nullopt;
    };

    QList<Row> rows;
    QString folder;
    bool direction = true;
    int jobs = 1;
    bool largestFirst = false;
    bool update = false;
    OutputQuality quality;
    QStringList messages;
    // Every report in order: "started:<caption>", "converted:<caption>",
    // "uptodate:<caption>", "leftalone:<caption>", "failed:<caption>", "stopped:<caption>", "nostart:<caption>",
    // "message:<text>", "ended".
    QStringList events;
    // Each row's last result.
    QMap<int, RowResult> results;
    // The last progress reported: "<caption> <size>".
    QString progress;
    // Called for each message once it is recorded, as a front end's answer.
    std::function<void(const QString &)> onMessage;

    explicit BatchRecorder(BatchDriver &driver);

    void addRow(const QString &path, const QString &subfolder = {}, const QByteArray &place = {})
    {
        rows.append({fileNamePart(path), QString(), path, subfolder, place});
    }
    // Appends a row for path with the identity of the file it names now, as
    // a front end lists an input.
    void listRow(const QString &path)
    {
        rows.append({fileNamePart(path), QString(), path, QString(), QByteArray(), regularFileIdAt(path)});
    }
    QStringList outputs() const;
    BatchRequest request() const;
    // Hands the rows to the driver; whether the batch started.
    bool start() { return m_driver.start(request()); }

private:
    BatchDriver &m_driver;
};

// The converter's file name in a program folder.
inline QString converterFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ffmpeg.exe");
#else
    return QStringLiteral("ffmpeg");
#endif
}

// A program folder whose "ffmpeg" is the fake converter (or, with real set,
// a folder without one, so the system's ffmpeg is used), plus room for
// inputs and outputs.
class Workspace
{
public:
    explicit Workspace(bool realConverter = false) : m_real(realConverter)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("app"));
        QDir(m_dir.path()).mkpath(QStringLiteral("out"));
#ifdef Q_OS_WIN
        // Windows takes the converter only from the program's folder:
        // ffmpeg.exe and its libraries (empty ones do for the fake).
        if (realConverter) {
            const QDir from(QStringLiteral(TONKARI_CONVERTER_DIR));
            for (const QString &name : from.entryList({"ffmpeg.exe", "av*.dll", "sw*.dll"}, QDir::Files))
                QFile::copy(from.filePath(name), appDir() + u'/' + name);
        } else {
            QFile::copy(QStringLiteral(FAKE_CONVERTER), appDir() + QStringLiteral("/ffmpeg.exe"));
            for (const char *library : {"avcodec.dll", "avformat.dll", "avutil.dll", "swscale.dll"})
                write(QStringLiteral("app/") + QLatin1String(library), {});
        }
#else
        if (!realConverter)
            QFile::link(QStringLiteral(FAKE_CONVERTER), appDir() + QStringLiteral("/ffmpeg"));
#endif
    }
    QString appDir() const { return m_dir.path() + QStringLiteral("/app"); }
    QString outDir() const { return m_dir.path() + QStringLiteral("/out"); }
    QString path(const QString &relative) const { return m_dir.path() + u'/' + relative; }

    // Writes content to relative (folders made as needed); returns its path.
    QString write(const QString &relative, const QByteArray &content) const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(full));
        file.write(content);
        return full;
    }
    // A fake converter script: the lines follow the "#fake" header.
    QString script(const QString &relative, const QByteArray &lines) const
    {
        return write(relative, "#fake\n" + lines);
    }
    // A fake converter script that writes bytes of output, then its process
    // id to pidFile when one is given, then waits until it is killed.
    QString hangScript(const QString &relative, int bytes = 0, const QString &pidFile = {}) const;

    // The driver's settings for this folder: the fake converter in appDir(),
    // or with real set the system's ffmpeg (found on PATH).
    DriverConfig config() const;

private:
    QTemporaryDir m_dir;
    bool m_real;
};

// Starts the recorder's batch and waits, bounded, for it to end; true when
// it ended (or was refused).
bool runBatch(BatchDriver &driver, BatchRecorder &batch, int timeoutMs = 30000);

// A batch driver on a workspace, its rows written into ws.outDir(): with the
// fake converter, or with real set the system's ffmpeg.
struct DriverSetup {
    explicit DriverSetup(bool real = false) : ws(real), driver(ws.config()), batch(driver)
    {
        batch.folder = ws.outDir();
    }
    bool run(int timeoutMs = 30000) { return runBatch(driver, batch, timeoutMs); }

    Workspace ws;
    BatchDriver driver;
    BatchRecorder batch;
};

// The same with the system's ffmpeg. Its run() also opens every WMA that a
// converted row wrote with ffprobe, once, and fails when one does not open.
struct RealBatch : DriverSetup {
    RealBatch() : DriverSetup(true) {}
    bool run(int timeoutMs = 30000);

private:
    QSet<QString> m_probed;
};

// The number a fake converter wrote to file, 0 until it is there.
qint64 readPid(const QString &file);

// Creates "<base>.<ext>" and "<base>-1.<ext>" to "<base>-<last>.<ext>" in
// folder, so that every output name up to last is taken.
bool takeNumberedNames(const QString &folder, const QString &base, const QString &ext, int last);

inline QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// The sizes of the files a run is making in its working folder inside
// folder (its lock file left out).
#ifndef Q_OS_WIN
// A WMA of count distinct short names, made in dir by the crafted-input
// maker (beside the tests); empty when it could not be made.
inline QString makeNamesWma(const QString &dir, int count)
{
    const QString maker = QCoreApplication::applicationDirPath() + QStringLiteral("/makehostile");
    if (QProcess::execute(maker, {QStringLiteral("names"), dir, QString::number(count)}) != 0)
        return {};
    return dir + QStringLiteral("/wma-names.wma");
}

// Writes, as program, a converter that hands the system's ffmpeg a
// two-second tone in place of its input: ffmpeg reads many tags one by one
// (quadratic), while the program's own work on them is what a test is
// after. Returns program, empty when there is no ffmpeg.
inline QString writeToneConverter(const QString &program)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty() || !QFile::link(ffmpeg, program + QStringLiteral(".real")))
        return {};
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/usr/bin/python3\n"
               "import os, sys\n"
               "args = sys.argv[1:]\n"
               "i = args.index('-i')\n"
               "if args[i - 2] == '-f':\n"
               "    args[i - 1] = 'lavfi'\n"
               "args[i + 1] = 'sine=frequency=440:duration=2'\n"
               "os.execv(sys.argv[0] + '.real', ['ffmpeg'] + args)\n");
    file.close();
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}
#endif

inline QList<qint64> roomFileSizes(const QString &folder)
{
    QList<qint64> sizes;
    const QDir dir(folder);
    for (const QString &room : dir.entryList({QStringLiteral(".tonkari-room-*")}, QDir::Dirs | QDir::Hidden)) {
        const QDir inside(dir.filePath(room));
        for (const QFileInfo &file : inside.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (file.fileName() != QStringLiteral("lock"))
                sizes << file.size();
        }
    }
    return sizes;
}
