#pragma once

// Making and inspecting real audio files in tests, with the system's ffmpeg
// and ffprobe.

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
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

// Runs ffmpeg with args, then the output path; folders are made as needed.
inline bool makeMedia(const QString &path, const QStringList &args)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{"file:" + path});
}

// A three-second stereo tone at 44.1 kHz in codec, with extra output options
// (tags, say).
inline bool makeTone(const QString &path, const QString &codec, const QStringList &extra = {})
{
    return makeMedia(path, QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-ac",
                                       "2", "-c:a", codec}
                               + extra);
}

struct AudioProbe {
    QString codec;
    double duration = 0;
    QString title;
    QString artist;
    // Every stream's type, in order ("audio", "video").
    QStringList streams;
    int channels = 0;
    int sampleRate = 0;
};

// What ffprobe reads from path: the first stream's codec, channels and rate,
// every stream's type, the duration and the title and artist tags, wherever
// the container keeps them.
inline AudioProbe probeAudio(const QString &path)
{
    AudioProbe result;
    QString out;
    runTool(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries",
             "stream=codec_name,codec_type,channels,sample_rate:format=duration:format_tags=title,artist:"
             "stream_tags=title,artist",
             "-of", "default=noprint_wrappers=1", "file:" + path},
            &out);
    for (const QString &line : out.split(u'\n')) {
        const QString key = line.section(u'=', 0, 0).toLower();
        const QString value = line.section(u'=', 1);
        const bool first = result.streams.size() <= 1;
        if (key == QStringLiteral("codec_name") && result.codec.isEmpty())
            result.codec = value;
        else if (key == QStringLiteral("codec_type"))
            result.streams << value;
        else if (key == QStringLiteral("channels") && first)
            result.channels = value.toInt();
        else if (key == QStringLiteral("sample_rate") && first)
            result.sampleRate = value.toInt();
        else if (key == QStringLiteral("duration"))
            result.duration = value.toDouble();
        else if (key == QStringLiteral("tag:title"))
            result.title = value;
        else if (key == QStringLiteral("tag:artist"))
            result.artist = value;
    }
    return result;
}

// One frame of a lavfi video source as a picture file (its type follows the
// name's extension); returns the file's bytes, empty on failure.
inline QByteArray makeImage(const QString &path, const QString &source)
{
    if (!makeMedia(path, {"-f", "lavfi", "-i", source, "-frames:v", "1", "-update", "1"}))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
