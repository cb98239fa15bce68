#pragma once

#include <QList>

#include <optional>
#include <vector>

// How far a batch has got, each row weighed by its input's duration: the
// time a conversion takes follows the length of the audio, not the size of
// the file, which differs several times over between bit rates. A row's
// duration is known once its converter (or the input's header) has said
// it; until then the row weighs its size at the seconds per byte of the
// rows whose duration is known (or, before any is, all rows weigh their
// sizes). A finished row (converted or not) counts whole, a running one by
// its own percentage once that is known.
//
// The time left is told from what rows cost: a row's time from its start to
// its end is taken as a fixed cost per file (starting the converter and the
// reader, writing the tags) plus a cost per second of audio, so a batch
// whose short files come last is not told it is nearly done when most of
// its files are still to start. The cost per second is the converters' own
// pace, seen in the percentages they report over time; the fixed cost is
// what a short converted row took beyond its audio at that pace (the
// median over those no longer than twice the batch's shortest; before any
// has ended, the time the rows that showed a pace took to reach their first
// sample). Without percentages over time the two are fitted by least
// squares over the converted rows.
class BatchProgress
{
public:
    // sizes: each row's input size in bytes (negative when unknown).
    explicit BatchProgress(const QList<qint64> &sizes);

    // seconds: the row's input duration, as its converter gave it.
    void setDuration(int row, double seconds);
    // percent: how far the row's converter has got, -1 when not known; at:
    // when it said so, on the batch's clock (negative when not told).
    void setRunning(int row, int percent, double at = -1);
    void setFinished(int row);
    // When a row started and ended, in seconds on the batch's clock; a row
    // that ended converted teaches the costs, any other only counts as done.
    void setStartedAt(int row, double at);
    void setFinishedAt(int row, double at, bool converted);

    // The share of the batch's work done, 0 to 1.
    double fractionDone() const;

    // The costs learned so far: seconds per file and per second of audio.
    struct Costs {
        double perFile = 0;
        double perSecond = 0;
    };
    // Nothing until a converted row with a known duration has ended.
    std::optional<Costs> costs() const;

    // Seconds left at now (on the batch's clock) with jobs conversions at
    // once: every row not finished at the learned costs, a running row less
    // what it has had, over the jobs, and never less than the longest row
    // left. Before any cost is learned, the time so far stretched by the
    // share done (secondsLeft()).
    std::optional<qint64> secondsLeft(double now, int jobs) const;

private:
    // A row's duration, or its size at the seconds per byte of the rows
    // whose duration is known.
    double weight(size_t row, double perByte) const;
    double secondsPerByte() const;

    std::vector<double> m_sizes;
    // Per row: its duration in seconds, or negative while unknown.
    std::vector<double> m_durations;
    // Per row: -1 waiting or running without a percentage, 0 to 100 running,
    // 101 finished.
    std::vector<int> m_state;
    // What a row's converter said of its pace: the first, the latest and the
    // one before the latest percentage between 0 and 100 exclusive, with
    // when it said them. Percentages are seen on the front end's timer, up
    // to a beat after they were said, except the last, said as the
    // converter ends and seen at once: a pace from it would be too fast by
    // up to that beat, so a row that finishes goes back to the one before.
    struct Pace {
        double firstAt = -1;
        int firstPercent = 0;
        double lastAt = -1;
        int lastPercent = 0;
        double previousAt = -1;
        int previousPercent = 0;
    };
    // The seconds a row's converter took per second of audio from its pace,
    // and the audio seconds that took; nothing without enough of a span.
    std::optional<std::pair<double, double>> paceSpan(size_t row) const;

    std::vector<Pace> m_pace;
    // Per row: when it started and ended (negative while not), and whether
    // it converted.
    std::vector<double> m_startedAt;
    std::vector<double> m_finishedAt;
    std::vector<bool> m_converted;
};
