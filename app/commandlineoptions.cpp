#include "commandlineoptions.h"

#include "batchdriver.h"
#include "nativefiles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <optional>

#ifndef Q_OS_WIN
namespace {

// A byte b that is not part of valid UTF-8 is read as kByteEscape + b.
constexpr char16_t kByteEscape = 0xdc00;

} // namespace
#endif

QStringList programArguments([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
#ifdef Q_OS_WIN
    // argv is in the ANSI code page there, which loses characters.
    return QCoreApplication::arguments();
#else
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        QString text;
        for (qsizetype k = 0; k < bytes.size();) {
            const uchar lead = uchar(bytes.at(k));
            const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
            const QByteArray sequence = bytes.mid(k, length);
            if (lead >= 0x80 && !isUtf8(sequence)) {
                text += QChar(char16_t(kByteEscape + lead));
                ++k;
            } else {
                text += QString::fromUtf8(sequence);
                k += length;
            }
        }
        arguments << text;
    }
    return arguments;
#endif
}

QByteArray argumentBytes(const QString &argument)
{
#ifdef Q_OS_WIN
    return toNativePath(argument);
#else
    QByteArray bytes;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c.isHighSurrogate() && i + 1 < argument.size() && argument.at(i + 1).isLowSurrogate()) {
            bytes += argument.mid(i, 2).toUtf8();
            ++i;
        } else if (c.unicode() >= kByteEscape + 0x80 && c.unicode() <= kByteEscape + 0xff) {
            bytes += char(c.unicode() - kByteEscape);
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
#endif
}

bool argumentsOpenWindow(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return false;
    }
    return true;
}

namespace {

// --quality's value for the direction: a Vorbis level (-1 to 10, as oggenc
// takes it, fractions allowed) or "lossless" for OGG, a bit rate in kbit/s
// (a "k" after it allowed) for WMA. Nothing, with error set, when text is
// none of these.
std::optional<OutputQuality> parseQuality(const QString &text, bool wmaToOgg, QString *error)
{
    const QString value = text.trimmed().toLower();
    if (wmaToOgg) {
        if (value == QStringLiteral("lossless"))
            return OutputQuality{OutputQuality::Kind::Lossless, 0};
        static const QRegularExpression level(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (level.match(value).hasMatch() && ok && number >= -1 && number <= 10)
            return OutputQuality{OutputQuality::Kind::Vorbis, number};
        *error = QStringLiteral("--quality for OGG takes a level from -1 to 10 (as oggenc -q) or lossless, not \"%1\".")
                     .arg(text);
        return std::nullopt;
    }
    static const QRegularExpression rate(QStringLiteral("^[0-9]+k?$"));
    const int kbps = QString(value).remove(u'k').toInt();
    if (rate.match(value).hasMatch() && kbps >= kWmaMinKbps && kbps <= kWmaMaxKbps)
        return OutputQuality{OutputQuality::Kind::WmaRate, double(kbps)};
    *error = value == QStringLiteral("lossless")
                 ? QStringLiteral("--quality lossless needs --to ogg: WMA is always lossy here.")
                 : QStringLiteral("--quality for WMA takes a bit rate from %1 to %2 (kbit/s), not \"%3\".")
                       .arg(kWmaMinKbps)
                       .arg(kWmaMaxKbps)
                       .arg(text);
    return std::nullopt;
}

} // namespace

int defaultJobs()
{
    return std::clamp(QThread::idealThreadCount(), 1, BatchDriver::kMaxJobs);
}

CommandLineOptions parseCommandLine(const QStringList &arguments)
{
    CommandLineOptions options;
    QCommandLineParser parser;
    const QCommandLineOption toOption({QStringLiteral("t"), QStringLiteral("to")}, QString(), QStringLiteral("format"));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                          QStringLiteral("dir"));
    const QCommandLineOption jobsOption({QStringLiteral("j"), QStringLiteral("jobs")}, QString(), QStringLiteral("n"));
    const QCommandLineOption qualityOption({QStringLiteral("q"), QStringLiteral("quality")}, QString(),
                                           QStringLiteral("level"));
    const QCommandLineOption updateOption(QStringList{QStringLiteral("u"), QStringLiteral("update")});
    const QCommandLineOption verboseOption(QStringList{QStringLiteral("verbose")});
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({toOption, outputOption, jobsOption, qualityOption, updateOption, verboseOption, helpOption,
                       versionOption});
    const auto refuse = [&options](const QString &reason) {
        options.action = CommandLineOptions::Action::Refuse;
        options.error = reason;
        return options;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(helpOption)) {
        options.action = CommandLineOptions::Action::Help;
        return options;
    }
    if (parser.isSet(versionOption)) {
        options.action = CommandLineOptions::Action::Version;
        return options;
    }

    const QString to = parser.value(toOption).toLower();
    if (!parser.isSet(toOption))
        return refuse(QStringLiteral("missing --to ogg|wma."));
    if (to != QStringLiteral("ogg") && to != QStringLiteral("wma"))
        return refuse(QStringLiteral("--to takes ogg or wma, not \"%1\".").arg(parser.value(toOption)));
    options.wmaToOgg = to == QStringLiteral("ogg");
    options.jobs = defaultJobs();
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        const QString text = parser.value(jobsOption);
        const int jobs = text.toInt(&ok);
        // Digits only: no sign, blank or other base sneaks through.
        const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (!ok || !digits || jobs < 1 || jobs > BatchDriver::kMaxJobs)
            return refuse(QStringLiteral("--jobs takes a whole number from 1 to %1, not \"%2\".")
                              .arg(BatchDriver::kMaxJobs)
                              .arg(text));
        options.jobs = jobs;
    }
    if (parser.isSet(qualityOption)) {
        QString error;
        const std::optional<OutputQuality> quality = parseQuality(parser.value(qualityOption), options.wmaToOgg, &error);
        if (!quality)
            return refuse(error);
        options.quality = *quality;
    }
    options.update = parser.isSet(updateOption);
    options.verbose = parser.isSet(verboseOption);
    options.inputs = parser.positionalArguments();
    if (options.inputs.isEmpty())
        return refuse(QStringLiteral("no FILE to convert."));
    options.outputFolder = parser.value(outputOption);
    options.action = CommandLineOptions::Action::Convert;
    return options;
}
