#include "outputclaim.h"

#include "outputnaming.h"
#include "ownoutputs.h"
#include "pathrules.h"

#include <QDir>

QString OutputClaim::displayPath() const
{
    return outputPath(folder->path(), name);
}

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

Result<void> OutputClaimer::open(const Plan &plan)
{
    m_plan = plan;
    Result<std::unique_ptr<OutputFolder>> top = OutputFolder::open(plan.folder);
    if (!top)
        return Failure{top.reason()};
    m_top = std::move(*top);
    m_folders.insert(QString(), m_top);
    // A room refused here is told by each claim that needs it.
    (void)roomFor(m_top);
    return {};
}

Result<std::shared_ptr<OutputRoom>> OutputClaimer::roomFor(const std::shared_ptr<OutputFolder> &folder)
{
    const std::uint64_t device = folder->id().device;
    if (const auto known = m_rooms.constFind(device); known != m_rooms.cend())
        return *known;
    // One room per file system: in the output folder where it can be made
    // there, else in the first folder of that file system where outputs go
    // (a card mounted below the output folder; an output folder the user
    // may not write in, over album folders he may).
    Result<std::unique_ptr<OutputRoom>> made = Failure{};
    if (device == m_top->id().device && !m_topRefusal) {
        made = OutputRoom::make(*m_top, &m_problems);
        if (!made)
            m_topRefusal = made.reason();
    }
    if (!made && folder != m_top)
        made = OutputRoom::make(*folder, &m_problems);
    if (!made)
        return Failure{made.reason().isEmpty() && m_topRefusal ? *m_topRefusal : made.reason()};
    std::shared_ptr<OutputRoom> room(std::move(*made));
    m_rooms.insert(device, room);
    return room;
}

std::shared_ptr<OutputRoom> OutputClaimer::localRoom()
{
    if (!m_localRoomTried) {
        m_localRoomTried = true;
        if (Result<std::unique_ptr<OutputFolder>> temp = OutputFolder::open(QDir::tempPath())) {
            m_temp = std::move(*temp);
            if (Result<std::unique_ptr<OutputRoom>> room = OutputRoom::make(*m_temp, &m_problems))
                m_localRoom = std::move(*room);
        }
    }
    return m_localRoom;
}

Result<std::shared_ptr<OutputFolder>> OutputClaimer::folderFor(const QString &subfolder)
{
    if (const auto known = m_folders.constFind(subfolder); known != m_folders.cend())
        return *known;
    // Each level is opened from the one above it, never through a link.
    const qsizetype cut = subfolder.lastIndexOf(u'/');
    const QString parentPath = cut < 0 ? QString() : subfolder.left(cut);
    Result<std::shared_ptr<OutputFolder>> found = folderFor(parentPath);
    if (!found)
        return found;
    const std::shared_ptr<OutputFolder> parent = std::move(*found);
    const QString asked = subfolder.mid(cut + 1);
    // The name the folder has on disk: asked, or what it was mapped to.
    QString name = asked;
    bool made = false;
    bool nameRefused = false;
    Result<std::unique_ptr<OutputFolder>> child = parent->child(name, &made, &nameRefused);
    if (!child && nameRefused) {
        // A folder name the file system refuses ("AC|DC" on a card) is
        // mapped as file names are, and said once.
        const QString mapped = nameForRefusingFileSystem(asked);
        if (mapped != asked) {
            child = parent->child(mapped, &made);
            if (child) {
                name = mapped;
                m_notes << QStringLiteral("the folder \"%1\" is named \"%2\": the output folder's file system refuses "
                                          "the name")
                               .arg(parent->pathOf(asked), mapped);
            }
        }
    }
    if (!child)
        return Failure{child.reason()};
    const std::shared_ptr<OutputFolder> folder(std::move(*child));
    // Kept by the name it was made under, the one its removal asks for.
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
    const Result<std::shared_ptr<OutputFolder>> found = folderFor(subfolder);
    if (!found) {
        // A folder that cannot be made below the output folder is the
        // output folder refusing the file.
        outcome.claim = Failure{found.reason()};
        outcome.refused = true;
        outcome.refusedFolder = QDir::toNativeSeparators(QDir(m_plan.folder).filePath(subfolder));
        return outcome;
    }
    const std::shared_ptr<OutputFolder> &folder = *found;
    outcome.notes = std::exchange(m_notes, {});
    OutputClaim claim;
    const Result<std::shared_ptr<OutputRoom>> room = roomFor(folder);
    if (!room) {
        outcome.claim = Failure{room.reason()};
        outcome.refused = true;
        outcome.refusedFolder = folder->path();
        return outcome;
    }
    claim.room = *room;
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
    // Why the folder refused a look at a name, when it did.
    std::optional<QString> refusal;
    const auto tryName = [&](const QString &name) {
        if (m_claimed.contains({folder->path(), name}))
            return NameTry::Taken;
        Result<OutputFolder::Entry> looked = folder->look(name);
        if (!looked) {
            refusal = looked.reason();
            return NameTry::Refused;
        }
        OutputFolder::Entry &entry = *looked;
        Standing standing = Standing::SomethingElse;
        switch (entry.kind) {
        case OutputFolder::Entry::Kind::Nothing:
            standing = Standing::Nothing;
            break;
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
    claim.name = freeOutputName(stem, ext, tryName, m_plan.maxSuffix);
    if (claim.name.isEmpty()) {
        if (refusal) {
            outcome.claim = Failure{*refusal};
            outcome.refused = true;
            outcome.refusedFolder = folder->path();
        } else {
            outcome.claim = Failure{QStringLiteral("every output name up to \"-%1\" is taken").arg(m_plan.maxSuffix)};
        }
        return outcome;
    }
    m_claimed.insert({folder->path(), claim.name});
    outcome.claim = std::move(claim);
    return outcome;
}

Result<OutputClaimer::Placement> OutputClaimer::place(OutputClaim &claim, const QString &roomFile)
{
    Placement placed;
    // Puts the output at the claim's name when nothing stands there: the
    // placement's end when that ended it (placed, or refused), nothing when
    // something stands at the name.
    const auto placedAtName = [&]() -> std::optional<Result<Placement>> {
        const Result<OutputRoom::Placed> moved = claim.room->placeNew(roomFile, *claim.folder, claim.name);
        if (!moved)
            return Failure{moved.reason()};
        if (*moved == OutputRoom::Placed::Taken)
            return std::nullopt;
        placed.path = claim.displayPath();
        return placed;
    };
    // A name that now leads elsewhere would name someone else's file: the
    // output is not placed where no one would find it by that name.
    if (!claim.folder->isStillAtPath())
        return Failure{QStringLiteral("the output folder was moved or replaced while the file was made")};
    if (claim.action == ClaimAction::Replace) {
        bool refused = false;
        const Result<void> replaced = claim.room->replace(roomFile, *claim.folder, claim.name, claim.replaces, &refused);
        if (replaced) {
            placed.path = claim.displayPath();
            return placed;
        }
        if (!refused)
            return Failure{replaced.reason()};
        // A folder where the older output may not be replaced (a shared
        // folder with the sticky bit, a file of another user's): the work
        // is kept under the next free name.
        placed.note = QStringLiteral("the older output %1 cannot be replaced (%2); this one is named on")
                          .arg(claim.displayPath(), replaced.reason());
        claim.action = ClaimAction::Fresh;
    } else {
        if (std::optional<Result<Placement>> ended = placedAtName())
            return std::move(*ended);
        // In update mode another run may have made this very output there
        // meanwhile: then this row is up to date.
        if (m_plan.update) {
            if (const std::optional<CompletionRecord> current =
                    CompletionRecord::ofInput(claim.input, m_plan.settings, claim.place)) {
                Result<OutputFolder::Entry> entry = claim.folder->look(claim.name);
                if (entry && entry->kind == OutputFolder::Entry::Kind::File
                    && standingOf(*entry, *current) == Standing::OursUpToDate) {
                    placed.path = claim.displayPath();
                    placed.upToDate = true;
                    return placed;
                }
            }
        }
    }
    for (;;) {
        // Another run (or the user) put a file there while this output was
        // made: it keeps its file, and this output takes the next free name.
        const QString taken = claim.name;
        const QString folderPath = claim.folder->path();
        bool refused = false;
        const QString next = freeOutputName(
            claim.stem, targetExtension(m_plan.wmaToOgg),
            [&](const QString &name) {
                if (name == taken || m_claimed.contains({folderPath, name}))
                    return NameTry::Taken;
                const Result<OutputFolder::Entry> entry = claim.folder->look(name);
                if (!entry) {
                    refused = true;
                    return NameTry::Refused;
                }
                return entry->kind == OutputFolder::Entry::Kind::Nothing ? NameTry::Accepted : NameTry::Taken;
            },
            m_plan.maxSuffix);
        if (next.isEmpty())
            return Failure{refused ? QStringLiteral("the output folder refuses the file")
                                   : QStringLiteral("every output name up to \"-%1\" is taken").arg(m_plan.maxSuffix)};
        m_claimed.remove({folderPath, taken});
        m_claimed.insert({folderPath, next});
        claim.name = next;
        if (std::optional<Result<Placement>> ended = placedAtName())
            return std::move(*ended);
    }
}


void OutputClaimer::release(const OutputClaim &claim)
{
    m_claimed.remove({claim.folder->path(), claim.name});
}
