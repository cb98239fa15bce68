#include "outputclaim.h"

#include "outputnaming.h"
#include "ownoutputs.h"
#include "pathrules.h"

#include <QDir>

namespace {

// A name of an input's form whose output names take stem: the naming keeps
// everything before the extension.
QString stemAsInput(const QString &stem)
{
    return stem + QStringLiteral(".input");
}

} // namespace

ClaimAction decideClaim(Standing standing, bool update)
{
    switch (standing) {
    case Standing::Nothing:
        return ClaimAction::Fresh;
    case Standing::OursUpToDate:
        return update ? ClaimAction::UpToDate : ClaimAction::Numbered;
    case Standing::OursChanged:
        return update ? ClaimAction::Replace : ClaimAction::Numbered;
    case Standing::UsersFile:
        // Updating a folder another tool filled must not double it with
        // numbered twins: its files are left, and said.
        return update ? ClaimAction::LeftAlone : ClaimAction::Numbered;
    case Standing::SomethingElse:
    case Standing::OursOtherInput:
        break;
    }
    return ClaimAction::Numbered;
}

OutputClaimer::OutputClaimer() = default;

OutputClaimer::~OutputClaimer()
{
    m_rooms.clear();
    m_localRoom.reset();
    m_temp.reset();
    // Deepest first: a folder made inside another made one goes before it.
    // Each folder's own handle is let go before it is removed (Windows
    // removes no folder that is held open).
    m_folders.clear();
    m_top.reset();
    while (!m_made.empty()) {
        m_made.back().first->removeIfEmpty(m_made.back().second);
        m_made.pop_back();
    }
}

bool OutputClaimer::open(const Plan &plan, QString *reason)
{
    m_plan = plan;
    m_top = OutputFolder::open(plan.folder, reason);
    if (!m_top)
        return false;
    m_folders.insert(QString(), m_top);
    QString why;
    roomFor(m_top, &why);
    return true;
}

std::shared_ptr<OutputRoom> OutputClaimer::roomFor(const std::shared_ptr<OutputFolder> &folder, QString *reason)
{
    const std::uint64_t device = folder->id().device;
    if (const auto known = m_rooms.constFind(device); known != m_rooms.cend())
        return *known;
    // One room per file system: in the output folder where it can be made
    // there, else in the first folder of that file system where outputs go
    // (a card mounted below the output folder; an output folder the user
    // may not write in, over album folders he may).
    std::unique_ptr<OutputRoom> made;
    QString why;
    if (device == m_top->id().device && !m_topRefusal) {
        made = OutputRoom::make(*m_top, &m_problems, &why);
        if (!made)
            m_topRefusal = why;
    }
    if (!made && folder != m_top)
        made = OutputRoom::make(*folder, &m_problems, &why);
    if (!made) {
        *reason = why.isEmpty() && m_topRefusal ? *m_topRefusal : why;
        return nullptr;
    }
    std::shared_ptr<OutputRoom> room(std::move(made));
    m_rooms.insert(device, room);
    return room;
}

std::shared_ptr<OutputRoom> OutputClaimer::localRoom()
{
    if (!m_localRoomTried) {
        m_localRoomTried = true;
        QString why;
        m_temp = OutputFolder::open(QDir::tempPath(), &why);
        if (m_temp)
            m_localRoom = OutputRoom::make(*m_temp, &m_problems, &why);
    }
    return m_localRoom;
}

std::shared_ptr<OutputFolder> OutputClaimer::folderFor(const QString &subfolder, QString *reason)
{
    if (const auto known = m_folders.constFind(subfolder); known != m_folders.cend())
        return *known;
    // Each level is opened from the one above it, never through a link.
    const qsizetype cut = subfolder.lastIndexOf(u'/');
    const QString parentPath = cut < 0 ? QString() : subfolder.left(cut);
    const std::shared_ptr<OutputFolder> parent = folderFor(parentPath, reason);
    if (!parent)
        return nullptr;
    const QString name = subfolder.mid(cut + 1);
    bool made = false;
    bool nameRefused = false;
    std::shared_ptr<OutputFolder> folder = parent->child(name, &made, reason, &nameRefused);
    if (!folder && nameRefused) {
        // A folder name the file system refuses ("AC|DC" on a card) is
        // mapped as file names are, and said once.
        const QString mapped = nameForRefusingFileSystem(name);
        if (mapped != name) {
            folder = parent->child(mapped, &made, reason);
            if (folder)
                m_notes << QStringLiteral("the folder \"%1\" is named \"%2\": the output folder's file system refuses "
                                          "the name")
                               .arg(parent->pathOf(name), mapped);
        }
    }
    if (!folder)
        return nullptr;
    if (made)
        m_made.emplace_back(parent, name);
    m_folders.insert(subfolder, folder);
    return folder;
}

Standing OutputClaimer::standingOf(OutputFolder::Entry &entry, const CompletionRecord &input) const
{
    // The entry's own descriptor stays open, so a replacing claim can hold
    // the older output until it is replaced.
    switch (matchRecord(recordOfEntry(entry), input)) {
    case RecordMatch::NotOurs:
        break;
    case RecordMatch::UpToDate:
        return Standing::OursUpToDate;
    case RecordMatch::SameInputChanged:
        return Standing::OursChanged;
    case RecordMatch::OtherInput:
        return Standing::OursOtherInput;
    }
    return Standing::UsersFile;
}

OutputClaimer::Outcome OutputClaimer::claim(const QString &input, const QString &subfolder, const QByteArray &place)
{
    Outcome outcome;
    const std::shared_ptr<OutputFolder> folder = folderFor(subfolder, &outcome.reason);
    if (!folder) {
        // A folder that cannot be made below the output folder is the
        // output folder refusing the file.
        outcome.refused = true;
        outcome.refusedFolder = QDir::toNativeSeparators(QDir(m_plan.folder).filePath(subfolder));
        return outcome;
    }
    outcome.notes = std::exchange(m_notes, {});
    OutputClaim claim;
    claim.room = roomFor(folder, &outcome.reason);
    if (!claim.room) {
        outcome.refused = true;
        outcome.refusedFolder = folder->path();
        return outcome;
    }
    claim.workRoom = claim.room;
    if (claim.room->isOnCardFileSystem()) {
        if (const std::shared_ptr<OutputRoom> local = localRoom())
            claim.workRoom = local;
    }
    // A name the folder's file system refuses (a memory card's FAT takes no
    // '?' or ':') is found before anything is converted, by trying it in the
    // room, and mapped to the nearest name it takes; a name the mapping would
    // leave as it is is not tried (nothing could be made of a refusal).
    QString stem = changeFileExt(fileNamePart(input), QString());
    const QString ext = targetExtension(m_plan.wmaToOgg);
    if (const QString mapped = nameForRefusingFileSystem(stem); mapped != stem) {
        if (claim.room->refusesName(stem + ext)) {
            outcome.notes << QStringLiteral("named \"%1\": the output folder's file system refuses \"%2\"")
                                 .arg(mapped + ext, stem + ext);
            stem = mapped;
        }
    }
    const std::optional<CompletionRecord> current =
        m_plan.update ? CompletionRecord::ofInput(input, m_plan.settings, place) : std::nullopt;
    claim.folder = folder;
    claim.input = input;
    claim.place = place;
    // Records are read at the first names only: a folder filled with files
    // at every numbered name (planted, or a library converted a hundred
    // times without --update) costs a look at each, never a read of each.
    int recordsLeft = kRecordReadsPerClaim;
    const auto tryName = [&](const QString &path) {
        if (m_claimed.contains(path))
            return NameTry::Taken;
        OutputFolder::Entry entry = folder->look(fileNamePart(path));
        Standing standing = Standing::SomethingElse;
        switch (entry.kind) {
        case OutputFolder::Entry::Kind::Nothing:
            standing = Standing::Nothing;
            break;
        case OutputFolder::Entry::Kind::Failed:
            outcome.refused = true;
            outcome.reason = entry.reason;
            return NameTry::Refused;
        case OutputFolder::Entry::Kind::Other:
            break;
        case OutputFolder::Entry::Kind::File:
            // Past the records read, a file only counts as taken.
            if (current && recordsLeft > 0) {
                --recordsLeft;
                standing = standingOf(entry, *current);
            }
            break;
        }
        const ClaimAction action = decideClaim(standing, m_plan.update);
        if (action == ClaimAction::Numbered)
            return NameTry::Taken;
        claim.action = action;
        claim.replaces = entry.id;
        // Held from here to its replacement: a file system that numbers its
        // files anew when it forgets them (FUSE's fusefat, exfat-fuse) keeps
        // the number of an open one.
        if (action == ClaimAction::Replace)
            claim.older = std::make_shared<OpenedFile>(std::move(entry.file));
        return NameTry::Accepted;
    };
    claim.stem = stem;
    claim.path = MakeOutputFileName(stemAsInput(stem), folder->path(), m_plan.wmaToOgg, tryName, m_plan.maxSuffix);
    if (claim.path.isEmpty()) {
        if (outcome.refused)
            outcome.refusedFolder = folder->path();
        else
            outcome.reason = QStringLiteral("every output name up to \"-%1\" is taken").arg(m_plan.maxSuffix);
        return outcome;
    }
    claim.name = fileNamePart(claim.path);
    m_claimed.insert(claim.path);
    outcome.claim = std::move(claim);
    return outcome;
}

OutputClaimer::Placement OutputClaimer::place(OutputClaim &claim, const QString &roomFile, QString *reason)
{
    Placement placed;
    // Puts the output at the claim's name when nothing stands there; true
    // when that ended the placement (placed, or refused with reason).
    const auto placedAtName = [&] {
        switch (claim.room->placeNew(roomFile, *claim.folder, claim.name, reason)) {
        case OutputRoom::Placed::Done:
            placed.path = claim.path;
            return true;
        case OutputRoom::Placed::Failed:
            return true;
        case OutputRoom::Placed::Taken:
            break;
        }
        return false;
    };
    // A name that now leads elsewhere would name someone else's file: the
    // output is not placed where no one would find it by that name.
    if (!claim.folder->isStillAtPath()) {
        *reason = QStringLiteral("the output folder was moved or replaced while the file was made");
        return placed;
    }
    if (claim.action == ClaimAction::Replace) {
        bool refused = false;
        if (claim.room->replace(roomFile, *claim.folder, claim.name, claim.replaces, reason, &refused)) {
            placed.path = claim.path;
            return placed;
        }
        if (!refused)
            return placed;
        // A folder where the older output may not be replaced (a shared
        // folder with the sticky bit, a file of another user's): the work
        // is kept under the next free name.
        placed.note = QStringLiteral("the older output %1 cannot be replaced (%2); this one is named on")
                          .arg(claim.path, *reason);
        reason->clear();
        claim.action = ClaimAction::Fresh;
    } else {
        if (placedAtName())
            return placed;
        // In update mode another run may have made this very output there
        // meanwhile: then this row is up to date.
        if (m_plan.update) {
            if (const std::optional<CompletionRecord> current =
                    CompletionRecord::ofInput(claim.input, m_plan.settings, claim.place)) {
                OutputFolder::Entry entry = claim.folder->look(claim.name);
                if (entry.kind == OutputFolder::Entry::Kind::File
                    && standingOf(entry, *current) == Standing::OursUpToDate) {
                    placed.path = claim.path;
                    placed.upToDate = true;
                    return placed;
                }
            }
        }
    }
    for (;;) {
        // Another run (or the user) put a file there while this output was
        // made: it keeps its file, and this output takes the next free name.
        const QString taken = claim.path;
        bool refused = false;
        const QString next = MakeOutputFileName(
            stemAsInput(claim.stem), claim.folder->path(), m_plan.wmaToOgg,
            [&](const QString &path) {
                if (path == taken || m_claimed.contains(path))
                    return NameTry::Taken;
                switch (claim.folder->look(fileNamePart(path)).kind) {
                case OutputFolder::Entry::Kind::Nothing:
                    return NameTry::Accepted;
                case OutputFolder::Entry::Kind::Failed:
                    refused = true;
                    return NameTry::Refused;
                default:
                    return NameTry::Taken;
                }
            },
            m_plan.maxSuffix);
        if (next.isEmpty()) {
            *reason = refused ? QStringLiteral("the output folder refuses the file")
                              : QStringLiteral("every output name up to \"-%1\" is taken").arg(m_plan.maxSuffix);
            return placed;
        }
        m_claimed.remove(taken);
        m_claimed.insert(next);
        claim.path = next;
        claim.name = fileNamePart(next);
        if (placedAtName())
            return placed;
    }
}


void OutputClaimer::release(const OutputClaim &claim)
{
    m_claimed.remove(claim.path);
}
