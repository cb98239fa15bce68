#include "batchdriver.h"

#include "filesize.h"
#include "outputnaming.h"
#include "progress.h"
#include "tagcopy.h"
#include "textutil.h"
#include "windowoperations.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// Creates path as a new empty file; fails when anything, a symbolic link or
// a directory included, already exists there.
bool reserve(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

void removeFile(const QString &path)
{
    if (!path.isEmpty() && QFileInfo(path).isFile())
        QFile::remove(path);
}

QString cantConvert(const QString &name)
{
    return QStringLiteral("Can't convert \"%1\".").arg(name);
}

} // namespace

BatchDriver::BatchDriver(WindowOperations &window, QObject *parent)
    : QObject(parent), FAppDir(QCoreApplication::applicationDirPath()),
      converterSearchPath(systemSearchPath()), m_window(window)
{
    // Queued, so the end is handled outside QProcess's own signal emission and
    // may release the process object.
    connect(&FProcessInfo, &ConverterProcess::finished, this, &BatchDriver::childFinishedNotified,
            Qt::QueuedConnection);
}

BatchDriver::~BatchDriver() = default;

template <typename Body> void BatchDriver::guarded(Body body)
{
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    };
    {
        FInTimer = true;
        Reset reset{FInTimer};
        body();
    }
    // An end notified while the body ran is handled now, once.
    while (m_endPending) {
        m_endPending = false;
        handleEndIfEnded();
    }
}

void BatchDriver::ConvertButtonClick()
{
    if (m_window.rowCount() == 0)
        return;
    const QString folder = trimControls(m_window.outputFolder());
    m_window.setOutputFolder(folder);
    if (folder.isEmpty()) {
        m_window.ShowMessage(QStringLiteral("Please select a output folder."));
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        m_window.ShowMessage(QStringLiteral("Directory \"%1\" don't exists.").arg(folder));
        return;
    }
    m_converter = findConverter(FAppDir, converterSearchPath);
    if (m_converter.isEmpty()) {
        m_window.ShowMessage(QStringLiteral("Deocder files missed, software need re-install."));
        return;
    }
    for (int row = 0; row < m_window.rowCount(); ++row)
        m_window.setRowOutput(row, QString());
    m_batchRunning = true;
    startFrom(0);
}

void BatchDriver::startFrom(int row)
{
    for (; row < m_window.rowCount(); ++row) {
        FCurrentIndex = row;
        FCurrentName = m_window.rowCaption(row);
        const QString input = m_window.rowPath(row);
        const bool wmaToOgg = m_window.wmaToOgg();
        // The name is taken by creating the file, so neither a link planted at
        // it nor a file made there after the look is ever written through.
        FCurrentOutput = MakeOutputFileName(input, m_window.outputFolder(), wmaToOgg, reserve);
        if (!FCurrentOutput.isEmpty()) {
            StartConvert(converterArguments(input, FCurrentOutput, wmaToOgg));
            return;
        }
        failRow(row);
    }
    endBatch();
}

void BatchDriver::failRow(int row)
{
    if (m_window.logPanelVisible())
        m_window.hideLogPanel();
    emit rowFinished(row, QString());
    m_window.ShowMessage(cantConvert(FCurrentName));
}

void BatchDriver::endBatch()
{
    FCurrentOutput.clear();
    FCurrentIndex = -1;
    m_batchRunning = false;
    m_window.SetControlsEnabled(true);
    emit batchEnded();
}

void BatchDriver::StartConvert(const QStringList &args)
{
    m_window.setLogPanelCaption(QStringLiteral("Start to convert \"%1\" ...").arg(FCurrentName));
    FProcessInfo.terminate();
    if (!m_window.logPanelVisible()) {
        m_window.SetControlsEnabled(false);
        m_window.processMessages();
    }
    if (FProcessInfo.start(m_converter, args)) {
        m_window.setTimerEnabled(true);
        return;
    }
    // The reservation is ours and still empty.
    removeFile(FCurrentOutput);
    m_batchRunning = false;
    if (m_window.logPanelVisible())
        m_window.SetControlsEnabled(true);
    m_window.ShowMessage(QStringLiteral("Can't start convert process."));
    emit batchEnded();
}

void BatchDriver::TimerTimer()
{
    if (FInTimer)
        return;
    guarded([this] {
        m_window.processMessages();
        const QString text = FProcessInfo.ReadPipeText();
        if (!text.isEmpty())
            progressStep(text);
        else if (FProcessInfo.hasChild() && !FProcessInfo.isRunning())
            childEnded();
    });
}

void BatchDriver::childFinishedNotified()
{
    if (FInTimer) {
        m_endPending = true;
        return;
    }
    handleEndIfEnded();
}

void BatchDriver::handleEndIfEnded()
{
    if (!FProcessInfo.hasChild() || FProcessInfo.isRunning())
        return;
    guarded([this] {
        // What the child wrote last is still shown before the row is judged.
        const QString text = FProcessInfo.ReadPipeText();
        if (!text.isEmpty())
            progressStep(text);
        childEnded();
    });
}

void BatchDriver::progressStep(const QString &text)
{
    if (!m_window.logPanelVisible()) {
        m_window.SetControlsEnabled(false);
        m_window.processMessages();
    }
    if (!m_window.logPanelVisible())
        return;
    if (const auto size = progressSizeText(text))
        m_window.setLogPanelCaption(QStringLiteral("Converting \"%1\" ... %2").arg(FCurrentName, *size));
}

void BatchDriver::childEnded()
{
    m_window.setTimerEnabled(false);
    const bool exitedCleanly = FProcessInfo.succeeded();
    FProcessInfo.release();
    if (!m_window.logPanelVisible())
        return;
    const int row = FCurrentIndex;
    if (exitedCleanly && GetFileSizeOf(FCurrentOutput) > 0) {
        // Good audio stays converted whatever becomes of its tags.
        QString reason;
        if (!copyTags(m_window.rowPath(row), FCurrentOutput, &reason))
            emit tagsNotCopied(row, reason);
        m_window.setRowOutput(row, fileNamePart(FCurrentOutput));
        emit rowFinished(row, FCurrentOutput);
    } else {
        // Empty or partly written: this child wrote it at a name that was
        // free when chosen, so nothing of the user's is lost.
        removeFile(FCurrentOutput);
        failRow(row);
    }
    startFrom(row + 1);
}

void BatchDriver::terminateChild()
{
    if (!FProcessInfo.isRunning())
        return;
    FProcessInfo.terminate();
    removeFile(FCurrentOutput);
}
