// Writes tags into long converted files and prints what it cost: the time,
// and this process's peak resident memory before and after (the files are
// rewritten through a copy on disk, so the peak must not grow with their
// length). Makes its inputs with ffmpeg's generators.
//
//   build/bin/tagwritebench [--minutes N]
#include "tagcopy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

double peakMiB()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"minutes", "Length of each file.", "N", "60"});
    parser.process(app);
    const QString minutes = parser.value("minutes");
    QTemporaryDir dir;

    TagSet tags;
    tags.family = TagFamily::Ogg;
    tags.fields = {{"ALBUM", {"Album"}}, {"ARTIST", {"Ann", "Bob"}}, {"GENRE", {"Rock", "Jazz"}}, {"TITLE", {"Title"}}};
    tags.pictures = {{3, "image/jpeg", "front", std::string(500 * 1000, 'p')}};

    std::printf("%-6s %10s %10s %14s %14s\n", "format", "size MB", "seconds", "peak before", "peak after");
    for (const QString &format : {QStringLiteral("wma"), QStringLiteral("ogg")}) {
        const QString path = dir.filePath("long." + format);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "anoisesrc=color=pink:duration=" + QString::number(minutes.toInt() * 60), "-ac", "2",
                                "-c:a", format == "wma" ? "wmav2" : "libvorbis", path});
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        const double before = peakMiB();
        QElapsedTimer timer;
        timer.start();
        if (const Result<QStringList> written = rewriteWithTags(tags, path); !written) {
            std::fprintf(stderr, "%s\n", qPrintable(written.reason()));
            return 1;
        }
        std::printf("%-6s %10.1f %10.2f %11.1f MiB %10.1f MiB\n", qPrintable(format),
                    double(QFileInfo(path).size()) / 1e6, double(timer.elapsed()) / 1000.0, before, peakMiB());
    }
    return 0;
}
