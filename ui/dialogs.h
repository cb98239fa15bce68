#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

// The window's modal dialogs behind one seam, so tests can answer them.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Asks for one file to open. filter is a Qt name filter such as
    // "WMA Files (*.wma)"; defaultSuffix (without its dot) is appended to a
    // typed name that has none. The file need not exist. Returns the path in
    // native separators, or an empty string when the user cancels.
    virtual QString openFile(QWidget *parent, const QString &filter, const QString &defaultSuffix) = 0;

    // Asks for a folder, opened at startFolder. Returns the chosen folder in
    // native separators, or nothing when the user cancels or picks something
    // that has no local file-system path.
    virtual std::optional<QString> chooseFolder(QWidget *parent, const QString &title,
                                                const QString &startFolder) = 0;

    // A modal message with one OK button and no icon; returns once it is
    // closed. informative, when not empty, follows text in the box as its
    // explanation (why a file could not be converted, say).
    virtual void showMessage(QWidget *parent, const QString &title, const QString &text,
                             const QString &informative = QString()) = 0;

    // A modal question with Yes and No, No the default (Enter) and the
    // answer to Esc; true for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;
};

// The platform's dialogs, through Qt.
class QtDialogs : public Dialogs
{
public:
    QString openFile(QWidget *parent, const QString &filter, const QString &defaultSuffix) override;
    std::optional<QString> chooseFolder(QWidget *parent, const QString &title,
                                        const QString &startFolder) override;
    void showMessage(QWidget *parent, const QString &title, const QString &text,
                     const QString &informative = QString()) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;

private:
    // Where the open dialog was last left, so the next one starts there.
    QString m_lastOpenFolder;
};

// The local folder a chooser's answer names, in native separators; nothing
// for an empty answer or one without a local path (a network or virtual
// location). A root keeps its trailing separator.
std::optional<QString> localFolderOf(const QUrl &url);
