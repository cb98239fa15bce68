// Windows only: Tonkari.exe is a GUI-subsystem program, yet its command-line
// mode writes to the console of the program that started it, and that
// program gets its exit status. The test owns a console, starts the program
// without standard handles (as a console starts a program it does not
// redirect) and reads what appeared on the console's screen.
#include "testsupport.h"

#include <QProcess>

#include <qt_windows.h>

namespace {

// The console screen's text from the top to the cursor's line, each row
// with its trailing blanks cut.
QStringList consoleLines()
{
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    QStringList lines;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info))
        return lines;
    std::vector<wchar_t> row(size_t(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(out, row.data(), DWORD(row.size()), COORD{0, y}, &read);
        lines << QString::fromWCharArray(row.data(), int(read)).trimmed();
    }
    CloseHandle(out);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void clearConsole()
{
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info))
        return;
    DWORD written = 0;
    FillConsoleOutputCharacterW(out, L' ', DWORD(info.dwSize.X) * DWORD(info.dwSize.Y), COORD{0, 0}, &written);
    SetConsoleCursorPosition(out, COORD{0, 0});
    CloseHandle(out);
}

} // namespace

class TestWindowsConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A console of the test's own, whatever it was started from.
        FreeConsole();
        if (!AllocConsole())
            QSKIP("no console can be made here");
    }

    void commandLineUsesCallersConsole_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringList{"tonkari " TONKARI_VERSION};
        QTest::newRow("refused") << QStringList{"--to", "mp3", "-o", "out", "a.wma"} << 2
                                 << QStringList{"tonkari: --to takes ogg or wma, not \"mp3\".",
                                                "Usage: tonkari --to ogg|wma --output DIR [--jobs N] FILE..."};
        QTest::newRow("converted") << QStringList{"--to", "ogg", "-o", "out", "a.wma"} << 0
                                   << QStringList{"@a.wma -> out\\a.ogg"};
        QTest::newRow("failed") << QStringList{"--to", "ogg", "-o", "out", "bad.wma"} << 1
                                << QStringList{"Can't convert \"bad.wma\"."};
    }

    void commandLineUsesCallersConsole()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        Workspace ws;
        ws.script(QStringLiteral("a.wma"), "out 10\n");
        ws.script(QStringLiteral("bad.wma"), "exit 1\n");
        const QString program = ws.appDir() + QStringLiteral("/Tonkari.exe");
        QVERIFY(QFile::copy(QStringLiteral(TONKARI_BIN), program));
        clearConsole();

        QProcess tonkari;
        tonkari.setWorkingDirectory(ws.path(QString()));
        // No standard handles and none inherited: what a console gives a
        // program whose output it does not redirect.
        tonkari.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *create) {
            create->startupInfo->dwFlags &= ~DWORD(STARTF_USESTDHANDLES);
            create->startupInfo->hStdInput = nullptr;
            create->startupInfo->hStdOutput = nullptr;
            create->startupInfo->hStdError = nullptr;
            create->inheritHandles = false;
        });
        tonkari.start(program, args);
        QVERIFY(tonkari.waitForFinished(60000));
        QCOMPARE(tonkari.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tonkari.exitCode(), exitCode);

        for (QString &line : expected)
            line.replace(u'@', QDir::toNativeSeparators(ws.path(QString())));
        QCOMPARE(consoleLines(), expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowsConsole)
#include "tst_windowsconsole.moc"
