#include "testsupport.h"

#include "ffmpegtools.h"

BatchRecorder::BatchRecorder(BatchDriver &driver) : m_driver(driver)
{
    connect(&driver, &BatchDriver::batchStarted, this, [this] {
        for (Row &row : rows)
            row.output.clear();
    });
    connect(&driver, &BatchDriver::rowStarted, this,
            [this](int row) { events << QStringLiteral("started:") + rows.at(row).caption; });
    connect(&driver, &BatchDriver::rowProgress, this, [this](int row, const QString &size) {
        progress = rows.at(row).caption + u' ' + size;
    });
    connect(&driver, &BatchDriver::rowFinished, this, [this](int row, const RowResult &result) {
        results[row] = result;
        const char *kind = "failed:";
        switch (result.outcome) {
        case RowResult::Outcome::Converted:
            rows[row].output = fileNamePart(result.output);
            kind = "converted:";
            break;
        case RowResult::Outcome::UpToDate:
            rows[row].output = fileNamePart(result.output);
            kind = result.leftAlone ? "leftalone:" : "uptodate:";
            break;
        case RowResult::Outcome::Failed:
            break;
        case RowResult::Outcome::Stopped:
            kind = "stopped:";
            break;
        case RowResult::Outcome::CouldNotStart:
            kind = "nostart:";
            break;
        }
        events << QLatin1String(kind) + rows.at(row).caption;
    });
    connect(&driver, &BatchDriver::message, this, [this](int, const QString &text) {
        messages << text;
        events << QStringLiteral("message:") + text;
        if (onMessage)
            onMessage(text);
    });
    connect(&driver, &BatchDriver::batchEnded, this, [this] { events << QStringLiteral("ended"); });
}

QStringList BatchRecorder::outputs() const
{
    QStringList list;
    for (const Row &row : rows)
        list << row.output;
    return list;
}

BatchRequest BatchRecorder::request() const
{
    BatchRequest request;
    for (const Row &row : rows)
        request.rows.append({row.path, row.caption, row.subfolder, row.place, row.identity});
    request.outputFolder = folder;
    request.wmaToOgg = direction;
    request.jobs = jobs;
    request.largestFirst = largestFirst;
    request.quality = quality;
    request.update = update;
    return request;
}

QString Workspace::hangScript(const QString &relative, int bytes, const QString &pidFile) const
{
    QByteArray lines;
    if (bytes > 0)
        lines += "out " + QByteArray::number(bytes) + '\n';
    if (!pidFile.isEmpty())
        lines += "pid " + pidFile.toUtf8() + '\n';
    return script(relative, lines + "hang\n");
}

DriverConfig Workspace::config() const
{
    return {appDir(), m_real ? systemSearchPath() : QStringList(), kMaxOutputSuffix, QString()};
}

bool runBatch(BatchDriver &driver, BatchRecorder &batch, int timeoutMs)
{
    QSignalSpy ended(&driver, &BatchDriver::batchEnded);
    if (!batch.start() || !ended.isEmpty() || !driver.isBatchRunning())
        return true;
    return ended.wait(timeoutMs);
}

bool RealBatch::run(int timeoutMs)
{
    if (!DriverSetup::run(timeoutMs))
        return false;
    bool opened = true;
    for (const RowResult &result : std::as_const(batch.results)) {
        if (!result.converted() || !result.output.endsWith(QStringLiteral(".wma")) || m_probed.contains(result.output))
            continue;
        m_probed.insert(result.output);
        const QString refusal = ffprobeRefusal(result.output);
        if (!refusal.isEmpty()) {
            qWarning().noquote() << result.output << "does not open:" << refusal;
            opened = false;
        }
    }
    return opened;
}

qint64 readPid(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll().trimmed().toLongLong() : 0;
}

bool takeNumberedNames(const QString &folder, const QString &base, const QString &ext, int last)
{
    for (int i = 0; i <= last; ++i) {
        const QString name = i == 0 ? base + u'.' + ext : QStringLiteral("%1-%2.%3").arg(base).arg(i).arg(ext);
        QFile taken(folder + u'/' + name);
        if (!taken.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}
