#include "outputclaim.h"

#include "outputnaming.h"
#include "pathrules.h"

#include <QDir>
#include <QFile>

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
    case Standing::OursOtherInput:
        break;
    }
    return ClaimAction::Numbered;
}

OutputClaimer::OutputClaimer() = default;

OutputClaimer::~OutputClaimer()
{
    m_room.reset();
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
    m_room = OutputRoom::make(*m_top, &m_problems, reason);
    if (!m_room)
        return false;
    m_folders.insert(QString(), m_top);
    return true;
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
    std::shared_ptr<OutputFolder> folder = parent->child(name, &made, reason);
    if (!folder)
        return nullptr;
    if (made)
        m_made.emplace_back(parent, name);
    m_folders.insert(subfolder, folder);
    return folder;
}

Standing OutputClaimer::standingOf(OutputFolder::Entry &entry, const CompletionRecord &input) const
{
    QFile file;
    if (!file.open(entry.file.takeDescriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Standing::UsersFile;
    switch (matchRecord(readCompletionRecord(file), input)) {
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

OutputClaimer::Outcome OutputClaimer::claim(const QString &input, const QString &subfolder)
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
    const std::optional<CompletionRecord> current =
        m_plan.update ? CompletionRecord::ofInput(input, m_plan.settings) : std::nullopt;
    OutputClaim claim;
    claim.folder = folder;
    claim.input = input;
    // Records are read at the first names only: a folder filled with files
    // at every numbered name (planted, or a library converted a hundred
    // times without --update) costs a look at each, never a read of each.
    int recordsLeft = kRecordReadsPerClaim;
    const auto tryName = [&](const QString &path) {
        if (m_claimed.contains(path))
            return NameTry::Taken;
        OutputFolder::Entry entry = folder->look(fileNamePart(path));
        Standing standing = Standing::UsersFile;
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
        return NameTry::Accepted;
    };
    claim.path = MakeOutputFileName(input, folder->path(), m_plan.wmaToOgg, tryName, m_plan.maxSuffix);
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

QString OutputClaimer::place(OutputClaim &claim, const QString &roomFile, QString *reason)
{
    // A name that now leads elsewhere would name someone else's file: the
    // output is not placed where no one would find it by that name.
    if (!claim.folder->isStillAtPath()) {
        *reason = QStringLiteral("the output folder was moved or replaced while the file was made");
        return {};
    }
    if (claim.action == ClaimAction::Replace)
        return m_room->replace(roomFile, *claim.folder, claim.name, claim.replaces, reason) ? claim.path : QString();
    for (;;) {
        switch (m_room->placeNew(roomFile, *claim.folder, claim.name, reason)) {
        case OutputRoom::Placed::Done:
            return claim.path;
        case OutputRoom::Placed::Failed:
            return {};
        case OutputRoom::Placed::Taken:
            break;
        }
        // Another run (or the user) put a file there while this output was
        // made: it keeps its file, and this output takes the next free name.
        const QString taken = claim.path;
        bool refused = false;
        const QString next = MakeOutputFileName(
            claim.input, claim.folder->path(), m_plan.wmaToOgg,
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
            return {};
        }
        m_claimed.remove(taken);
        m_claimed.insert(next);
        claim.path = next;
        claim.name = fileNamePart(next);
    }
}

void OutputClaimer::release(const OutputClaim &claim)
{
    m_claimed.remove(claim.path);
}
