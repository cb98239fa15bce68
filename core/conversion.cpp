#include "conversion.h"

#include "container.h"
#include "converterarguments.h"
#include "filesize.h"
#include "tagcopy.h"
#include "tagnames.h"

#include <QFile>

#include <algorithm>

namespace {

const int registered = qRegisterMetaType<RowResult>();

// Why a child that ended did not convert its row, in words for the user.
QString failureReason(const ProcessResult &result)
{
    switch (result.outcome) {
    case ProcessResult::Outcome::Success:
        break;
    case ProcessResult::Outcome::FinishedWithError:
        return QStringLiteral("the converter ended with code %1").arg(result.exitCode);
    case ProcessResult::Outcome::Crashed:
        return QStringLiteral("the converter was stopped");
    case ProcessResult::Outcome::FailedToStart:
        return result.errorString;
    }
    return {};
}

// A length as a message gives it: seconds below a minute, else a clock.
QString lengthText(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    return clockText(qint64(seconds + 0.5));
}

// How much shorter than its input an output may be and still count as
// whole: encoders pad and trim by a frame or so at each end, and a damaged
// packet that the converter reads past costs a fraction of a second (an
// ASF packet holds up to about half a second); an input cut short or a
// stream the converter stops reading loses more.
double lengthTolerance(double seconds)
{
    return 1.0 + seconds * 0.005;
}

// Why a conversion that ended well is not whole, or empty when it is: it
// holds no audio, or falls short of the input's length. The length is what
// the input's own headers say (declared) where they say more (a cut WMA, a
// chained Ogg whose later links the converter drops), else what the
// converter measured.
QString incompleteOutput(const ConverterOutputScanner &scan, const std::optional<double> &declared)
{
    const std::optional<double> reached = scan.reachedTime();
    if (scan.finalAudioBytes() == 0 && (!reached || *reached <= 0))
        return QStringLiteral("the output holds no audio");
    if (!reached)
        return {};
    std::optional<double> length;
    if (const auto duration = scan.inputDuration(); duration && !scan.durationEstimated())
        length = duration;
    if (declared && (!length || *declared > *length))
        length = declared;
    if (!length || *reached >= *length - lengthTolerance(*length))
        return {};
    // The converter saw the input end early, or stopped reading it.
    const bool inputEndsEarly = scan.durationEstimated() || (declared && scan.inputDuration()
                                                                 && *scan.inputDuration() < *declared - lengthTolerance(*declared)
                                                                 && scan.lastError().isEmpty());
    if (inputEndsEarly)
        return QStringLiteral("the input ends after %1 of %2").arg(lengthText(*reached), lengthText(*length));
    QString reason = QStringLiteral("the output is %1 of the input's %2").arg(lengthText(*reached), lengthText(*length));
    if (!scan.lastError().isEmpty())
        reason += QStringLiteral(" (%1)").arg(scan.lastError());
    return reason;
}

// What the first bytes of the very file recorded say it is; Asf when it
// cannot be read, so that the reader is asked and says why.
Container containerAt(const FileIdentity &identity, const QString &path)
{
    OpenedFile opened = identity.open(path);
    QFile file;
    if (!opened.isOpen() || !file.open(opened.takeDescriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Container::Asf;
    return containerOf(file);
}

// Why the reader's answer refuses the input, whatever the converter makes
// of it; null when it does not: protected audio decodes to noise, and a
// header no real file has to nonsense.
const char *refusal(const TagSet &tags)
{
    if (tags.protectedAudio)
        return "the file is copy-protected (DRM); it cannot be decoded";
    if (tags.audio && !tags.audio->plausible())
        return "the input's header is damaged";
    return nullptr;
}

const QString kMovedOrReplaced = QStringLiteral("the output file was moved or replaced while it was written");

} // namespace

Conversion::Conversion(QObject *parent) : QObject(parent)
{
    Q_UNUSED(registered);
    m_converter.setOutputObserver([this](QByteArrayView bytes) { m_scan.feed(bytes); });
    connect(&m_converter, &ConverterProcess::done, this, &Conversion::converterEnded);
    connect(&m_reader, &TagReaderProcess::finished, this, &Conversion::answered);
}

Conversion::~Conversion()
{
    m_reader.stop();
    if (m_state != State::Converting || !m_output)
        return;
    if (m_converter.takeEndIfEnded()) {
        // Ended by itself: its output is left as it is.
        m_output->release();
        return;
    }
    std::shared_ptr<ReservedFile> partial(std::move(m_output));
    m_converter.kill([partial] { partial->remove(); });
}

void Conversion::start(ConversionJob job)
{
    m_input = job.input;
    m_output = std::move(job.output);
    m_replaces = std::move(job.replaces);
    m_outputPath = m_output->path();
    m_wmaToOgg = job.wmaToOgg;
    m_lossless = job.quality.kind == OutputQuality::Kind::Lossless;
    m_answer.reset();
    m_state = State::Converting;
    // The input as it is now; every later open of it goes through this, so
    // nothing put at its path meanwhile is read.
    m_inputIdentity = FileIdentity();
    m_inputIdentity.record(m_input);
    // The input as the converter is about to read it: a change from here on
    // makes a later update convert it again.
    m_record = CompletionRecord::ofInput(m_input);
    m_scan = ConverterOutputScanner({QStringLiteral("file:") + m_input, QStringLiteral("file:") + m_outputPath});
    m_converter.start(job.converter, converterArguments(m_input, m_outputPath, job.wmaToOgg, job.quality));
    // Only a file that begins as ASF or Ogg can carry tags or declare a
    // length; one that cannot be opened again goes to the reader, which
    // says why.
    if (containerAt(m_inputIdentity, m_input) != Container::Other)
        m_reader.start(m_input, m_inputIdentity);
    else
        m_answer = TagReadOutcome{true, {}, {}};
}

void Conversion::poll()
{
    if (m_state != State::Converting)
        return;
    if (const auto ended = m_converter.takeEndIfEnded()) {
        converterEnded(*ended);
        return;
    }
    showProgress(m_scan.takePipeText());
}

void Conversion::showProgress(const QString &text)
{
    const auto size = progressSizeText(text);
    if (!size)
        return;
    int percent = -1;
    const auto duration = m_scan.inputDuration();
    const auto reached = m_scan.reachedTime();
    if (duration && *duration > 0 && !m_scan.durationEstimated() && reached)
        percent = int(std::clamp(*reached / *duration * 100.0, 0.0, 100.0));
    if (duration && *duration > 0 && !m_scan.durationEstimated())
        emit this->duration(*duration);
    else if (m_answer && m_answer->ok && m_answer->tags.declaredLength && *m_answer->tags.declaredLength > 0)
        emit this->duration(*m_answer->tags.declaredLength);
    emit progress(*size, percent);
}

void Conversion::converterEnded(const ProcessResult &ended)
{
    if (m_state != State::Converting)
        return;
    if (ended.outcome == ProcessResult::Outcome::FailedToStart) {
        // The reservation is ours and still empty.
        m_reader.stop();
        m_output->remove();
        RowResult result;
        result.outcome = RowResult::Outcome::CouldNotStart;
        result.reason = ended.errorString;
        finish(result);
        return;
    }
    m_scan.finish();
    // What the child wrote last is still shown before the row is judged.
    showProgress(m_scan.takePipeText());
    if (!ended.succeeded()) {
        // Cut short: the file this child wrote, and only that file, goes.
        const bool sayWhy = !m_scan.lastError().isEmpty() && ended.outcome != ProcessResult::Outcome::Crashed;
        fail(sayWhy ? m_scan.lastError() : failureReason(ended), true);
        return;
    }
    if (m_scan.writeError()) {
        fail(QStringLiteral("the converter could not write the output"), true);
        return;
    }
    if (!m_output->isStillAt()) {
        // The name now holds someone else's file (the folder was moved or
        // repointed meanwhile): neither it nor ours is touched.
        fail(kMovedOrReplaced, false);
        return;
    }
    if (GetFileSizeOf(m_outputPath) <= 0) {
        fail(QStringLiteral("the converter wrote nothing"), true);
        return;
    }
    m_state = State::Reading;
    if (m_answer)
        complete(false);
}

void Conversion::answered()
{
    if (m_state != State::Converting && m_state != State::Reading)
        return;
    // Moved out of the reader, not copied: the tags may take tens of MiB.
    m_answer = m_reader.takeOutcome();
    if (m_state == State::Reading) {
        complete(false);
    } else if (m_answer->ok && refusal(m_answer->tags)) {
        // Nothing the converter makes of such an input is kept: it is not
        // waited for.
        if (const auto ended = m_converter.takeEndIfEnded()) {
            converterEnded(*ended);
            return;
        }
        std::shared_ptr<ReservedFile> partial(std::move(m_output));
        m_converter.kill([partial] { partial->remove(); });
        RowResult result;
        result.reason = QString::fromLatin1(refusal(m_answer->tags));
        finish(result);
    }
}

void Conversion::complete(bool stopped)
{
    const bool known = m_answer && m_answer->ok;
    // Judged first: what the converter made of such an input is noise or
    // padding, however long it is.
    if (known && (refusal(m_answer->tags) || m_answer->tags.noAudio)) {
        const char *why = refusal(m_answer->tags);
        fail(why ? QString::fromLatin1(why) : QStringLiteral("the input holds no audio"), true);
        return;
    }
    const QString shortfall = incompleteOutput(m_scan, known ? m_answer->tags.declaredLength : std::optional<double>());
    if (!shortfall.isEmpty()) {
        fail(shortfall, true);
        return;
    }
    // Whatever was put at the name while the reader read is not ours to
    // claim, nor to remove.
    if (!m_output->isStillAt()) {
        fail(kMovedOrReplaced, false);
        return;
    }
    RowResult result;
    result.outcome = RowResult::Outcome::Converted;
    result.output = m_outputPath;
    if (m_lossless && known && m_answer->tags.audio && !m_answer->tags.audio->lossless)
        result.warnings << QStringLiteral("the input is lossy: the lossless output keeps its losses at many times the size");
    m_state = State::WritingTags;
    const CompletionRecord *record = m_record ? &*m_record : nullptr;
    if (stopped && !m_answer) {
        result.tagsReason = QStringLiteral("the batch was stopped");
        writeTagSet(TagSet(), *m_output, nullptr, nullptr, record);
    } else if (!known) {
        result.tagsReason = m_answer->reason;
        writeTagSet(TagSet(), *m_output, nullptr, nullptr, record);
    } else {
        for (const std::string &line : notCarried(m_answer->tags, m_wmaToOgg ? TagFamily::Ogg : TagFamily::Asf))
            result.tagsNotCopied << QString::fromStdString(line);
        // The tags are moved in, not copied: the row is done with them.
        result.tagsCopied =
            writeTagSet(std::move(m_answer->tags), *m_output, &result.tagsCut, &result.tagsReason, record);
        if (!result.tagsCopied && !m_output->isStillAt()) {
            fail(kMovedOrReplaced, false);
            return;
        }
    }
    if (m_replaces) {
        // The older output goes only now, in one step, the new one at its
        // name; should that fail, the new one is removed and the old stays.
        QString why;
        if (!m_replaces->takeOver(*m_output, &why)) {
            fail(QStringLiteral("the older output cannot be replaced: %1").arg(why), true);
            return;
        }
        m_replaces->release();
        result.output = m_outputPath = m_replaces->path();
        result.replaced = true;
    }
    m_output->release();
    finish(result);
}

void Conversion::fail(const QString &reason, bool removeOutput)
{
    m_reader.stop();
    if (removeOutput)
        m_output->remove();
    else
        m_output->release();
    RowResult result;
    result.reason = reason;
    finish(result);
}

void Conversion::finish(RowResult result)
{
    m_state = State::Done;
    emit finished(result);
}

void Conversion::stop()
{
    switch (m_state) {
    case State::Reserved:
    case State::WritingTags:
    case State::Done:
        return;
    case State::Reading:
        m_reader.stop();
        complete(true);
        return;
    case State::Converting:
        break;
    }
    if (const auto ended = m_converter.takeEndIfEnded()) {
        // It ended by itself before the stop: its own result stands, and
        // the tags go across if their answer is in.
        m_reader.stop();
        converterEnded(*ended);
        if (m_state == State::Reading)
            complete(true);
        return;
    }
    m_reader.stop();
    std::shared_ptr<ReservedFile> partial(std::move(m_output));
    m_converter.kill([partial] { partial->remove(); });
    RowResult result;
    result.outcome = RowResult::Outcome::Stopped;
    result.reason = QStringLiteral("the conversion was stopped");
    finish(result);
}
