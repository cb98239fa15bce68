#include "consolestatus.h"

#include "progress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFinished = 101;

} // namespace

BatchProgress::BatchProgress(const QList<qint64> &sizes) : m_state(size_t(sizes.size()), -1)
{
    // An empty or unreadable input still takes some work.
    for (const qint64 size : sizes)
        m_weights.push_back(double(std::max<qint64>(size, 1)));
    for (const double weight : m_weights)
        m_total += weight;
}

void BatchProgress::setRunning(int row, int percent)
{
    if (row >= 0 && size_t(row) < m_state.size() && m_state[size_t(row)] != kFinished)
        m_state[size_t(row)] = percent < 0 ? -1 : std::min(percent, 100);
}

void BatchProgress::setFinished(int row)
{
    if (row >= 0 && size_t(row) < m_state.size())
        m_state[size_t(row)] = kFinished;
}

double BatchProgress::fractionDone() const
{
    if (m_total <= 0)
        return 0;
    double done = 0;
    for (size_t row = 0; row < m_state.size(); ++row) {
        if (m_state[row] == kFinished)
            done += m_weights[row];
        else if (m_state[row] > 0)
            done += m_weights[row] * m_state[row] / 100.0;
    }
    return std::clamp(done / m_total, 0.0, 1.0);
}

QString statusLineText(int done, int total, double fractionDone, std::optional<qint64> secondsLeft,
                       const QList<RunningFile> &running)
{
    // Rounded down, so 100 % is said only when everything is done.
    const int percent = int(std::floor(std::clamp(fractionDone, 0.0, 1.0) * 100));
    QString text = QStringLiteral("[%1/%2] %3%").arg(done).arg(total).arg(percent);
    if (secondsLeft)
        text += QStringLiteral(" %1 left").arg(clockText(*secondsLeft));
    for (const RunningFile &file : running) {
        QString figure;
        if (file.percent >= 0)
            figure = QStringLiteral("%1%").arg(std::min(file.percent, 100));
        else
            figure = file.sizeText.isEmpty() ? QStringLiteral("...") : file.sizeText;
        text += QStringLiteral(" | %1 %2").arg(file.name, figure);
    }
    return text;
}

QString fitToWidth(const QString &text, int width)
{
    if (text.size() <= width)
        return text;
    if (width <= 3)
        return text.left(std::max(0, width));
    return text.left(width - 3) + QStringLiteral("...");
}
