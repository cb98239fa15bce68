#include "goneinputs.h"

#include "completionrecord.h"
#include "nativefiles.h"
#include "outputnaming.h"
#include "ownoutputs.h"
#include "pathrules.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The file names an input given itself may have had, for its output named
// outputName: the output's stem, and that stem without a number the naming
// added ("song-1"), each with every extension its direction's inputs take,
// in either case, or none.
QStringList inputNamesFor(const QString &outputName, bool wmaToOgg)
{
    QStringList stems{changeFileExt(outputName, QString())};
    static const QRegularExpression numbered(QStringLiteral("^(.+)-[0-9]+$"));
    if (const QRegularExpressionMatch match = numbered.match(stems.first()); match.hasMatch())
        stems << match.captured(1);
    const QStringList extensions = wmaToOgg ? QStringList{"wma", "asf", "wmv"}
                                            : QStringList{"ogg", "oga", "opus", "spx"};
    QStringList names;
    for (const QString &stem : stems) {
        names << stem;
        for (const QString &extension : extensions)
            names << stem + u'.' + extension << stem + u'.' + extension.toUpper();
    }
    return names;
}

// Whether the input of output, given itself, is gone: its whole path found
// in one of folders and nothing there. Not when its path is not found.
bool givenInputGone(const OwnOutput &output, const QSet<QString> &folders, bool wmaToOgg)
{
    const QStringList names = inputNamesFor(output.name, wmaToOgg);
    for (const QString &folder : folders) {
        for (const QString &name : names) {
            if (CompletionRecord::keyOf(name.toUtf8()) != output.record.nameKey)
                continue;
            const QString path = pathBelow(folder, name);
            if (CompletionRecord::wholePathKeyOf(path) != *output.record.pathKey)
                continue;
            const QFileInfo info(path);
            return !info.exists() && !info.isSymLink();
        }
    }
    return false;
}

} // namespace

QStringList outputsWithoutInput(const GoneInputsLook &look)
{
    // The keys of every row's place and whole path: an output whose record
    // holds one was made from an input of this batch.
    QSet<std::uint64_t> rowKeys;
    QSet<QString> givenFolders;
    for (const BatchRow &row : look.rows) {
        if (!row.place.isEmpty())
            rowKeys.insert(CompletionRecord::keyOf(row.place));
        rowKeys.insert(CompletionRecord::wholePathKeyOf(row.path));
        if (row.outputSubfolder.isEmpty())
            givenFolders.insert(folderPart(row.path));
    }
    // The input folders each output folder mirrors.
    QMap<QString, QList<QByteArray>> mirrored;
    for (const WalkedFolder &folder : look.walked) {
        if (!folder.outputFolder.isEmpty())
            mirrored[folder.outputFolder] << folder.nativePath;
    }
    const Result<std::unique_ptr<OutputFolder>> opened = OutputFolder::open(look.outputFolder);
    if (!opened)
        return {};
    const OutputFolder &top = **opened;
    const QString extension = targetExtension(look.wmaToOgg);
    const auto ownNotOfRows = [&](const QString &subfolder) {
        QList<OwnOutput> outputs = ownOutputsIn(top, subfolder, extension, look.made);
        // A record too old to hold a path cannot tell whose it is.
        outputs.removeIf([&](const OwnOutput &output) {
            return !output.record.pathKey || rowKeys.contains(*output.record.pathKey);
        });
        return outputs;
    };

    QStringList gone;
    if (!givenFolders.isEmpty()) {
        for (const OwnOutput &output : ownNotOfRows(QString())) {
            if (givenInputGone(output, givenFolders, look.wmaToOgg))
                gone << output.path;
        }
    }
    // The keys of the names in each input folder, read once it is needed;
    // nothing for a folder that cannot be read now.
    QHash<QByteArray, std::optional<QSet<std::uint64_t>>> namesIn;
    const auto nameKeysIn = [&namesIn](const QByteArray &folder) {
        if (const auto known = namesIn.constFind(folder); known != namesIn.cend())
            return *known;
        QString error;
        const QList<NativeEntry> entries = listNativeFolder(folder, &error);
        std::optional<QSet<std::uint64_t>> keys;
        if (error.isEmpty()) {
            keys.emplace();
            for (const NativeEntry &entry : entries)
                keys->insert(CompletionRecord::keyOf(readableName(entry.name).toUtf8()));
        }
        namesIn.insert(folder, keys);
        return keys;
    };
    for (auto folder = mirrored.cbegin(); folder != mirrored.cend() && !(look.stopped && look.stopped()); ++folder) {
        for (const OwnOutput &output : ownNotOfRows(folder.key())) {
            const bool inputThere = std::any_of(folder->cbegin(), folder->cend(), [&](const QByteArray &inputs) {
                const std::optional<QSet<std::uint64_t>> names = nameKeysIn(inputs);
                return !names || names->contains(output.record.nameKey);
            });
            if (!inputThere)
                gone << output.path;
        }
    }
    return gone;
}
