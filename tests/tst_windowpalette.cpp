// Every text in the window readable under the platform's, a light and a dark
// palette: the window is rendered and each text's ink is measured against the
// colour behind it.
#include "palettes.h"
#include "testsupport.h"
#include "tst_windowsupport.h"
#include "tonkariunit.h"

#include <QApplication>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleOption>

namespace {

// Sufficient contrast for normal text (WCAG 2, level AA).
constexpr double kReadable = 4.5;

// The contrast of a text's ink with the colour behind it, within rect of
// image: the background is the rect's most frequent colour, the ink the
// pixel that stands out from it most.
double inkContrast(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    const QRect area = rect & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(background), QColor(it.key())));
    return best;
}

struct TextPlace {
    QString name;
    QWidget *widget;
    QRect rect; // in the widget's coordinates
};

QRect radioText(QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
}

QRect buttonText(QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

QRect groupTitle(QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
}

QStringList unreadable(TTonkariForm &form, const QList<TextPlace> &places)
{
    const QImage image = form.grab().toImage();
    QStringList failures;
    for (const TextPlace &place : places) {
        const QRect rect(place.widget->mapTo(&form, place.rect.topLeft()), place.rect.size());
        const double ratio = inkContrast(image, rect);
        if (ratio < kReadable)
            failures << QStringLiteral("%1 %2:1").arg(place.name).arg(ratio, 0, 'f', 2);
    }
    return failures;
}

} // namespace

class TestWindowPalette : public QObject
{
    Q_OBJECT

    QPalette m_platform;

private slots:
    void initTestCase() { m_platform = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(m_platform); }

    void palettesAreReadableThemselves_data() { palettes(); }
    void palettesAreReadableThemselves()
    {
        QFETCH(QString, palette);
        const QPalette p = namedPalette(palette, m_platform);
        const QList<std::pair<QPalette::ColorRole, QPalette::ColorRole>> pairs{
            {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
            {QPalette::ButtonText, QPalette::Button}, {QPalette::Link, QPalette::Window}};
        for (const auto &[text, surface] : pairs)
            QVERIFY2(contrastRatio(p.color(text), p.color(surface)) >= kReadable, qPrintable(QString::number(text)));
    }

    void everyTextReadable_data()
    {
        palettes();
        // The desktop turns dark while the window is open, after a batch.
        QTest::newRow("dark after a batch") << QStringLiteral("dark") << true;
    }

    void everyTextReadable()
    {
        QFETCH(QString, palette);
        QFETCH(bool, lateSwitch);
        if (!lateSwitch)
            QApplication::setPalette(namedPalette(palette, m_platform));
        WindowSetup s;
        TTonkariForm &f = s.form;
        if (lateSwitch) {
            f.SetControlsEnabled(false);
            f.SetControlsEnabled(true);
            QApplication::setPalette(namedPalette(palette, m_platform));
            // The widgets hear of it through posted events.
            QCoreApplication::processEvents();
        }
        s.add(s.ws.write(QStringLiteral("in/first.wma"), QByteArray(2000, 'x')));
        s.add(s.ws.write(QStringLiteral("in/second.wma"), QByteArray(3000, 'x')));
        // A selected row's colours are the palette's own pair, unchanged by the window.
        f.ListView->clearSelection();
        QVERIFY(!f.OutputEdit->text().isEmpty());

        auto cell = [&f](int row, int column) {
            const QRect r = f.ListView->visualItemRect(f.ListView->topLevelItem(row));
            return QRect(f.ListView->columnViewportPosition(column), r.y(), f.ListView->columnWidth(column), r.height());
        };
        QHeaderView *header = f.ListView->header();
        const QList<TextPlace> idle{
            {"WMAtoOGGRadioButton", f.WMAtoOGGRadioButton, radioText(f.WMAtoOGGRadioButton)},
            {"OGGtoWMARadioButton", f.OGGtoWMARadioButton, radioText(f.OGGtoWMARadioButton)},
            {"FileGroupBox", f.FileGroupBox, groupTitle(f.FileGroupBox)},
            {"OutputGroupBox", f.OutputGroupBox, groupTitle(f.OutputGroupBox)},
            {"HomepageLabel", f.HomepageLabel, f.HomepageLabel->rect()},
            {"AddButton", f.AddButton, buttonText(f.AddButton)},
            {"DelButton", f.DelButton, buttonText(f.DelButton)},
            {"SelectButton", f.SelectButton, buttonText(f.SelectButton)},
            {"ConvertButton", f.ConvertButton, buttonText(f.ConvertButton)},
            {"CloseButton", f.CloseButton, buttonText(f.CloseButton)},
            {"header", header, QRect(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height())},
            {"row", f.ListView->viewport(), cell(0, 0)},
            {"row size", f.ListView->viewport(), cell(1, 1)},
            {"OutputEdit", f.OutputEdit, f.OutputEdit->rect().adjusted(4, 4, -4, -4)},
        };
        // The line below the list after a batch with failures, on the cream.
        auto *summary = f.findChild<QLabel *>(QStringLiteral("BatchSummary"));
        QVERIFY(summary);
        summary->setText(QStringLiteral("Converted 2 of 3 files; 1 failed."));
        summary->show();
        QStringList failures = unreadable(f, idle + QList<TextPlace>{{"BatchSummary", summary, summary->rect()}});
        summary->hide();

        // Busy: the status panel shows, and the direction captions are
        // disabled on the cream panel.
        f.SetControlsEnabled(false);
        f.setLogPanelCaption(QStringLiteral("Converting \"first.wma\" ... 524.29 KB"));
        auto *status = f.findChild<QLabel *>(QStringLiteral("LogPanelStatus"));
        QVERIFY(status);
        status->setText(QStringLiteral("[3/20] 41% 2:10 left"));
        const QList<TextPlace> busy{
            {"LogPanel", f.LogPanel, f.LogPanel->rect().adjusted(3, 3, -3, -3)},
            {"LogPanelStatus", status, status->rect()},
            {"WMAtoOGGRadioButton busy", f.WMAtoOGGRadioButton, radioText(f.WMAtoOGGRadioButton)},
            {"OGGtoWMARadioButton busy", f.OGGtoWMARadioButton, radioText(f.OGGtoWMARadioButton)},
        };
        failures << unreadable(f, busy);
        f.SetControlsEnabled(true);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral(", "))));
    }

private:
    static void palettes()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<bool>("lateSwitch");
        QTest::newRow("platform") << QString() << false;
        QTest::newRow("light") << QStringLiteral("light") << false;
        QTest::newRow("dark") << QStringLiteral("dark") << false;
    }
};

QTEST_MAIN(TestWindowPalette)
#include "tst_windowpalette.moc"
