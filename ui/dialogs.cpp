#include "dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

QString QtDialogs::openFile(QWidget *parent, const QString &filter, const QString &defaultSuffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name is taken as it is, existing or not; the caller decides
    // what a missing file means.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    if (!m_lastOpenFolder.isEmpty())
        dialog.setDirectory(m_lastOpenFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    m_lastOpenFolder = dialog.directory().absolutePath();
    const QString chosen = dialog.selectedFiles().constFirst();
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen);
}

std::optional<QString> QtDialogs::chooseFolder(QWidget *parent, const QString &title,
                                               const QString &startFolder)
{
    const QUrl start = startFolder.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir::fromNativeSeparators(startFolder));
    const QUrl chosen = QFileDialog::getExistingDirectoryUrl(parent, title, start, QFileDialog::ShowDirsOnly,
                                                             {QStringLiteral("file")});
    return localFolderOf(chosen);
}

void QtDialogs::showMessage(QWidget *parent, const QString &title, const QString &text, const QString &informative)
{
    // With one button, that button is also the escape button: Enter and Esc
    // both close the box.
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    // Names and reasons are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (!informative.isEmpty()) {
        box.setInformativeText(informative);
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    box.exec();
}

bool QtDialogs::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> localFolderOf(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}
