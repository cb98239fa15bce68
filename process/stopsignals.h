#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP (a Ctrl+C, a kill, a closed terminal or
// the end of a desktop session) into stopRequested() on the event loop, so
// the program can stop its converters and remove their partial outputs
// before it ends. One instance at a time; the signals' default handling
// returns when it is destroyed. Elsewhere than on Unix it does nothing.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // True once a stop signal has arrived, whether or not the event loop
    // has run since.
    bool received() const;

signals:
    void stopRequested();

private:
    void onActivated();
    // Empties the queue of signals that arrived.
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_received = false;
};
