#pragma once

#include <QString>

#include <functional>

class QProcess;

// Ties a child's life to this program's, so a converter never goes on
// writing into the output folder after Tonkari was killed, however that
// happens, and keeps the terminal's stop signals from it: only this program
// decides when a child ends. prepare() runs before the start, adopt() once
// the child has started. A child that cannot be tied is not let run: adopt()
// then kills it and says why, and the caller reports it as a child that
// could not start (on Windows the child starts suspended and runs only once
// it is in its job).
// Every descriptor but the standard streams closes on exec; inChild, when
// given, is what else the child must do before it runs its program (on
// POSIX systems, between fork and exec: async-signal-safe calls only; it may
// end the child with _exit, and hand a descriptor on by clearing its mark).
namespace ChildLife {
void prepare(QProcess &process, std::function<void()> inChild = {});
bool adopt(QProcess &process, QString *reason);

#ifdef Q_OS_WIN
// Windows, for both children: puts the child, started suspended (its
// CreateProcess flags carry CREATE_SUSPENDED), into job, then lets it run.
// When it cannot be put there it is killed, never having run a line of its
// own, and false is returned with the system's reason.
bool enterJob(QProcess &process, void *job, QString *reason);
#endif
} // namespace ChildLife
