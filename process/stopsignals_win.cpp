#include "stopsignals.h"

#include <QSocketNotifier>

// Windows sends no stop signals; a closing console or session reaches the
// window as a close.
StopSignals::StopSignals(QObject *parent) : QObject(parent) {}

StopSignals::~StopSignals() = default;

bool StopSignals::received() const
{
    return m_received;
}

void StopSignals::drain() {}
