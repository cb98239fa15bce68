#include "processreaper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>

namespace {

// How long, in all, the children still there at the end are waited for.
constexpr int kFinalWaitMs = 5000;

class Reaper : public QObject
{
public:
    using QObject::QObject;

    ~Reaper() override
    {
        const QDeadlineTimer deadline(kFinalWaitMs);
        for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
            process->kill();
            process->waitForFinished(int(qMax<qint64>(0, deadline.remainingTime())));
        }
    }
};

Reaper *reaper()
{
    static QPointer<Reaper> instance;
    if (!instance && QCoreApplication::instance())
        instance = new Reaper(QCoreApplication::instance());
    return instance;
}

} // namespace

void ProcessReaper::reap(std::unique_ptr<QProcess> process, std::function<void()> afterEnd)
{
    if (!process)
        return;
    process->disconnect();
    Reaper *owner = reaper();
    if (!owner) {
        // No event loop will ever see it end: it is waited for here,
        // bounded.
        process->kill();
        process->waitForFinished(kFinalWaitMs);
        process.reset();
        if (afterEnd)
            afterEnd();
        return;
    }
    QProcess *child = process.release();
    child->setParent(owner);
    if (child->state() == QProcess::NotRunning) {
        // Gone already; the object may be the one whose signal is being
        // delivered, so it goes once that is over.
        child->deleteLater();
        if (afterEnd)
            afterEnd();
        return;
    }
    QObject::connect(child, &QProcess::finished, child, [child, afterEnd = std::move(afterEnd)] {
        child->deleteLater();
        if (afterEnd)
            afterEnd();
    });
    child->kill();
}
