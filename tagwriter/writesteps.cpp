#include "writesteps.h"

#include "completionrecord.h"
#include "tagset.h"

#include <QFile>

#include <algorithm>

namespace tagwrite {

void fail(const QString &reason)
{
    throw WriteFailure{reason};
}

namespace {

thread_local const std::atomic<bool> *stopFlag = nullptr;

} // namespace

const char *const kStoppedReason = "the write was stopped";

StopScope::StopScope(const std::atomic<bool> *stop) : m_outer(stopFlag)
{
    stopFlag = stop;
}

StopScope::~StopScope()
{
    stopFlag = m_outer;
}

void checkStop()
{
    if (stopFlag && stopFlag->load(std::memory_order_relaxed))
        fail(QString::fromLatin1(kStoppedReason));
}

void checkStopEvery(std::size_t &counter)
{
    // A thousand names or values take well under a millisecond to render.
    if (++counter % 1024 == 0)
        checkStop();
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString grouped(qsizetype number)
{
    QString digits = QString::number(number);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return digits;
}

void notePictureCuts(const TagSet &tags, bool textCut, QStringList &cuts)
{
    if (tags.picturesLeftOut > 0) {
        const qsizetype kept = qsizetype(tags.pictures.size());
        cuts << QStringLiteral("pictures (%1, %2 kept)").arg(grouped(kept + qsizetype(tags.picturesLeftOut)), grouped(kept));
    }
    if (textCut)
        cuts << QStringLiteral("pictures (a MIME type or description cut at a NUL character)");
}

void noteCuts(const std::vector<std::string> &from, QStringList &cuts)
{
    for (const std::string &cut : from)
        cuts << fromUtf8(cut);
}

bool writeFully(QFile &to, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 n = to.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void copyRest(QFile &from, QFile &to)
{
    // A buffer no larger than what is left: most outputs are smaller than
    // the 1 MiB that streams a long one.
    const qint64 left = from.size() - from.pos();
    QByteArray buffer(qsizetype(std::clamp<qint64>(left, 4096, 1 << 20)), Qt::Uninitialized);
    for (;;) {
        checkStop();
        const qint64 n = from.read(buffer.data(), buffer.size());
        if (n < 0)
            fail(QStringLiteral("the output cannot be read: %1").arg(from.errorString()));
        if (n == 0)
            return;
        if (!writeFully(to, buffer.constData(), n))
            fail(QStringLiteral("the tags cannot be written: %1").arg(to.errorString()));
    }
}

void expectAudioPart(QFile &temp, qint64 head, const CompletionRecord &record)
{
    if (!temp.flush())
        fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    if (temp.size() != head + record.audioSize)
        fail(QStringLiteral("the tags cannot be written"));
}

} // namespace tagwrite
