#include "progress.h"

#include <QLocale>
#include <QTest>

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void posFrom()
    {
        const QString text = QStringLiteral("time=1 size=2 time=3");
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 1), 1);
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 2), 15);
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 15), 15);
        QCOMPARE(PosFrom(QStringLiteral("time="), text, 16), 0);
        QCOMPARE(PosFrom(QStringLiteral("size="), QString(), 1), 0);
    }

    void wholeNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "512" << true << 512;
        QTest::newRow("leading blanks") << "   7" << true << 7;
        QTest::newRow("signed") << "-12" << true << -12;
        QTest::newRow("plus") << "+12" << true << 12;
        QTest::newRow("dollar hex") << "$1f" << true << 31;
        QTest::newRow("x hex") << "x10" << true << 16;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("beyond 32 bits") << "2147483648" << false << 0;
        QTest::newRow("trailing blank") << "1234 " << false << 0;
        QTest::newRow("decimal point") << "1.5" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("hex digit without prefix") << "1f" << false << 0;
    }

    void wholeNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = parseWholeNumber(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
    }

    // The size shown for one read of the converter's output; "-" for no change.
    void sizeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no size") << "frame=1 time=00:00:01.00" << "-";
        QTest::newRow("no time after size") << "size=  512kB bitrate=1" << "-";
        QTest::newRow("time only before size") << "time=00:00:01 size=   512kB" << "-";
        QTest::newRow("kB") << "size=     512kB time=00:00:02.97" << "524.29 KB";
        QTest::newRow("1024kB") << "size=    1024kB time=00:00:05.00" << "1.05 MB";
        QTest::newRow("KiB of ffmpeg 7") << "size=     512KiB time=00:00:02.97" << "524.29 KB";
        QTest::newRow("zero") << "size=       0kB time=00:00:00.00" << "0kb";
        QTest::newRow("blank before unit") << "size=    1234 kB time=00:00:01.00" << "1234 kb";
        QTest::newRow("hexadecimal") << "size=$10kB time=1" << "16.38 KB";
        QTest::newRow("negative") << "size=-5kB time=1" << "-5kb";
        QTest::newRow("beyond 32 bits") << "size=3000000000kB time=1" << "3000000000kb";
        QTest::newRow("2 GiB and more") << "size=2097152kB time=1" << "2147.48 MB";
        QTest::newRow("other unit") << "size=N/A time=1" << "n/a";
        QTest::newRow("two lines, first pair wins")
            << "size=  100kB time=00:00:01.00 bitrate=1\rsize=  200kB time=00:00:02.00" << "102.40 KB";
        QTest::newRow("ffmpeg 5.1 progress")
            << "size=       1kB time=00:00:00.00 bitrate=N/A speed=N/A    \r"
               "size=      54kB time=00:00:02.97 bitrate= 147.8kbits/s speed= 385x    \r"
            << "1.02 KB";
        QTest::newRow("cut line ahead of a whole one")
            << "2.97 bitrate= 1kbits/s\rsize=      54kB time=00:00:02.97 bitrate=" << "55.30 KB";
    }

    void sizeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto shown = progressSizeText(text);
        QCOMPARE(shown.value_or(QStringLiteral("-")), expected);
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
