#include "stopsignals.h"

#include <QSocketNotifier>

void StopSignals::onActivated()
{
    drain();
    m_received = true;
    emit stopRequested();
}
