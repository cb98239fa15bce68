#pragma once

class QProcess;

// Ties a child's life to this program's, so a converter never goes on
// writing into the output folder after Tonkari was killed, however that
// happens. prepare() runs before the start, adopt() once the child runs.
namespace ChildLife {
void prepare(QProcess &process);
void adopt(QProcess &process);
} // namespace ChildLife
