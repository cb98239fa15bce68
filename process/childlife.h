#pragma once

#include <functional>

class QProcess;

// Ties a child's life to this program's, so a converter never goes on
// writing into the output folder after Tonkari was killed, however that
// happens, and keeps the terminal's stop signals from it: only this program
// decides when a child ends. prepare() runs before the start, adopt() once
// the child runs.
// Every descriptor but the standard streams closes on exec; inChild, when
// given, is what else the child must do before it runs its program (on
// POSIX systems, between fork and exec: async-signal-safe calls only; it may
// end the child with _exit, and hand a descriptor on by clearing its mark).
namespace ChildLife {
void prepare(QProcess &process, std::function<void()> inChild = {});
void adopt(QProcess &process);
} // namespace ChildLife
