#include "stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Set by the handler, for work that runs before the event loop does.
volatile std::sig_atomic_t arrived = 0;

extern "C" void onStopSignal(int)
{
    arrived = 1;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (pipe(signalPipe) != 0)
        return;
    for (int fd : signalPipe)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so a signal never fails a file
    // operation that happens to be under way.
    action.sa_flags = SA_RESTART;
    for (int sig : stopSignals)
        sigaction(sig, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::onActivated);
}

bool StopSignals::received() const
{
    return m_received || arrived;
}

StopSignals::~StopSignals()
{
    arrived = 0;
    for (int sig : stopSignals)
        signal(sig, SIG_DFL);
    m_notifier.reset();
    for (int &fd : signalPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void StopSignals::drain()
{
    char bytes[64];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
}
