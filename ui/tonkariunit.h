#pragma once

#include "batchdriver.h"
#include "dialogs.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;
class BatchStatus;
class RowsByPath;

// What HomepageLabel opens: Tonkari has no public web page, so its home page
// is the documentation installed with it (README.md in the documentation
// folder of the installed tree on Linux, README.txt in the install root
// above bin\Tonkari.exe on Windows), found from the running program's
// folder; run from a build, where nothing is installed, the README of the
// source tree it was built from.
QUrl homepageUrl();

// The program's one window: the direction, the list of input files, the
// output folder and the Convert and Close buttons. It owns the batch driver,
// hands it the list when Convert is pressed and draws what the driver
// reports. Controls and handlers carry the names the rest of the program
// knows them by.
class TTonkariForm : public QWidget
{
    Q_OBJECT

public:
    // dialogs answers every dialog the window opens; without one the
    // platform's own are used. It must outlive the window.
    explicit TTonkariForm(Dialogs *dialogs = nullptr, QWidget *parent = nullptr,
                          const DriverConfig &config = DriverConfig::system());
    ~TTonkariForm() override;

    BatchDriver &driver() { return *m_driver; }
    // The folder the output chooser opens at: the last input's folder or the
    // last folder chosen, whichever came last.
    const QString &lastFolder() const { return FLastFolder; }

    int rowCount() const;
    QString rowCaption(int row) const;
    QString rowPath(int row) const;
    void setRowOutput(int row, const QString &outputName);
    bool wmaToOgg() const;
    bool logPanelVisible() const;
    void setLogPanelCaption(const QString &caption);
    // The status panel's second line while a batch runs: the files ended of
    // all, the share done and the time left, as the command line's status
    // line gives them ("[3/20] 41% 2:10 left").
    QString logPanelStatus() const;
    // What the list says below itself once a batch with failed rows has
    // ended ("Converted 18 of 21 files; 3 failed."); empty while it says
    // nothing.
    QString batchSummary() const;
    // true: idle look (controls enabled, status panel hidden); false: busy
    // look (controls disabled, status panel shown).
    void SetControlsEnabled(bool enabled);
    // A modal message box; returns when the user has acknowledged it.
    // reason, when not empty, follows text as the box's explanation.
    void ShowMessage(const QString &text, const QString &reason = QString());
    // What the row's Output File cell says beyond the output's name, as its
    // tooltip: a converted row's notes on its tags and warnings, one a line;
    // a failed row's "Can't convert" line and its reason. Empty when there
    // is nothing to say, and then the cell bears no mark.
    QString rowNotesText(int row) const;
    bool rowMarked(int row) const;
    // The row's File Name tooltip: the input's whole path, and once
    // converted the output's on a second line after "-> ".
    QString rowNameTip(int row) const;
    // Where below the output folder the row's output goes ("Post/CD1"):
    // the given folder's name and the subfolders down to the file, for a
    // file found in a folder given or dropped; empty for a file given itself.
    QString rowOutputSubfolder(int row) const;
    // The identity of the file the row's path named when it was last added
    // (BatchRow::identity); nothing when it was no regular file then.
    std::optional<FileId> rowIdentity(int row) const;

    // Handlers.
    void ConvertButtonClick();
    void CloseButtonClick();
    // Whether the window may close without asking: not while a batch runs.
    bool FormCloseQuery() const;
    // Stops a running batch (its children stopped, their partial outputs
    // removed) and closes the window, without asking: for a stop signal.
    void stopAndClose();
    void FormDestroy();
    void HomepageLabelClick();
    void AddButtonClick();
    void DelButtonClick();
    void WMAtoOGGRadioButtonClick();
    void OGGtoWMARadioButtonClick();
    void SelectButtonClick();
    void TimerTimer();

    // Adds one input file as Add File does with the file it was given, with
    // the identity of the file its path names now, which its row converts
    // (BatchRow::identity): a file already listed only selects its row and
    // takes its identity anew; the file's folder becomes the last
    // folder and fills an empty output folder edit. reveal selects and shows
    // the file's row; adding many files, leave it to the last one, as showing
    // a row lays out the whole list. Returns whether the file is listed.
    // outputSubfolder: where below the output folder its output goes (see
    // rowOutputSubfolder); an empty output folder edit is then filled with
    // the folder holding the folder given, so the output lands beside its
    // input.
    bool addFile(const QString &path, bool reveal = true, const QString &outputSubfolder = QString());
    // Adds the files of the direction's type among dropped files and folders
    // (native paths, see walkInputs), each as addFile does; says so when
    // there is none, and once for all the files whose names are not UTF-8.
    void addDroppedFiles(const QList<QByteArray> &paths);

    // Controls, owned by the window through their parents.
    QLabel *HomepageLabel;
    QPushButton *ConvertButton;
    QPushButton *CloseButton;
    QFrame *Panel;
    QLabel *WMAImage;
    QLabel *OGGImage;
    QLabel *LeftImage;
    QLabel *RightImage;
    QRadioButton *WMAtoOGGRadioButton;
    QRadioButton *OGGtoWMARadioButton;
    QGroupBox *FileGroupBox;
    QTreeWidget *ListView;
    QPushButton *AddButton;
    QPushButton *DelButton;
    QGroupBox *OutputGroupBox;
    QLineEdit *OutputEdit;
    QPushButton *SelectButton;
    QLabel *LogPanel;
    QTimer *Timer;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void connectDriver();
    void onRowStarted(int row);
    void onRowProgress(int row, const QString &sizeText, int percent);
    void showBatchStatus();
    void setBatchSummary(const QString &text);
    void onRowFinished(int row, const RowResult &result);
    void onMessage(int row, const QString &text, const QString &reason);
    void showHeldMessages();
    void clearRows();
    QTreeWidgetItem *row(int index) const;

    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs *m_dialogs;
    RowsByPath *m_rowsByPath;
    QString FLastFolder;
    std::unique_ptr<BatchDriver> m_driver;
    // A message and the reason that follows it in its box.
    struct HeldMessage {
        QString text;
        QString reason;
    };
    // Messages about a running batch, shown once the driver's step is over;
    // the batch is held until the user has acknowledged them.
    QList<HeldMessage> m_heldMessages;
    // Why failed rows failed, until their "Can't convert" message comes.
    QHash<int, QString> m_failReasons;
    // The running batch's figures, as the command line's status line has
    // them; made afresh for each batch.
    std::unique_ptr<BatchStatus> m_status;
    // The status panel's second line, and the line below the list.
    QLabel *m_statusLine = nullptr;
    QLabel *m_summaryLine = nullptr;
};
