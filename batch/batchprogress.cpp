#include "batchprogress.h"

#include "progress.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// A row's state once it has ended, beyond any percentage.
constexpr int kFinished = 101;

} // namespace

BatchProgress::BatchProgress(const QList<qint64> &sizes)
    : m_durations(size_t(sizes.size()), -1), m_state(size_t(sizes.size()), -1), m_pace(size_t(sizes.size())),
      m_startedAt(size_t(sizes.size()), -1), m_finishedAt(size_t(sizes.size()), -1),
      m_converted(size_t(sizes.size()), false)
{
    // An empty or unreadable input still takes some work.
    for (const qint64 size : sizes)
        m_sizes.push_back(double(std::max<qint64>(size, 1)));
}

void BatchProgress::setDuration(int row, double seconds)
{
    if (row >= 0 && size_t(row) < m_durations.size() && seconds > 0)
        m_durations[size_t(row)] = seconds;
}

void BatchProgress::setRunning(int row, int percent, double at)
{
    if (row < 0 || size_t(row) >= m_state.size() || m_state[size_t(row)] == kFinished)
        return;
    m_state[size_t(row)] = percent < 0 ? -1 : std::min(percent, 100);
    // 0 % may be said before the first sample, 100 % after the last: only
    // the figures between tell the pace.
    if (at < 0 || percent <= 0 || percent >= 100)
        return;
    Pace &pace = m_pace[size_t(row)];
    if (pace.firstAt < 0) {
        pace.firstAt = at;
        pace.firstPercent = percent;
    } else if (percent > std::max(pace.firstPercent, pace.lastPercent) && at > pace.firstAt) {
        pace.previousAt = std::exchange(pace.lastAt, at);
        pace.previousPercent = std::exchange(pace.lastPercent, percent);
    }
}

std::optional<std::pair<double, double>> BatchProgress::paceSpan(size_t row) const
{
    const Pace &pace = m_pace[row];
    // A tenth of the row at least, so the percentages' rounding and the
    // timer's beat do not make the pace.
    if (m_durations[row] <= 0 || pace.lastAt < 0 || pace.lastPercent - pace.firstPercent < 10)
        return std::nullopt;
    return std::make_pair(pace.lastAt - pace.firstAt,
                          m_durations[row] * (pace.lastPercent - pace.firstPercent) / 100.0);
}

void BatchProgress::setFinished(int row)
{
    if (row >= 0 && size_t(row) < m_state.size())
        m_state[size_t(row)] = kFinished;
}

void BatchProgress::setStartedAt(int row, double at)
{
    if (row >= 0 && size_t(row) < m_startedAt.size())
        m_startedAt[size_t(row)] = std::max(at, 0.0);
}

void BatchProgress::setFinishedAt(int row, double at, bool converted)
{
    if (row < 0 || size_t(row) >= m_finishedAt.size())
        return;
    setFinished(row);
    m_finishedAt[size_t(row)] = std::max(at, 0.0);
    Pace &pace = m_pace[size_t(row)];
    // Said within the last beat: most likely the converter's final report.
    if (pace.lastAt >= m_finishedAt[size_t(row)] - 1.0) {
        pace.lastAt = pace.previousAt;
        pace.lastPercent = pace.previousPercent;
    }
    m_converted[size_t(row)] = converted;
}

double BatchProgress::secondsPerByte() const
{
    double knownSeconds = 0;
    double knownBytes = 0;
    for (size_t row = 0; row < m_durations.size(); ++row) {
        if (m_durations[row] > 0) {
            knownSeconds += m_durations[row];
            knownBytes += m_sizes[row];
        }
    }
    return knownBytes > 0 ? knownSeconds / knownBytes : 1;
}

double BatchProgress::weight(size_t row, double perByte) const
{
    return m_durations[row] > 0 ? m_durations[row] : m_sizes[row] * perByte;
}

double BatchProgress::fractionDone() const
{
    const double perByte = secondsPerByte();
    double total = 0;
    double done = 0;
    for (size_t row = 0; row < m_state.size(); ++row) {
        const double rowWeight = weight(row, perByte);
        total += rowWeight;
        if (m_state[row] == kFinished)
            done += rowWeight;
        else if (m_state[row] > 0)
            done += rowWeight * m_state[row] / 100.0;
    }
    return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0;
}

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Fixed and per-second costs by least squares over (audio seconds, seconds
// taken) samples, neither negative; all of it per second when the lengths
// hardly differ, as then the two cannot be told apart.
BatchProgress::Costs fittedCosts(const std::vector<std::pair<double, double>> &samples)
{
    const double n = double(samples.size());
    double sumD = 0, sumT = 0, sumDD = 0, sumDT = 0;
    double shortest = samples.front().first, longest = shortest;
    for (const auto &[d, t] : samples) {
        sumD += d;
        sumT += t;
        sumDD += d * d;
        sumDT += d * t;
        shortest = std::min(shortest, d);
        longest = std::max(longest, d);
    }
    if (samples.size() < 2 || longest - shortest < 1 || longest < shortest * 1.2)
        return {0, sumT / sumD};
    const double meanD = sumD / n;
    const double meanT = sumT / n;
    BatchProgress::Costs costs;
    costs.perSecond = (sumDT - n * meanD * meanT) / (sumDD - n * meanD * meanD);
    costs.perFile = meanT - costs.perSecond * meanD;
    if (costs.perSecond < 0)
        return {meanT, 0};
    if (costs.perFile < 0)
        return {0, sumDT / sumDD};
    return costs;
}

} // namespace

std::optional<BatchProgress::Costs> BatchProgress::costs() const
{
    // The converters' pace, over every row that has shown one.
    double paceSeconds = 0;
    double paceAudio = 0;
    for (size_t row = 0; row < m_state.size(); ++row) {
        if (const auto span = paceSpan(row)) {
            paceSeconds += span->first;
            paceAudio += span->second;
        }
    }
    // (duration, time taken) of each converted row with a known duration.
    std::vector<std::pair<double, double>> samples;
    for (size_t row = 0; row < m_state.size(); ++row) {
        if (m_converted[row] && m_durations[row] > 0 && m_startedAt[row] >= 0
            && m_finishedAt[row] >= m_startedAt[row])
            samples.emplace_back(m_durations[row], m_finishedAt[row] - m_startedAt[row]);
    }
    if (paceAudio <= 0) {
        if (samples.empty())
            return std::nullopt;
        return fittedCosts(samples);
    }
    Costs costs;
    costs.perSecond = paceSeconds / paceAudio;
    // The fixed cost is what a converted row took beyond its audio at that
    // pace, but only rows with little audio tell it: in a long row it is a
    // small difference of two large figures, and a pace a little off makes
    // it seconds off. Trusted are the rows no longer than twice the
    // batch's shortest (all of them when the lengths hardly differ, where
    // the split matters little).
    const double perByte = secondsPerByte();
    double shortest = std::numeric_limits<double>::max();
    for (size_t row = 0; row < m_state.size(); ++row)
        shortest = std::min(shortest, weight(row, perByte));
    std::vector<double> beyond;
    for (const auto &[d, t] : samples) {
        if (d <= 2 * shortest)
            beyond.push_back(t - costs.perSecond * d);
    }
    if (beyond.empty()) {
        // None yet: what the rows that showed a pace took before their
        // first sample, from where that pace puts it.
        for (size_t row = 0; row < m_state.size(); ++row) {
            const auto span = paceSpan(row);
            if (span && m_startedAt[row] >= 0) {
                const double firstSample = m_pace[row].firstAt
                                           - span->first / span->second * m_durations[row]
                                                 * m_pace[row].firstPercent / 100.0;
                beyond.push_back(firstSample - m_startedAt[row]);
            }
        }
    }
    if (!beyond.empty())
        costs.perFile = std::max(0.0, median(beyond));
    return costs;
}

std::optional<qint64> BatchProgress::secondsLeft(double now, int jobs) const
{
    const std::optional<Costs> learned = costs();
    if (!learned)
        return ::secondsLeft(now, fractionDone());
    const double perByte = secondsPerByte();
    double total = 0;
    double longest = 0;
    for (size_t row = 0; row < m_state.size(); ++row) {
        if (m_state[row] == kFinished)
            continue;
        const double audio = weight(row, perByte);
        const double cost = learned->perFile + learned->perSecond * audio;
        double left = cost;
        if (m_startedAt[row] >= 0) {
            // A running row has had its time so far; by its own percentage
            // the audio still to convert may say more.
            left = std::max(0.0, cost - (now - m_startedAt[row]));
            if (m_state[row] >= 0)
                left = std::max(left, learned->perSecond * audio * (100 - m_state[row]) / 100.0);
        }
        total += left;
        longest = std::max(longest, left);
    }
    return qRound64(std::max(total / std::max(jobs, 1), longest));
}
