#pragma once

#include "fileidentity.h"

#include <QString>

class QProcess;

// The walls a tag-reader child runs inside, each platform's way: the input
// as its standard input and nothing else inherited, its address space and
// CPU time limited, no core dump and no file written, and its end tied to
// this program's.
class ReaderConfinement
{
public:
    ReaderConfinement() = default;
    ReaderConfinement(const ReaderConfinement &) = delete;
    ReaderConfinement &operator=(const ReaderConfinement &) = delete;
    ~ReaderConfinement() { release(); }

    // Before process starts: it is to read input (which stays open until
    // started()) under these limits.
    void prepare(QProcess &process, OpenedFile::Native input, qint64 memoryBytes, int cpuSeconds);
    // Once process has started: false, with reason, when the limits cannot
    // be put on it; the child has then been killed before it ran (on
    // Windows it starts suspended and runs only once in its job).
    bool started(QProcess &process, QString *reason);
    // Lets go of the confinement; a child still inside may be killed by it.
    void release();

    // True when a child that crashed with this code was stopped for
    // running past its CPU time.
    static bool stoppedForCpuTime(int exitCode);
    // The reader program's file name.
    static QString programName();

private:
    OpenedFile::Native m_input = OpenedFile::kClosed;
    qint64 m_memoryBytes = 0;
    int m_cpuSeconds = 0;
    void *m_job = nullptr; // Windows: the job object that holds the limits
};
