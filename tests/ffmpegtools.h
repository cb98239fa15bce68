#pragma once

// Making and inspecting real audio files in tests, with the system's ffmpeg
// and ffprobe.

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// Runs a tool to its end (bounded); true when it exited with code 0.
// output and errors, when given, receive its standard output and error.
//
// Wine on a loaded machine now and then fails to bring a new process up:
// the child dies in Wine's own start-up, before any of the program runs,
// and CreateProcess reports "Internal error". Nothing of the tool happened
// then, so such a start is tried again, a few times at most.
inline bool runTool(const QString &program, const QStringList &args, QString *output = nullptr,
                    QString *errors = nullptr)
{
    QProcess process;
    for (int attempt = 1;; ++attempt) {
        process.start(program, args);
        if (process.waitForStarted(60000) || process.error() != QProcess::FailedToStart || attempt == 3)
            break;
        qWarning() << program << "did not start:" << process.errorString() << "- starting it again";
    }
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    const QByteArray errorText = process.readAllStandardError();
    if (!ok)
        qWarning() << program << args << errorText << process.errorString() << "exit status"
                   << process.exitStatus() << "code" << process.exitCode();
    if (errors)
        *errors = QString::fromUtf8(errorText);
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return ok;
}

// Runs ffmpeg with args, then the output path; folders are made as needed.
// Writes the files one after another into to, as a chained Ogg is made.
inline bool concatenate(const QStringList &files, const QString &to)
{
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QString &name : files) {
        QFile in(name);
        if (!in.open(QIODevice::ReadOnly) || out.write(in.readAll()) < 0)
            return false;
    }
    return true;
}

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
    // Every stream's type, in order: "audio", "video", or "cover" for a
    // picture shown as a stream.
    QStringList streams;
    int channels = 0;
    int sampleRate = 0;
};

// What ffprobe reads from path: the first audio stream's codec, channels and
// rate, every stream's type, the duration and the title and artist tags,
// wherever the container keeps them.
inline AudioProbe probeAudio(const QString &path)
{
    AudioProbe result;
    QString out;
    runTool(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries",
             "stream=codec_name,codec_type,channels,sample_rate:stream_disposition=attached_pic:"
             "format=duration:format_tags=title,artist:stream_tags=title,artist",
             "file:" + path},
            &out);
    // Windows' text mode ends ffprobe's lines with \r\n.
    out.remove(u'\r');
    QMap<QString, QString> section;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QStringLiteral("[/"))) {
            section.insert(line.section(u'=', 0, 0).toLower(), line.section(u'=', 1));
            continue;
        }
        const QString type = section.value(QStringLiteral("codec_type"));
        if (line == QStringLiteral("[/STREAM]"))
            result.streams << (section.value(QStringLiteral("disposition:attached_pic")) == QStringLiteral("1")
                                   ? QStringLiteral("cover")
                                   : type);
        if (type == QStringLiteral("audio") && result.codec.isEmpty()) {
            result.codec = section.value(QStringLiteral("codec_name"));
            result.channels = section.value(QStringLiteral("channels")).toInt();
            result.sampleRate = section.value(QStringLiteral("sample_rate")).toInt();
        }
        if (line == QStringLiteral("[/FORMAT]"))
            result.duration = section.value(QStringLiteral("duration")).toDouble();
        for (const char *tag : {"tag:title", "tag:artist"}) {
            const QString value = section.value(QLatin1String(tag));
            QString &field = tag == QByteArrayView("tag:title") ? result.title : result.artist;
            if (!value.isEmpty() && field.isEmpty())
                field = value;
        }
        section.clear();
    }
    return result;
}

// Why ffprobe does not open path as a player would: its own error line (a
// WMA of more streams than it takes, a header it cannot parse), or that it
// finds no audio stream; empty when it opens the file and its audio. Every
// WMA a test writes goes through it once.
inline QString ffprobeRefusal(const QString &path)
{
    QString types;
    QString errors;
    const bool ok = runTool(QStringLiteral("ffprobe"),
                            {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", "file:" + path},
                            &types, &errors);
    if (!ok || !errors.trimmed().isEmpty())
        return QStringLiteral("ffprobe: ") + (errors.trimmed().isEmpty() ? QStringLiteral("failed") : errors.trimmed());
    types.remove(u'\r');
    if (!types.split(u'\n').contains(QStringLiteral("audio")))
        return QStringLiteral("ffprobe finds no audio stream");
    return {};
}

// How long path's first audio stream plays, from its first packet to the end
// of its last: what ffprobe states as a duration can be a guess from the
// file's size.
inline double audioDuration(const QString &path)
{
    QString out;
    runTool(QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time", "-of",
             "csv=p=0", "file:" + path},
            &out);
    out.remove(u'\r');
    double first = 0;
    double end = 0;
    bool seen = false;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u',');
        if (fields.size() < 2)
            continue;
        const double pts = fields.at(0).toDouble();
        if (!seen)
            first = pts;
        seen = true;
        end = pts + fields.at(1).toDouble();
    }
    return end - first;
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
