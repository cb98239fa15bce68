#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QProcess;

// Takes killed children and deletes each once it has ended, so that no kill
// ever waits on a child that is slow to go (one stuck on a dead network
// share, say). Children still there when the application object goes are
// waited for then, so none outlives the program.
// afterEnd, when given, runs once the child is gone.
namespace ProcessReaper {
void reap(std::unique_ptr<QProcess> process, std::function<void()> afterEnd = {});
}
