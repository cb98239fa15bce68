#include "conversion.h"

#include "container.h"
#include "converterarguments.h"
#include "filesize.h"
#include "outputnaming.h"
#include "tagcopy.h"
#include "tagnames.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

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
    // A time of 0 is under 10 ms of output: an encoder's padding, whatever
    // bytes it took, never a real file's audio.
    if ((reached && *reached <= 0) || (!reached && scan.finalAudioBytes() == 0))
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

// What the first bytes of the open input say it is; Asf when it cannot be
// read, so that the reader is asked and says why.
Container containerAt(const OpenedFile &input)
{
    QFile file;
    const int descriptor = duplicateDescriptor(input.native());
    if (descriptor < 0 || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Container::Asf;
    return containerOf(file);
}

// What is known of a protected file: its header says so (a licence's
// object, a stream marked encrypted), which says nothing of whether its
// audio is scrambled.
const char *const kProtected = "the file is marked copy-protected (DRM)";

// The loudest peak, in dB of full scale, that real audio decodes to. Lossy
// coding overshoots full scale where the signal was at it: full-scale white
// noise, the worst case, peaks at +4.6 dB as a 48 kbit/s WMA and +5.3 dB as
// Vorbis at quality -1 (ffmpeg 5.1's encoders and decoders); music
// mastered to 0 dB peaks at +1 to +2 dB. Payloads scrambled without a
// mark, or damaged, decode to +65 dB and more. +20 dB (ten times full
// scale) lies far from both.
constexpr double kLoudestPeak = 20.0;

// Why what the converter decoded is no audio, whether it could encode it or
// not (ffmpeg's WMA encoder refuses such samples); empty when it is.
QString noiseReason(const ConverterOutputScanner &scan)
{
    if (const auto peak = scan.peakLevel(); peak && *peak > kLoudestPeak)
        return QStringLiteral("the audio decodes to noise far past full scale: the file is damaged or protected");
    return {};
}

// Why what the reader saw of the audio refuses the input, whatever the
// converter makes of it; null when it does not: protected audio decodes to
// noise, and a header no real file has to nonsense. Judged whether the tags
// could be read or not.
const char *refusal(const TagSet &tags)
{
    if (tags.protectedAudio)
        return kProtected;
    if (tags.audio && !tags.audio->plausible())
        return "the input's header is damaged";
    return nullptr;
}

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
    // The write's thread ends before anything it uses goes.
    m_write.reset();
    m_reader.stop();
    if (m_state == State::Converting)
        killConverter();
    else
        dropRoomFiles();
}

void Conversion::killConverter()
{
    if (m_converter.takeEndIfEnded()) {
        dropRoomFiles();
        return;
    }
    // The room outlives the child, which may still be writing its file.
    std::shared_ptr<OutputRoom> room = m_job.claim.workRoom;
    const QString name = m_converted ? m_converted->name : QString();
    m_converted.reset();
    m_converter.kill([room, name] {
        if (room && !name.isEmpty())
            room->removeFile(name);
    });
}

void Conversion::dropRoomFiles()
{
    if (!m_job.claim.room)
        return;
    if (m_converted)
        m_job.claim.workRoom->removeFile(m_converted->name);
    if (!m_tagged.isEmpty())
        m_job.claim.room->removeFile(m_tagged);
    m_converted.reset();
    m_tagged.clear();
}

void Conversion::start(ConversionJob job)
{
    m_job = std::move(job);
    m_answer.reset();
    m_converted.reset();
    m_tagged.clear();
    m_state = State::Converting;
    // The input as it is now, opened once and, when its row was listed with
    // its identity, only if it is still the file listed: the converter reads
    // this very file, whatever is put at its path meanwhile (another file, a
    // link to a private one, a FIFO), and the reader is checked against it.
    const FileIdentity listed = m_job.listed ? FileIdentity(*m_job.listed, FileIdentity::Taken::WhenListed)
                                             : FileIdentity();
    Result<OpenedFile> opening = listed.open(m_job.input);
    if (!opening) {
        failLater(opening.reason());
        return;
    }
    m_inputFile = std::move(*opening);
    const std::optional<FileId> opened = regularFileId(m_inputFile.native());
    if (!opened) {
        m_inputFile.close();
        failLater(QStringLiteral("the input is not a regular file"));
        return;
    }
    m_inputIdentity = FileIdentity(*opened);
    m_inputReaders = readersOf(m_inputFile.native());
    // The input as the converter is about to read it: a change from here on
    // makes a later update convert it again.
    m_record = CompletionRecord::ofInput(m_job.input, m_job.settings, m_job.claim.place);
    Result<OutputRoom::File> converted = m_job.claim.workRoom->newFile(targetExtension(m_job.wmaToOgg));
    if (!converted) {
        failLater(QStringLiteral("the output cannot be made: %1").arg(converted.reason()));
        return;
    }
    m_converted = std::move(*converted);
    const QString input = childPathOf(m_inputFile.native(), m_job.input);
    const QString output = m_converted->childPath;
    m_scan = ConverterOutputScanner({QStringLiteral("file:") + input, QStringLiteral("file:") + output},
                                    {QDir::toNativeSeparators(m_job.input), m_job.claim.displayPath()});
    m_converter.start(m_job.converter, converterArguments(input, output, m_job.wmaToOgg, m_job.quality),
                      {m_inputFile.native(), m_converted->handle.native()});
    // Only a file that begins as ASF or Ogg can carry tags or declare a
    // length.
    if (containerAt(m_inputFile) != Container::Other)
        m_reader.start(m_job.input, m_inputIdentity);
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
    else if (m_answer && m_answer->tags.declaredLength && *m_answer->tags.declaredLength > 0)
        emit this->duration(*m_answer->tags.declaredLength);
    emit progress(*size, percent);
}

void Conversion::converterEnded(const ProcessResult &ended)
{
    if (m_state != State::Converting)
        return;
    // The converter had its own handles on the files: this program's go now.
    m_inputFile.close();
    if (ended.outcome == ProcessResult::Outcome::FailedToStart) {
        m_reader.stop();
        dropRoomFiles();
        m_job.claimer->release(m_job.claim);
        RowResult result;
        result.outcome = RowResult::Outcome::CouldNotStart;
        result.reason = ended.errorString;
        finish(result);
        return;
    }
    m_scan.finish();
    // What the child wrote last is still shown before the row is judged.
    showProgress(m_scan.takePipeText());
    if (!ended.succeeded() && m_scan.protectionSeen()) {
        fail(QString::fromLatin1(kProtected));
        return;
    }
    if (const QString noise = noiseReason(m_scan); !ended.succeeded() && !noise.isEmpty()) {
        fail(noise);
        return;
    }
    if (!ended.succeeded()) {
        const bool sayWhy = !m_scan.lastError().isEmpty() && ended.outcome != ProcessResult::Outcome::Crashed;
        fail(sayWhy ? m_scan.lastError() : failureReason(ended));
        return;
    }
    if (m_scan.writeError()) {
        const QString why = m_scan.writeErrorReason();
        fail(why.isEmpty() ? QStringLiteral("the converter could not write the output")
                           : QStringLiteral("the converter could not write the output: %1").arg(why));
        return;
    }
    const std::optional<qint64> written = fileSizeOf(m_converted->handle.native());
    if (!written || *written <= 0) {
        fail(QStringLiteral("the converter wrote nothing"));
        return;
    }
    m_state = State::Reading;
    if (m_answer)
        complete();
}

void Conversion::answered()
{
    if (m_state != State::Converting && m_state != State::Reading)
        return;
    // Moved out of the reader, not copied: the tags may take tens of MiB.
    m_answer = m_reader.takeOutcome();
    if (m_answer->tags.declaredLength && *m_answer->tags.declaredLength > 0)
        emit declaredLength(*m_answer->tags.declaredLength);
    if (m_state == State::Reading) {
        complete();
    } else if (refusal(m_answer->tags)) {
        // Nothing the converter makes of such an input is kept: it is not
        // waited for.
        if (const auto ended = m_converter.takeEndIfEnded()) {
            converterEnded(*ended);
            return;
        }
        m_inputFile.close();
        killConverter();
        m_job.claimer->release(m_job.claim);
        RowResult result;
        result.reason = QString::fromLatin1(refusal(m_answer->tags));
        finish(result);
    }
}

// The tag write of one row, on a thread of its own: a huge tag set takes
// seconds to write, and the program answers a stop meanwhile.
struct Conversion::TagWrite {
    std::atomic<bool> stop{false};
    std::thread thread;

    // Ends the write within milliseconds and waits for its thread: nothing
    // of the row is used from it afterwards.
    ~TagWrite()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

namespace {

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
#ifdef Q_OS_WIN
        _close(descriptor);
#else
        ::close(descriptor);
#endif
}

// Writes tags and record into the copy, both files given by descriptor and
// closed before this returns; for a thread of its own. What was cut, as
// writeTagSet() says it.
Result<QStringList> writeCopy(TagSet tags, int convertedDescriptor, int taggedDescriptor,
                              const CompletionRecord *record, const std::atomic<bool> *stop)
{
    QFile converted;
    QFile tagged;
    if (!converted.open(convertedDescriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        closeDescriptor(convertedDescriptor);
        closeDescriptor(taggedDescriptor);
        return Failure{QStringLiteral("the output cannot be read: %1").arg(converted.errorString())};
    }
    // Unbuffered: a write the disk refuses fails then, with the system's
    // own words.
    if (!tagged.open(taggedDescriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        closeDescriptor(taggedDescriptor);
        return Failure{QStringLiteral("the tags cannot be written: %1").arg(tagged.errorString())};
    }
    return writeTagSet(std::move(tags), converted, tagged, record, stop);
}

} // namespace

Result<void> Conversion::openTagFiles(int *convertedDescriptor, int *taggedDescriptor)
{
    OutputRoom &room = *m_job.claim.room;
    Result<OpenedFile> convertedFile = m_job.claim.workRoom->openFile(m_converted->name);
    if (!convertedFile)
        return Failure{QStringLiteral("the output cannot be read: %1").arg(convertedFile.reason())};
    Result<OutputRoom::File> copy = room.newFile(targetExtension(m_job.wmaToOgg));
    if (!copy)
        return Failure{QStringLiteral("the tags cannot be written: %1").arg(copy.reason())};
    m_tagged = copy->name;
    // A private input (mode 0600) never becomes a readable output in a
    // shared folder.
    limitReaders(copy->handle.native(), m_inputReaders);
    *convertedDescriptor = convertedFile->takeDescriptor();
    *taggedDescriptor = copy->handle.takeDescriptor();
    return {};
}

void Conversion::writeTags(RowResult result)
{
    m_state = State::WritingTags;
    int convertedDescriptor = -1;
    int taggedDescriptor = -1;
    if (const Result<void> opened = openTagFiles(&convertedDescriptor, &taggedDescriptor); !opened) {
        fail(opened.reason());
        return;
    }
    const CompletionRecord *record = m_record ? &*m_record : nullptr;
    const bool known = m_answer && m_answer->ok;
    const bool none = known && m_answer->tags.fields.empty() && m_answer->tags.pictures.empty();
    if (!known || (m_stopping && !none)) {
        // No tags to carry (none could be read, or a stop came before the
        // answer or before their write began): the record is written at
        // once, so that a stop places what is whole.
        result.tagsReason = m_answer && !m_answer->ok ? m_answer->reason : QStringLiteral("the batch was stopped");
        if (const Result<QStringList> written = writeCopy(TagSet(), convertedDescriptor, taggedDescriptor, record, nullptr);
            !written) {
            fail(written.reason());
            return;
        }
        place(std::move(result));
        return;
    }
    for (const std::string &line : notCarried(m_answer->tags, m_job.wmaToOgg ? TagFamily::Ogg : TagFamily::Asf))
        result.tagsNotCopied << QString::fromStdString(line);
    if (none) {
        // Nothing but the record, written as quickly as it is handed over.
        const Result<QStringList> written = writeCopy(TagSet(), convertedDescriptor, taggedDescriptor, record, nullptr);
        m_pending = std::move(result);
        tagsWritten(written);
        return;
    }
    m_pending = std::move(result);
    m_write = std::make_unique<TagWrite>();
    const quint64 run = m_run;
    // The tags are moved in, not copied: the row is done with them. The
    // record and the flag live as long as the thread (joined before either
    // goes).
    m_write->thread = std::thread([this, run, tags = std::move(m_answer->tags), convertedDescriptor, taggedDescriptor,
                                   record, stop = &m_write->stop]() mutable {
        const auto written = std::make_shared<const Result<QStringList>>(
            writeCopy(std::move(tags), convertedDescriptor, taggedDescriptor, record, stop));
        // A result that comes after a stop, or for a row since restarted,
        // is dropped; one still queued when the row goes goes with it.
        QMetaObject::invokeMethod(
            this,
            [this, run, written] {
                if (run == m_run && m_state == State::WritingTags)
                    tagsWritten(*written);
            },
            Qt::QueuedConnection);
    });
}

void Conversion::tagsWritten(const Result<QStringList> &written)
{
    m_write.reset();
    if (!written) {
        fail(written.reason());
        return;
    }
    RowResult result = std::move(m_pending);
    result.tagsCopied = true;
    result.tagsCut = *written;
    place(std::move(result));
}

void Conversion::place(RowResult result)
{
    m_state = State::Placing;
    const Result<OutputClaimer::Placement> placing = m_job.claimer->place(m_job.claim, m_tagged);
    if (!placing) {
        fail(QStringLiteral("the output cannot be put in place: %1").arg(placing.reason()));
        return;
    }
    const OutputClaimer::Placement &placed = *placing;
    if (placed.upToDate) {
        // Another run made this very output meanwhile.
        dropRoomFiles();
        RowResult same;
        same.outcome = RowResult::Outcome::UpToDate;
        same.output = placed.path;
        finish(same);
        return;
    }
    m_tagged.clear();
    dropRoomFiles();
    result.output = placed.path;
    result.replaced = m_job.claim.action == ClaimAction::Replace;
    if (!placed.note.isEmpty())
        result.warnings << placed.note;
    finish(result);
}

void Conversion::complete()
{
    // What the reader saw of the audio stands whether it could read the
    // tags or not; a reader that gave no answer leaves it all unknown.
    const TagSet noFacts;
    const TagSet &facts = m_answer ? m_answer->tags : noFacts;
    // Judged first: what the converter made of such an input is noise or
    // padding, however long it is. ffmpeg's own word that it met a
    // licence's object counts as the reader's.
    const char *refused = refusal(facts);
    if (!refused && m_scan.protectionSeen())
        refused = kProtected;
    if (refused || facts.noAudio) {
        fail(refused ? QString::fromLatin1(refused) : QStringLiteral("the input holds no audio"));
        return;
    }
    if (const QString noise = noiseReason(m_scan); !noise.isEmpty()) {
        fail(noise);
        return;
    }
    const QString shortfall = incompleteOutput(m_scan, facts.declaredLength);
    if (!shortfall.isEmpty()) {
        fail(shortfall);
        return;
    }
    RowResult result;
    result.outcome = RowResult::Outcome::Converted;
    if (const QString damaged = damagedAudioWarning(m_scan.decodeErrors(), m_scan.badPages()); !damaged.isEmpty())
        result.warnings << damaged;
    if (m_job.quality.kind == OutputQuality::Kind::Lossless && facts.audio && !facts.audio->lossless)
        result.warnings << QStringLiteral("the input is lossy: the lossless output keeps its losses at many times the size");
    writeTags(std::move(result));
}

void Conversion::fail(const QString &reason)
{
    m_write.reset();
    m_reader.stop();
    m_inputFile.close();
    dropRoomFiles();
    if (m_job.claimer)
        m_job.claimer->release(m_job.claim);
    RowResult result;
    result.reason = reason;
    finish(result);
}

void Conversion::failLater(const QString &reason)
{
    const quint64 run = ++m_run;
    QMetaObject::invokeMethod(
        this,
        [this, run, reason] {
            if (run == m_run && m_state == State::Converting)
                fail(reason);
        },
        Qt::QueuedConnection);
}

void Conversion::finish(RowResult result)
{
    m_state = State::Done;
    ++m_run;
    // The room is this run's to remove once no row holds it.
    m_job.claimer.reset();
    m_job.claim.folder.reset();
    m_job.claim.room.reset();
    m_job.claim.workRoom.reset();
    m_job.claim.older.reset();
    emit finished(result);
}

void Conversion::stop()
{
    switch (m_state) {
    case State::Idle:
    case State::Placing:
    case State::Done:
        // Idle holds no row; Placing is passed through within one call and
        // never seen from outside.
        return;
    case State::WritingTags:
        stopWrite();
        return;
    case State::Reading:
        m_reader.stop();
        complete();
        return;
    case State::Converting:
        break;
    }
    if (const auto ended = m_converter.takeEndIfEnded()) {
        // It ended by itself before the stop: its own result stands, placed
        // without the tags ("the batch was stopped"), whose write could take
        // seconds.
        m_reader.stop();
        m_stopping = true;
        converterEnded(*ended);
        if (m_state == State::Reading)
            complete();
        m_stopping = false;
        return;
    }
    m_reader.stop();
    m_inputFile.close();
    killConverter();
    m_job.claimer->release(m_job.claim);
    RowResult result;
    result.outcome = RowResult::Outcome::Stopped;
    result.reason = QStringLiteral("the conversion was stopped");
    finish(result);
}

void Conversion::stopWrite()
{
    // The write ends within milliseconds: its copy is not placed, and goes
    // with the converted file.
    m_write.reset();
    m_inputFile.close();
    dropRoomFiles();
    m_job.claimer->release(m_job.claim);
    RowResult result;
    result.outcome = RowResult::Outcome::Stopped;
    result.reason = QStringLiteral("the conversion was stopped");
    finish(result);
}
