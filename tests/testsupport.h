#pragma once

// Shared pieces of the tests: a recording stand-in for the window, a program
// folder holding the fake converter, and small file helpers.

#include "batchdriver.h"
#include "outputnaming.h"
#include "windowoperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

struct FakeRow {
    QString caption;
    QString output;
    QString path;
};

// Records what the driver does to the window; messages are answered at once.
class FakeWindow : public WindowOperations
{
public:
    QList<FakeRow> rows;
    QString folder;
    bool direction = true;
    bool panelVisible = false;
    QString panelCaption;
    bool timerEnabled = false;
    bool controlsEnabled = true;
    QStringList messages;
    // Every visible change in order: "busy", "idle", "hide", "message:<text>".
    QStringList events;
    bool pump = true;
    // Called for each message once it is recorded, as the user's answer.
    std::function<void(const QString &)> onMessage;

    void addRow(const QString &path) { rows.append({fileNamePart(path), QString(), path}); }
    QStringList outputs() const
    {
        QStringList list;
        for (const FakeRow &row : rows)
            list << row.output;
        return list;
    }

    int rowCount() const override { return int(rows.size()); }
    QString rowCaption(int row) const override { return rows.at(row).caption; }
    QString rowPath(int row) const override { return rows.at(row).path; }
    void setRowOutput(int row, const QString &name) override { rows[row].output = name; }
    QString outputFolder() const override { return folder; }
    void setOutputFolder(const QString &text) override { folder = text; }
    bool wmaToOgg() const override { return direction; }
    bool logPanelVisible() const override { return panelVisible; }
    void hideLogPanel() override
    {
        panelVisible = false;
        events << QStringLiteral("hide");
    }
    void setLogPanelCaption(const QString &caption) override { panelCaption = caption; }
    void setTimerEnabled(bool enabled) override { timerEnabled = enabled; }
    void SetControlsEnabled(bool enabled) override
    {
        controlsEnabled = enabled;
        panelVisible = !enabled;
        events << (enabled ? QStringLiteral("idle") : QStringLiteral("busy"));
    }
    void ShowMessage(const QString &text) override
    {
        messages << text;
        events << QStringLiteral("message:") + text;
        if (onMessage)
            onMessage(text);
    }
    void processMessages() override
    {
        if (pump)
            QCoreApplication::processEvents();
    }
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
    explicit Workspace(bool realConverter = false)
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

private:
    QTemporaryDir m_dir;
};

// Presses Convert and waits, bounded, for the batch to end.
inline bool runBatch(BatchDriver &driver, int timeoutMs = 30000)
{
    QSignalSpy ended(&driver, &BatchDriver::batchEnded);
    driver.ConvertButtonClick();
    if (!ended.isEmpty() || !driver.isBatchRunning())
        return true;
    return ended.wait(timeoutMs);
}

// A batch driver that runs the system's ffmpeg, writing into ws.outDir().
struct RealBatch {
    Workspace ws{true};
    FakeWindow window;
    BatchDriver driver{window};
    RealBatch()
    {
        driver.FAppDir = ws.appDir();
        window.folder = ws.outDir();
    }
};

inline QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}
