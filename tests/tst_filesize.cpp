#include "filesize.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

class TestFileSize : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void format_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QString c = QStringLiteral("C");
        QTest::newRow("zero") << qint64(0) << c << "0 Bytes";
        QTest::newRow("700") << qint64(700) << c << "700 Bytes";
        QTest::newRow("999") << qint64(999) << c << "999 Bytes";
        QTest::newRow("1000") << qint64(1000) << c << "1.00 KB";
        // Half away from zero on the exact decimal, not on the nearest double.
        QTest::newRow("1005") << qint64(1005) << c << "1.01 KB";
        QTest::newRow("1500") << qint64(1500) << c << "1.50 KB";
        QTest::newRow("2675") << qint64(2675) << c << "2.68 KB";
        QTest::newRow("999999") << qint64(999999) << c << "1000.00 KB";
        QTest::newRow("1000000") << qint64(1000000) << c << "1.00 MB";
        QTest::newRow("1048576") << qint64(1048576) << c << "1.05 MB";
        QTest::newRow("above 2^31") << qint64(3000000000LL) << c << "3000.00 MB";
        QTest::newRow("5 GB, no grouping") << qint64(5123456789LL) << c << "5123.46 MB";
        QTest::newRow("German separator") << qint64(1500) << QStringLiteral("de_DE") << "1,50 KB";
    }

    void format()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(FormatFileSize(bytes), expected);
    }

    void sizeOfFile()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.bin"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sparse: takes no room on disk but reports a size beyond 32 bits.
        QVERIFY(file.resize(qint64(5) << 30));
        file.close();
        QCOMPARE(GetFileSizeOf(big), qint64(5) << 30);

        const QString readOnly = dir.filePath(QStringLiteral("ro.bin"));
        QFile ro(readOnly);
        QVERIFY(ro.open(QIODevice::WriteOnly));
        ro.write("12345");
        ro.close();
        QVERIFY(ro.setPermissions(QFile::ReadOwner));
        QCOMPARE(GetFileSizeOf(readOnly), qint64(5));

        QCOMPARE(GetFileSizeOf(dir.filePath(QStringLiteral("missing"))), qint64(-1));
        QCOMPARE(GetFileSizeOf(dir.path()), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestFileSize)
#include "tst_filesize.moc"
