#pragma once

#include "converterarguments.h"
#include "fileidentity.h"
#include "outputnaming.h"
#include "outputclaim.h"
#include "rowresult.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Where the driver finds its converter and how far it searches for a free
// output name; fixed for the driver's life.
struct DriverConfig {
    // The program's own folder, searched first for the converter.
    QString appDir;
    // Searched next (not on Windows, where only appDir counts).
    QStringList searchPath;
    // The highest number an output name's "-<n>" suffix is given before a
    // row whose every name is taken fails.
    int maxOutputSuffix = kMaxOutputSuffix;
    // The converter itself when the caller has looked it up already (the
    // command line, before it makes the output folder); when empty, it is
    // looked up at each batch's start, so a converter installed meanwhile
    // is found by the window's next batch.
    QString converter;

    // The running program's folder and the system's PATH.
    static DriverConfig system();
};

// One input of a batch.
struct BatchRow {
    // The input's full path, the row's identity.
    QString path;
    // The input's file name as shown in messages.
    QString caption;
    // Where under the output folder its output goes, with "/" between
    // folders ("A/Album"); empty for the output folder itself. Folders are
    // made as needed.
    QString outputSubfolder;
    // What an output's record keeps of the input's path, so that update
    // mode knows the same input again: its place below the folder given
    // ("Post/01.wma"), or for a file given itself the bytes of its own whole
    // path; empty for the whole path as Qt holds it.
    QByteArray place;
    // The identity of the file path named when the row was listed
    // (regularFileIdAt: one stat, the file never opened): the row converts
    // that file only, and fails with "the input was replaced after it was
    // listed" when another stands at path when it starts. Nothing: the file
    // found at path when the row starts.
    std::optional<FileId> identity = std::nullopt;
};

// What to convert: the rows in list order, where to and which way.
struct BatchRequest {
    QList<BatchRow> rows;
    QString outputFolder;
    // WMA to OGG when true, OGG to WMA when false.
    bool wmaToOgg = true;
    // What the encoder is asked for; the default asks for nothing.
    OutputQuality quality;
    // How many children may run at once, 1 to BatchDriver::kMaxJobs.
    int jobs = 1;
    // With more than one job, rows start largest input first, so the end of
    // a batch is not one long file converting alone. Output names are still
    // those of list order: every row's name is taken before a row later in
    // the list starts.
    bool largestFirst = false;
    // Update mode: a row whose output, at the name this run gives it,
    // already holds its input as it is now (completionrecord.h) ends
    // UpToDate without a child; one whose output was made from it but is no
    // longer current is converted to a fresh name that then takes the older
    // output's place. Any other file at a name is passed over as always.
    bool update = false;

    // Appends a row for path, its caption its file name.
    void addRow(const QString &path);
};

// Converts a batch of input files, up to the request's number of jobs at a
// time. A request is checked (output folder, converter tool) and then its
// rows start in list order (or largest first); each row's output name is
// claimed in list order just before it is needed (outputclaim.h: nothing
// stands at a name until the output is whole). Everything that happens is
// reported by signals; nothing here waits on a person or pumps events.
//
// Each running row is a Conversion (conversion.h), which owns its output
// and children and ends in the row's one RowResult; the driver keeps only
// the batch: the order rows start in, their names taken in list order, the
// job slots, hold and stop. TimerTimer(), driven by the front end's timer,
// polls the running conversions for the progress display.
class Conversion;

class BatchDriver : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxJobs = 64;

    explicit BatchDriver(const DriverConfig &config = DriverConfig::system(), QObject *parent = nullptr);
    ~BatchDriver() override;

    // Starts a batch. Refused, with message() saying why, when the output
    // folder is empty or missing or the converter tool is missing; nothing
    // happens when a batch runs already or the request has no row. Returns
    // whether the batch started; it may also have ended already.
    bool start(const BatchRequest &request);

    // Reads the running children's output and reports progress; a child
    // found to have ended is judged.
    void TimerTimer();

    // While held, no row starts and the batch does not end; children that
    // run go on and are judged. resume() carries on where it stopped.
    void hold();
    void resume();
    bool isHeld() const { return m_held; }

    // Ends a running batch at once: each running row ends through its own
    // state (a child still converting is killed without waiting and its
    // partial output removed, and the row finishes as Stopped; a row whose
    // converter has ended keeps its output, with its tags or a word that
    // they were not copied), no further row starts and batchEnded() follows.
    void stop();
    // True when the last batch ended through stop().
    bool wasStopped() const { return m_stopRequested; }

    bool isBatchRunning() const { return m_batchRunning; }
    // Children converting now.
    int runningCount() const;

    // The row started last and its output; with one child at a time, the
    // row being converted.
    const QString &currentOutput() const { return FCurrentOutput; }
    qint32 currentIndex() const { return FCurrentIndex; }

signals:
    // The request was taken; rows follow.
    void batchStarted();
    // A row's child was started to write output.
    void rowStarted(int row, const QString &output);
    // The converted size of a running row as the status panel shows it, and
    // how far it has got in percent, -1 when that is not known.
    void rowProgress(int row, const QString &sizeText, int percent);
    // The running row's input duration in seconds, as its converter gave it;
    // comes with each rowProgress() once known.
    void rowDuration(int row, double seconds);
    // The length a running row's input declares, once its tag reader has
    // answered; rowDuration() supersedes it.
    void rowDeclaredLength(int row, double seconds);
    // A row has ended, with its one result.
    void rowFinished(int row, const RowResult &result);
    // A text for the user, about row (or about the batch when row is -1):
    // "Can't convert ...", "Can't start convert process.", a refusal.
    // reason, when not empty, says more about it than text does (what is
    // missing and how to get it).
    void message(int row, const QString &text, const QString &reason = QString());
    // The batch has ended: after its last row, when the converter could not
    // start, or through stop().
    void batchEnded();

private:
    struct Slot;

    void startNext();
    int nextRowToStart();
    bool reserveOutput(int row);
    void StartConvert(Slot &slot, int row);
    void rowEnded(Slot &slot, const RowResult &result);
    void finishRow(int row, const RowResult &result);
    void endBatchIfDone();
    void endBatch();
    Slot *freeSlot();

    const DriverConfig m_config;
    std::vector<std::unique_ptr<Slot>> m_slots;
    BatchRequest m_request;
    QString m_converter;
    QString FCurrentOutput;
    qint32 FCurrentIndex = -1;
    // Rows in the order they start, the next of them to start, and the next
    // row in list order whose output name is to be taken.
    std::vector<int> m_order;
    qsizetype m_nextStart = 0;
    int m_nextReserve = 0;
    // The run's claims, its room and its folders; shared with the
    // conversions, so the room outlives a child that is being killed.
    std::shared_ptr<OutputClaimer> m_claimer;
    // Why no output can be made in the folder at all, when so.
    QString m_claimError;
    QByteArray m_settings;
    // Per row: its output's claim once taken and not yet handed to a child,
    // and whether it has finished.
    std::vector<std::optional<OutputClaim>> m_claims;
    // What each row's claim had to say of its name (a name mapped for the
    // file system), added to the row's warnings when it ends.
    std::vector<QStringList> m_notes;
    std::vector<bool> m_finished;
    bool m_batchRunning = false;
    bool m_stopRequested = false;
    bool m_startFailed = false;
    bool m_held = false;
};
