#include "tonkariunit.h"

#include "artwork.h"
#include "batchstatus.h"
#include "filedrop.h"
#include "filesize.h"
#include "inputwalk.h"
#include "nativefiles.h"
#include "pathrules.h"
#include "rownotes.h"
#include "rowsbypath.h"
#include "textutil.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <qdrawutil.h>

#include <algorithm>
#include <functional>

namespace {

const QString kFolderTitle = QStringLiteral("Please select a output folder");

// Data roles of a row's first cell: the input's full path, and where below
// the output folder its output goes.
constexpr int kPathRole = Qt::UserRole;
constexpr int kSubfolderRole = Qt::UserRole + 1;
// The identity of the file the row's path named when it was listed (a
// FileId), none when there was no regular file.
constexpr int kIdentityRole = Qt::UserRole + 2;

enum Column { NameColumn, SizeColumn, OutputColumn };

// A panel with a lowered outer and a raised inner bevel.
class BevelPanel : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
        qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

// A label that acts on a left click.
class ClickableLabel : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
        QLabel::mouseReleaseEvent(event);
    }
};

// Tahoma where it is installed, else the system's sans-serif; 8 point.
QFont windowFont()
{
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                     ? QFont(QStringLiteral("Tahoma"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

void setBaseColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::All, QPalette::Base, colour);
    widget->setPalette(palette);
}

void setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::All, QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Text drawn on a surface of a fixed colour: enabled and disabled.
void setTextColours(QWidget *widget, const QColor &text, const QColor &disabledText)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    widget->setPalette(palette);
}

} // namespace

TTonkariForm::TTonkariForm(Dialogs *dialogs, QWidget *parent, const DriverConfig &config)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_dialogs(dialogs), m_driver(std::make_unique<BatchDriver>(config))
{
    if (!m_dialogs) {
        m_ownDialogs = std::make_unique<QtDialogs>();
        m_dialogs = m_ownDialogs.get();
    }
    setWindowTitle(QStringLiteral("Tonkari 1.0"));
    setFont(windowFont());
    setFixedSize(474, 548);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().topLeft());
    createControls();
    connectDriver();
}

TTonkariForm::~TTonkariForm()
{
    FormDestroy();
}

QUrl homepageUrl()
{
    // Where the installers put the README, from the program's folder: the
    // install root above bin\ on Windows, the documentation folder on Linux.
#ifdef Q_OS_WIN
    const QString relative = QStringLiteral("../README.txt");
#else
    const QString relative = QStringLiteral("../share/doc/tonkari/README.md");
#endif
    const QString installed = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(relative));
    // A program run from its build has no installed README beside it; the
    // source tree it was built from has the same one.
    const QString source = QStringLiteral(TONKARI_SOURCE_README);
    if (!QFileInfo::exists(installed) && QFileInfo::exists(source))
        return QUrl::fromLocalFile(QDir::cleanPath(source));
    return QUrl::fromLocalFile(installed);
}

void TTonkariForm::createControls()
{
    const qreal ratio = devicePixelRatioF();

    auto *link = new ClickableLabel(this);
    link->onClick = [this] { HomepageLabelClick(); };
    HomepageLabel = link;
    HomepageLabel->setObjectName(QStringLiteral("HomepageLabel"));
    HomepageLabel->setGeometry(18, 520, 123, 13);
    HomepageLabel->setText(QStringLiteral("Documentation"));
    HomepageLabel->setTextFormat(Qt::PlainText);
    HomepageLabel->setCursor(Qt::PointingHandCursor);
    HomepageLabel->setToolTip(QDir::toNativeSeparators(homepageUrl().toLocalFile()));
    QFont linkFont = font();
    linkFont.setUnderline(true);
    HomepageLabel->setFont(linkFont);
    HomepageLabel->setForegroundRole(QPalette::Link);

    Panel = new BevelPanel(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setGeometry(16, 16, 441, 493);
    setBackground(Panel, QColor(0xff, 0xfb, 0xf0)); // cream
    // The cream stays whatever the desktop's palette, so the texts drawn
    // straight on it (direction captions, group titles) get fixed dark
    // colours instead of the palette's, which may be light. Controls with
    // surfaces of their own (list, edit, buttons) keep following the palette.
    setTextColours(Panel, Qt::black, QColor(0x6e, 0x6e, 0x6e));

    auto picture = [this](QWidget *parent, const char *name, const QPixmap &pixmap, int x, int y) {
        auto *label = new QLabel(parent);
        label->setObjectName(QString::fromLatin1(name));
        label->setPixmap(pixmap);
        label->setGeometry(QRect(QPoint(x, y), pixmap.deviceIndependentSize().toSize()));
        return label;
    };
    WMAImage = picture(Panel, "WMAImage", documentPicture(QStringLiteral("WMA"), QColor(0xe0, 0x7a, 0x1f), ratio), 39, 16);
    OGGImage = picture(Panel, "OGGImage", documentPicture(QStringLiteral("OGG"), QColor(0x2f, 0x6f, 0xc4), ratio), 254, 16);
    LeftImage = picture(Panel, "LeftImage", arrowPicture(true, ratio), 195, 68);
    RightImage = picture(Panel, "RightImage", arrowPicture(false, ratio), 199, 104);

    WMAtoOGGRadioButton = new QRadioButton(QStringLiteral("WMA to OGG"), Panel);
    WMAtoOGGRadioButton->setObjectName(QStringLiteral("WMAtoOGGRadioButton"));
    WMAtoOGGRadioButton->setGeometry(68, 155, 82, 17);
    WMAtoOGGRadioButton->setChecked(true);
    OGGtoWMARadioButton = new QRadioButton(QStringLiteral("OGG to WMA"), Panel);
    OGGtoWMARadioButton->setObjectName(QStringLiteral("OGGtoWMARadioButton"));
    OGGtoWMARadioButton->setGeometry(280, 155, 82, 17);
    // The captions were laid out for Tahoma; a wider fallback font must not
    // cut them off, so a button grows to its text.
    for (QRadioButton *button : {WMAtoOGGRadioButton, OGGtoWMARadioButton})
        button->resize(std::max(button->width(), button->sizeHint().width()), button->height());
    // Only a button that becomes checked acts; clicking the checked one does nothing.
    connect(WMAtoOGGRadioButton, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            WMAtoOGGRadioButtonClick();
    });
    connect(OGGtoWMARadioButton, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            OGGtoWMARadioButtonClick();
    });

    FileGroupBox = new QGroupBox(QStringLiteral("Input Files"), Panel);
    FileGroupBox->setObjectName(QStringLiteral("FileGroupBox"));
    FileGroupBox->setGeometry(16, 178, 409, 239);

    ListView = new QTreeWidget(FileGroupBox);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setGeometry(16, 24, 378, 172);
    ListView->setColumnCount(3);
    ListView->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("File Size"), QStringLiteral("Output File")});
    ListView->header()->setStretchLastSection(false);
    ListView->header()->setSectionsMovable(false);
    ListView->setColumnWidth(NameColumn, 120);
    ListView->setColumnWidth(SizeColumn, 80);
    ListView->setColumnWidth(OutputColumn, 120);
    ListView->setRootIsDecorated(false);
    ListView->setItemsExpandable(false);
    ListView->setUniformRowHeights(true);
    ListView->setAllColumnsShowFocus(true);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setSortingEnabled(false);
    m_rowsByPath = new RowsByPath(ListView, [](QTreeWidgetItem *row) {
        return row->data(NameColumn, kPathRole).toString();
    });

    // A push button at its place, acting through its handler.
    auto button = [this](QWidget *parent, const char *name, const QString &caption, QRect bounds,
                         void (TTonkariForm::*handler)()) {
        auto *made = new QPushButton(caption, parent);
        made->setObjectName(QString::fromLatin1(name));
        made->setGeometry(bounds);
        connect(made, &QPushButton::clicked, this, handler);
        return made;
    };
    AddButton = button(FileGroupBox, "AddButton", QStringLiteral("&Add File"), {238, 202, 75, 25},
                       &TTonkariForm::AddButtonClick);
    DelButton = button(FileGroupBox, "DelButton", QStringLiteral("&Delete File"), {319, 202, 75, 25},
                       &TTonkariForm::DelButtonClick);
    auto *deleteKey = new QShortcut(QKeySequence::Delete, ListView);
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &TTonkariForm::DelButtonClick);

    OutputGroupBox = new QGroupBox(QStringLiteral("OutPut Folder"), Panel);
    OutputGroupBox->setObjectName(QStringLiteral("OutputGroupBox"));
    OutputGroupBox->setGeometry(16, 423, 409, 54);
    OutputEdit = new QLineEdit(OutputGroupBox);
    OutputEdit->setObjectName(QStringLiteral("OutputEdit"));
    OutputEdit->setGeometry(16, 22, 297, 21);
    SelectButton = button(OutputGroupBox, "SelectButton", QStringLiteral("Select"), {319, 20, 75, 25},
                          &TTonkariForm::SelectButtonClick);

    ConvertButton = button(this, "ConvertButton", QStringLiteral("&Convert"), {301, 515, 75, 25},
                           &TTonkariForm::ConvertButtonClick);
    CloseButton = button(this, "CloseButton", QStringLiteral("C&lose"), {382, 515, 75, 25},
                         &TTonkariForm::CloseButtonClick);

    // Created last so it lies above everything else when shown.
    LogPanel = new QLabel(this);
    LogPanel->setObjectName(QStringLiteral("LogPanel"));
    LogPanel->setGeometry(112, 264, 233, 41);
    LogPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    LogPanel->setLineWidth(1);
    LogPanel->setTextFormat(Qt::PlainText);
    LogPanel->setWordWrap(false);
    LogPanel->setBackgroundRole(QPalette::Button);
    LogPanel->setForegroundRole(QPalette::ButtonText);
    LogPanel->setAutoFillBackground(true);
    // The batch's figures go on a second line below the caption, the two
    // centred together in the panel. (Contents margins would move the
    // panel's frame in with them.)
    const int lineHeight = LogPanel->fontMetrics().height();
    const int inner = LogPanel->height() - 2 * LogPanel->frameWidth();
    const int top = std::max(0, (inner - 2 * lineHeight) / 2);
    LogPanel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LogPanel->setIndent(top);
    m_statusLine = new QLabel(LogPanel);
    m_statusLine->setObjectName(QStringLiteral("LogPanelStatus"));
    m_statusLine->setGeometry(LogPanel->frameWidth(), LogPanel->frameWidth() + top + lineHeight,
                              LogPanel->width() - 2 * LogPanel->frameWidth(), lineHeight);
    m_statusLine->setAlignment(Qt::AlignCenter);
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setForegroundRole(QPalette::ButtonText);
    LogPanel->hide();

    // Below the list, left of its buttons: how a batch with failed rows
    // ended, on the cream, so in the panel's fixed dark text.
    m_summaryLine = new QLabel(FileGroupBox);
    m_summaryLine->setObjectName(QStringLiteral("BatchSummary"));
    m_summaryLine->setGeometry(16, 202, 216, 25);
    m_summaryLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_summaryLine->setTextFormat(Qt::PlainText);
    m_summaryLine->hide();

    setTabOrder(WMAtoOGGRadioButton, OGGtoWMARadioButton);
    setTabOrder(OGGtoWMARadioButton, ListView);
    setTabOrder(ListView, AddButton);
    setTabOrder(AddButton, DelButton);
    setTabOrder(DelButton, OutputEdit);
    setTabOrder(OutputEdit, SelectButton);
    setTabOrder(SelectButton, ConvertButton);
    setTabOrder(ConvertButton, CloseButton);

    auto *drop = new FileDrop({ListView, ListView->viewport(), WMAImage, OGGImage, LeftImage, RightImage}, OutputEdit,
                              [this] { return !m_driver->isBatchRunning(); }, this);
    connect(drop, &FileDrop::inputsDropped, this, &TTonkariForm::addDroppedFiles);
    connect(drop, &FileDrop::folderDropped, OutputEdit, &QLineEdit::setText);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, &TTonkariForm::TimerTimer);
}

QTreeWidgetItem *TTonkariForm::row(int index) const
{
    return ListView->topLevelItem(index);
}

int TTonkariForm::rowCount() const
{
    return ListView->topLevelItemCount();
}

QString TTonkariForm::rowCaption(int index) const
{
    return row(index)->text(NameColumn);
}

QString TTonkariForm::rowPath(int index) const
{
    return row(index)->data(NameColumn, kPathRole).toString();
}

void TTonkariForm::setRowOutput(int index, const QString &outputName)
{
    row(index)->setText(OutputColumn, outputName);
}

QString TTonkariForm::rowNotesText(int index) const
{
    return row(index)->toolTip(OutputColumn);
}

bool TTonkariForm::rowMarked(int index) const
{
    return !row(index)->icon(OutputColumn).isNull();
}

QString TTonkariForm::rowNameTip(int index) const
{
    return row(index)->toolTip(NameColumn);
}

QString TTonkariForm::rowOutputSubfolder(int index) const
{
    return row(index)->data(NameColumn, kSubfolderRole).toString();
}

std::optional<FileId> TTonkariForm::rowIdentity(int index) const
{
    const QVariant identity = row(index)->data(NameColumn, kIdentityRole);
    return identity.isValid() ? std::optional(identity.value<FileId>()) : std::nullopt;
}

bool TTonkariForm::wmaToOgg() const
{
    return WMAtoOGGRadioButton->isChecked();
}

bool TTonkariForm::logPanelVisible() const
{
    return LogPanel->isVisibleTo(this);
}

void TTonkariForm::setLogPanelCaption(const QString &caption)
{
    // One line in a narrow panel: a long file name gives way in its middle,
    // so the start of the text and the converted size stay readable.
    const int room = LogPanel->contentsRect().width() - 2 * LogPanel->fontMetrics().averageCharWidth();
    LogPanel->setText(LogPanel->fontMetrics().elidedText(caption, Qt::ElideMiddle, room));
    LogPanel->setToolTip(caption);
}

QString TTonkariForm::logPanelStatus() const
{
    return m_statusLine->text();
}

QString TTonkariForm::batchSummary() const
{
    return m_summaryLine->isVisibleTo(this) ? m_summaryLine->toolTip() : QString();
}

void TTonkariForm::setBatchSummary(const QString &text)
{
    const int room = m_summaryLine->width();
    m_summaryLine->setText(m_summaryLine->fontMetrics().elidedText(text, Qt::ElideRight, room));
    m_summaryLine->setToolTip(text);
    m_summaryLine->setVisible(!text.isEmpty());
}

void TTonkariForm::showBatchStatus()
{
    if (m_status)
        m_statusLine->setText(m_status->text(false));
}

void TTonkariForm::SetControlsEnabled(bool enabled)
{
    for (QWidget *control : {static_cast<QWidget *>(ListView), static_cast<QWidget *>(AddButton),
                             static_cast<QWidget *>(DelButton), static_cast<QWidget *>(SelectButton),
                             static_cast<QWidget *>(ConvertButton), static_cast<QWidget *>(OutputEdit),
                             static_cast<QWidget *>(WMAtoOGGRadioButton), static_cast<QWidget *>(OGGtoWMARadioButton),
                             static_cast<QWidget *>(CloseButton)})
        control->setEnabled(enabled);

    const QPalette standard = QApplication::palette();
    if (enabled) {
        LogPanel->hide();
        // Back to the palette's own colours rather than a copy of them, so
        // the list and the edit follow a palette that changes later.
        ListView->setPalette(QPalette());
        OutputEdit->setPalette(QPalette());
        return;
    }
    setBaseColour(OutputEdit, standard.color(QPalette::Button));
    setBaseColour(ListView, standard.color(QPalette::Button));
    // Measured from the outer (frame) size although the position is in the
    // client area: the panel sits a panel's height above the centre.
    const QSize outer = frameGeometry().size();
    LogPanel->move((outer.width() - LogPanel->width()) / 2,
                   (outer.height() - LogPanel->height()) / 2 - LogPanel->height());
    LogPanel->raise();
    LogPanel->show();
}

void TTonkariForm::ShowMessage(const QString &text, const QString &reason)
{
    m_dialogs->showMessage(this, QStringLiteral("Tonkari"), text, reason);
}

void TTonkariForm::connectDriver()
{
    connect(m_driver.get(), &BatchDriver::rowStarted, this, [this](int row) { onRowStarted(row); });
    connect(m_driver.get(), &BatchDriver::rowProgress, this, &TTonkariForm::onRowProgress);
    connect(m_driver.get(), &BatchDriver::rowDuration, this, [this](int row, double seconds) {
        if (m_status)
            m_status->rowDuration(row, seconds);
    });
    connect(m_driver.get(), &BatchDriver::rowDeclaredLength, this, [this](int row, double seconds) {
        if (m_status)
            m_status->rowDeclaredLength(row, seconds);
    });
    connect(m_driver.get(), &BatchDriver::rowFinished, this, &TTonkariForm::onRowFinished);
    connect(m_driver.get(), &BatchDriver::message, this, &TTonkariForm::onMessage);
    connect(m_driver.get(), &BatchDriver::batchStarted, this, [this] {
        m_failReasons.clear();
        setBatchSummary(QString());
        if (m_status)
            m_status->started();
        showBatchStatus();
        for (int index = 0; index < rowCount(); ++index) {
            setRowOutput(index, QString());
            row(index)->setToolTip(NameColumn, rowPath(index));
            row(index)->setToolTip(OutputColumn, QString());
            row(index)->setIcon(OutputColumn, QIcon());
        }
    });
    connect(m_driver.get(), &BatchDriver::batchEnded, this, [this] {
        Timer->stop();
        SetControlsEnabled(true);
        // A stopped batch closes the window; one that ran its course says
        // how many of its rows failed, which their boxes told one by one.
        if (m_status && m_status->failed() > 0 && !m_driver->wasStopped())
            setBatchSummary(m_status->summaryText(std::nullopt));
    });
}

void TTonkariForm::ConvertButtonClick()
{
    if (m_driver->isBatchRunning() || rowCount() == 0)
        return;
    const QString folder = trimControls(OutputEdit->text());
    OutputEdit->setText(folder);
    BatchRequest request;
    for (int index = 0; index < rowCount(); ++index)
        request.rows.append({rowPath(index), rowCaption(index), rowOutputSubfolder(index), QByteArray(),
                             rowIdentity(index)});
    request.outputFolder = folder;
    request.wmaToOgg = wmaToOgg();
    m_status = std::make_unique<BatchStatus>(request);
    m_driver->start(request);
}

void TTonkariForm::onRowStarted(int row)
{
    if (m_status)
        m_status->rowStarted(row);
    showBatchStatus();
    setLogPanelCaption(QStringLiteral("Start to convert \"%1\" ...").arg(rowCaption(row)));
    if (!logPanelVisible())
        SetControlsEnabled(false);
    // Each start of the timer gives a full interval before its first tick.
    if (!Timer->isActive())
        Timer->start();
}

void TTonkariForm::onRowProgress(int row, const QString &sizeText, int percent)
{
    if (m_status)
        m_status->rowProgress(row, sizeText, percent);
    showBatchStatus();
    if (!logPanelVisible())
        SetControlsEnabled(false);
    setLogPanelCaption(QStringLiteral("Converting \"%1\" ... %2").arg(rowCaption(row), sizeText));
}

void TTonkariForm::onRowFinished(int row, const RowResult &result)
{
    if (m_driver->runningCount() == 0)
        Timer->stop();
    if (m_status)
        m_status->rowFinished(row, result);
    showBatchStatus();
    switch (result.outcome) {
    case RowResult::Outcome::Converted:
    case RowResult::Outcome::UpToDate: { // the window asks for no update
        setRowOutput(row, fileNamePart(result.output));
        // The output's whole path, as the command line prints it.
        this->row(row)->setToolTip(NameColumn, QStringLiteral("%1\n-> %2").arg(rowPath(row), result.output));
        // What the command line says about the output, in its words, on the
        // row: the cell's tooltip, and a warning mark that shows there is one.
        const QStringList notes = rowNotes(result, rowCaption(row));
        if (!notes.isEmpty()) {
            this->row(row)->setToolTip(OutputColumn, notes.join(u'\n'));
            this->row(row)->setIcon(OutputColumn, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        }
        break;
    }
    case RowResult::Outcome::Failed:
        LogPanel->hide();
        [[fallthrough]];
    case RowResult::Outcome::CouldNotStart:
        // The reason the command line gives, for the box that follows.
        m_failReasons.insert(row, failureReason(result));
        break;
    case RowResult::Outcome::Stopped:
        break;
    }
}

// A message about a batch that goes on holds it until the box is
// acknowledged, so the next file starts only after OK; one that comes when
// the batch is over (a refusal, say) is shown at once.
void TTonkariForm::onMessage(int row, const QString &text, const QString &driverReason)
{
    const QString failReason = m_failReasons.take(row);
    const QString reason = driverReason.isEmpty() ? failReason : driverReason;
    // A row's message tells why it failed: the row keeps that, after its
    // box has gone, as a converted row keeps its notes.
    if (row >= 0 && row < rowCount()) {
        this->row(row)->setToolTip(OutputColumn, reason.isEmpty() ? text : text + u'\n' + reason);
        this->row(row)->setIcon(OutputColumn, style()->standardIcon(QStyle::SP_MessageBoxCritical));
    }
    if (!m_driver->isBatchRunning()) {
        ShowMessage(text, reason);
        return;
    }
    m_driver->hold();
    m_heldMessages.append({text, reason});
    if (m_heldMessages.size() == 1)
        QMetaObject::invokeMethod(this, &TTonkariForm::showHeldMessages, Qt::QueuedConnection);
}

void TTonkariForm::showHeldMessages()
{
    while (!m_heldMessages.isEmpty()) {
        ShowMessage(m_heldMessages.constFirst().text, m_heldMessages.constFirst().reason);
        m_heldMessages.removeFirst();
    }
    m_driver->resume();
}

void TTonkariForm::TimerTimer()
{
    m_driver->TimerTimer();
}

void TTonkariForm::CloseButtonClick()
{
    close();
}

bool TTonkariForm::FormCloseQuery() const
{
    return CloseButton->isEnabled();
}

void TTonkariForm::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery()) {
        event->accept();
        return;
    }
    // A stalled child would otherwise keep the window open for good.
    if (m_driver->isBatchRunning()
        && m_dialogs->askYesNo(this, QStringLiteral("Tonkari"),
                               QStringLiteral("A file is being converted. Stop converting and close Tonkari?"))) {
        m_driver->stop();
        event->accept();
        return;
    }
    event->ignore();
}

void TTonkariForm::stopAndClose()
{
    m_driver->stop();
    close();
}

void TTonkariForm::FormDestroy()
{
    // Children still running are killed and their partial outputs removed;
    // outputs of children that ended by themselves stay.
    m_driver.reset();
}

void TTonkariForm::HomepageLabelClick()
{
    // A desktop without a program for the file would otherwise leave the
    // click without any answer.
    const QUrl url = homepageUrl();
    if (!QDesktopServices::openUrl(url))
        ShowMessage(QStringLiteral("Cannot open the documentation, %1: the desktop has no program to show it.")
                        .arg(QDir::toNativeSeparators(url.toLocalFile())));
}

void TTonkariForm::AddButtonClick()
{
    const bool wma = wmaToOgg();
    const QString path = m_dialogs->openFile(this,
                                             wma ? QStringLiteral("WMA Files (*.wma)") : QStringLiteral("OGG Files (*.ogg)"),
                                             wma ? QStringLiteral("wma") : QStringLiteral("ogg"));
    if (!path.isEmpty())
        addFile(path);
}

bool TTonkariForm::addFile(const QString &path, bool reveal, const QString &outputSubfolder)
{
    QTreeWidgetItem *listed = m_rowsByPath->find(path);
    if (!listed) {
        FLastFolder = folderPart(path);
        const qint64 size = GetFileSizeOf(path);
        if (size >= 0) {
            listed = new QTreeWidgetItem(ListView);
            listed->setText(NameColumn, fileNamePart(path));
            listed->setText(SizeColumn, FormatFileSize(size));
            listed->setText(OutputColumn, QString());
            listed->setData(NameColumn, kPathRole, path);
            listed->setData(NameColumn, kSubfolderRole, outputSubfolder);
            // The column cuts long names; the tooltip has the whole one.
            listed->setToolTip(NameColumn, path);
            m_rowsByPath->added(listed, path);
            setBatchSummary(QString());
        }
        if (OutputEdit->text().isEmpty()) {
            // The file's folder, or for a file found in a folder given, the
            // folder holding that one: a level up for each folder of its
            // output's place below.
            QString root = FLastFolder;
            const qsizetype levels = outputSubfolder.isEmpty() ? 0 : outputSubfolder.count(u'/') + 1;
            for (qsizetype level = 0; level < levels && !isRoot(root); ++level)
                root = folderPart(root);
            OutputEdit->setText(root);
        }
    }
    // Listed now, or again: the file the path names now is the one its row
    // converts.
    if (listed) {
        const std::optional<FileId> identity = regularFileIdAt(path);
        listed->setData(NameColumn, kIdentityRole, identity ? QVariant::fromValue(*identity) : QVariant());
    }
    if (listed && reveal) {
        ListView->setCurrentItem(listed);
        ListView->scrollToItem(listed);
    }
    return listed;
}

void TTonkariForm::addDroppedFiles(const QList<QByteArray> &paths)
{
    const bool wma = wmaToOgg();
    QList<QByteArray> absolute;
    for (const QByteArray &path : paths)
        absolute << absoluteNativePath(path);
    const InputWalk walk = walkInputs(absolute, wma ? QStringLiteral("wma") : QStringLiteral("ogg"));
    QList<QByteArray> notUtf8;
    for (const InputProblem &problem : walk.problems) {
        if (problem.kind == InputProblem::Kind::NameNotUtf8)
            notUtf8 << problem.nativePath;
    }
    if (walk.entries.isEmpty() && notUtf8.isEmpty()) {
        ShowMessage(wma ? QStringLiteral("No WMA files were dropped.") : QStringLiteral("No OGG files were dropped."));
        return;
    }
    // Each file's row is shown only at the end: the last one listed, which
    // adding it again only selects.
    QString lastListed;
    for (const InputEntry &file : walk.entries) {
        if (addFile(file.path, false, file.outputFolder))
            lastListed = file.path;
    }
    if (!lastListed.isEmpty())
        addFile(lastListed);
    if (!notUtf8.isEmpty())
        ShowMessage(namesNotUtf8Message(notUtf8));
}

void TTonkariForm::DelButtonClick()
{
    if (rowCount() == 0)
        return;
    const QList<QTreeWidgetItem *> selected = ListView->selectedItems();
    if (selected.isEmpty()) {
        ShowMessage(QStringLiteral("Please select one aduio file."));
        return;
    }
    const int index = ListView->indexOfTopLevelItem(selected.constFirst());
    delete selected.constFirst();
    setBatchSummary(QString());
    ListView->clearSelection();
    if (rowCount() > 0)
        ListView->setCurrentItem(row(index == 0 ? 0 : index - 1));
}

void TTonkariForm::clearRows()
{
    setBatchSummary(QString());
    if (rowCount() > 0)
        ListView->clear();
}

void TTonkariForm::WMAtoOGGRadioButtonClick()
{
    clearRows();
}

void TTonkariForm::OGGtoWMARadioButtonClick()
{
    clearRows();
}

void TTonkariForm::SelectButtonClick()
{
    if (const std::optional<QString> folder = m_dialogs->chooseFolder(this, kFolderTitle, FLastFolder)) {
        FLastFolder = *folder;
        OutputEdit->setText(FLastFolder);
    }
}
