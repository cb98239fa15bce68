#pragma once

// Making and inspecting real audio files in tests, with the system's ffmpeg
// and ffprobe.

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// Runs a tool to its end (bounded); true when it exited with code 0.
// output, when given, receives its standard output.
inline bool runTool(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.start(program, args);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (!ok)
        qWarning() << program << args << process.readAllStandardError();
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return ok;
}

// A three-second stereo tone at 44.1 kHz in codec, with extra output options
// (tags, say); folders are made as needed.
inline bool makeTone(const QString &path, const QString &codec, const QStringList &extra = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return runTool(QStringLiteral("ffmpeg"),
                   QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=3:sample_rate=44100", "-ac", "2", "-c:a", codec}
                       + extra + QStringList{"file:" + path});
}

struct AudioProbe {
    QString codec;
    double duration = 0;
    QString title;
    QString artist;
};

// What ffprobe reads from path: the first stream's codec, the duration and
// the title and artist tags, wherever the container keeps them.
inline AudioProbe probeAudio(const QString &path)
{
    AudioProbe result;
    QString out;
    runTool(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries",
             "stream=codec_name:format=duration:format_tags=title,artist:stream_tags=title,artist", "-of",
             "default=noprint_wrappers=1", "file:" + path},
            &out);
    // Windows' text mode ends ffprobe's lines with \r\n.
    out.remove(u'\r');
    for (const QString &line : out.split(u'\n')) {
        const QString key = line.section(u'=', 0, 0).toLower();
        const QString value = line.section(u'=', 1);
        if (key == QStringLiteral("codec_name") && result.codec.isEmpty())
            result.codec = value;
        else if (key == QStringLiteral("duration"))
            result.duration = value.toDouble();
        else if (key == QStringLiteral("tag:title"))
            result.title = value;
        else if (key == QStringLiteral("tag:artist"))
            result.artist = value;
    }
    return result;
}

// Whether the ffmpeg the tests convert with is there: the system's, or on
// Windows the one built for the program's folder.
inline bool ffmpegAvailable()
{
#ifdef Q_OS_WIN
    return QFileInfo::exists(QStringLiteral(TONKARI_CONVERTER_DIR "/ffmpeg.exe"));
#else
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
#endif
}
