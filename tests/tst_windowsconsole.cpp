// Windows only: Tonkari.exe is a GUI-subsystem program, yet its command-line
// mode writes to the console of the program that started it, and that
// program gets its exit status. The test attaches to a console of its own,
// starts the program without standard handles (as a console starts a
// program it does not redirect) and reads what appeared on the console's
// screen.
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>

#include <qt_windows.h>

#include <thread>
#include <vector>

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

QString systemError(const char *call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), qt_error_string(int(GetLastError())));
}

// A console that needs no window: a pseudo console, holding a command
// prompt that waits until it is let go. A console of its own (AllocConsole)
// is drawn in a window, which Wine cannot make without a display; a pseudo
// console renders into a pipe instead, on Windows 10 as under Wine.
class PseudoConsole
{
public:
    PseudoConsole() = default;
    PseudoConsole(const PseudoConsole &) = delete;
    PseudoConsole &operator=(const PseudoConsole &) = delete;
    ~PseudoConsole() { close(); }

    // Makes the console and its prompt; an empty string, or why it failed.
    QString open()
    {
        HANDLE inputRead = nullptr;
        HANDLE outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &m_input, nullptr, 0) || !CreatePipe(&m_output, &outputWrite, nullptr, 0))
            return systemError("CreatePipe");
        const HRESULT made = CreatePseudoConsole(COORD{250, 50}, inputRead, outputWrite, 0, &m_console);
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
        if (FAILED(made)) {
            m_console = nullptr;
            return QStringLiteral("CreatePseudoConsole: 0x%1").arg(quint32(made), 0, 16);
        }
        // What the console renders is read all along, or it stops when the
        // pipe is full; the prompt's first word says it is attached.
        m_reader = std::thread([this] {
            QByteArray seen;
            bool waiting = true;
            char buffer[4096];
            DWORD read = 0;
            while (ReadFile(m_output, buffer, sizeof buffer, &read, nullptr) && read > 0) {
                if (!waiting)
                    continue;
                seen.append(buffer, int(read));
                if (seen.contains("ready")) {
                    waiting = false;
                    m_ready.release();
                }
            }
        });

        // The prompt writes to the console itself and waits for the end of
        // a pipe that only close() ends; it reads nothing from the console,
        // whose input under Wine need not stay quiet.
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE holdRead = nullptr;
        if (!CreatePipe(&holdRead, &m_hold, &inheritable, 0))
            return systemError("CreatePipe");
        SetHandleInformation(m_hold, HANDLE_FLAG_INHERIT, 0);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> storage(size);
        auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            CloseHandle(holdRead);
            return systemError("InitializeProcThreadAttributeList");
        }
        const bool set = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, m_console,
                                                   sizeof m_console, nullptr, nullptr);
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = holdRead;
        startup.lpAttributeList = attributes;
        wchar_t command[] = L"cmd.exe /d /c \"echo ready>con& pause>nul\"";
        const bool started = set
                             && CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                               nullptr, nullptr, &startup.StartupInfo, &m_prompt);
        CloseHandle(holdRead);
        const QString failure = started ? QString() : systemError(set ? "CreateProcessW" : "UpdateProcThreadAttribute");
        DeleteProcThreadAttributeList(attributes);
        if (!started)
            return failure;
        if (!m_ready.tryAcquire(1, 30000))
            return QStringLiteral("the command prompt wrote nothing to its console");
        if (!AttachConsole(m_prompt.dwProcessId))
            return systemError("AttachConsole");
        return {};
    }

    void close()
    {
        FreeConsole();
        if (m_hold)
            CloseHandle(m_hold);
        m_hold = nullptr;
        if (m_prompt.hProcess) {
            if (WaitForSingleObject(m_prompt.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(m_prompt.hProcess, 0);
            CloseHandle(m_prompt.hProcess);
            CloseHandle(m_prompt.hThread);
            m_prompt = {};
        }
        // Closing the console ends its output pipe, and with it the reader.
        if (m_console)
            ClosePseudoConsole(m_console);
        m_console = nullptr;
        if (m_reader.joinable())
            m_reader.join();
        for (HANDLE *pipe : {&m_input, &m_output}) {
            if (*pipe)
                CloseHandle(*pipe);
            *pipe = nullptr;
        }
    }

private:
    HPCON m_console = nullptr;
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    // The write end of the pipe the prompt waits on.
    HANDLE m_hold = nullptr;
    PROCESS_INFORMATION m_prompt = {};
    std::thread m_reader;
    QSemaphore m_ready;
};

} // namespace

class TestWindowsConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A console of the test's own, whatever it was started from.
        FreeConsole();
        const QString failure = m_console.open();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { m_console.close(); }

    void commandLineUsesCallersConsole_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringList{"tonkari " TONKARI_VERSION};
        QTest::newRow("refused") << QStringList{"--to", "mp3", "-o", "out", "a.wma"} << 2
                                 << QStringList{"tonkari: --to takes ogg or wma, not \"mp3\".",
                                                "Usage: tonkari --to ogg|wma --output DIR [--quality Q] [--jobs N] "
                                                "[--update] [--verbose] FILE|FOLDER..."};
        // A batch ends with its summary, its time given here as T.
        QTest::newRow("converted") << QStringList{"--to", "ogg", "-o", "out", "a.wma"} << 0
                                   << QStringList{"@a.wma -> @out\\a.ogg", "Converted 1 of 1 files in T."};
        QTest::newRow("failed") << QStringList{"--to", "ogg", "-o", "out", "bad.wma"} << 1
                                // The console's lines are read back trimmed.
                                << QStringList{"tonkari: Can't convert \"@bad.wma\".", "the converter ended with code 1",
                                               "Converted 0 of 1 files in T; 1 failed."};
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
        // program whose output it does not redirect. (Left to choose, Wine
        // would hand the program the console's own handles, and the way
        // through the parent's console would go untried.)
        tonkari.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *create) {
            create->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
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
        QStringList lines = consoleLines();
        for (QString &line : lines)
            line.replace(QRegularExpression(QStringLiteral("^(Converted .* in )\\d+:\\d\\d")), QStringLiteral("\\1T"));
        QCOMPARE(lines, expected);
    }

private:
    PseudoConsole m_console;
};

QTEST_GUILESS_MAIN(TestWindowsConsole)
#include "tst_windowsconsole.moc"
