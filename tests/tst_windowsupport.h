#pragma once

// The main window in tests: its dialogs answered and recorded, its driver
// pointed at the fake converter.

#include "dialogs.h"
#include "testsupport.h"
#include "tonkariunit.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <memory>
#include <optional>

class AnsweringDialogs : public Dialogs
{
public:
    // Answers handed out in order; an empty path / nullopt is a cancel.
    QStringList fileAnswers;
    QList<std::optional<QString>> folderAnswers;

    // What the window asked.
    QStringList filters;
    QStringList suffixes;
    QStringList folderTitles;
    QStringList folderStarts;
    QStringList messages;
    QStringList messageTitles;
    // Each message's informative text, empty where it had none.
    QStringList messageDetails;
    // Answers to questions in order; none queued is a No.
    QList<bool> questionAnswers;
    QStringList questions;
    QStringList questionTitles;
    // Dialogs opened with no answer queued.
    int unanswered = 0;

    QString openFile(QWidget *, const QString &filter, const QString &defaultSuffix) override
    {
        filters << filter;
        suffixes << defaultSuffix;
        if (fileAnswers.isEmpty()) {
            ++unanswered;
            return QString();
        }
        return fileAnswers.takeFirst();
    }

    std::optional<QString> chooseFolder(QWidget *, const QString &title, const QString &startFolder) override
    {
        folderTitles << title;
        folderStarts << startFolder;
        if (folderAnswers.isEmpty()) {
            ++unanswered;
            return std::nullopt;
        }
        return folderAnswers.takeFirst();
    }

    void showMessage(QWidget *, const QString &title, const QString &text, const QString &informative) override
    {
        messageTitles << title;
        messages << text;
        messageDetails << informative;
    }

    bool askYesNo(QWidget *, const QString &title, const QString &text) override
    {
        questionTitles << title;
        questions << text;
        return !questionAnswers.isEmpty() && questionAnswers.takeFirst();
    }
};

// The window with its dialogs answered and its driver pointed at the fake
// converter.
struct WindowSetup {
    Workspace ws;
    AnsweringDialogs dialogs;
    std::unique_ptr<TTonkariForm> window = std::make_unique<TTonkariForm>(&dialogs, nullptr, ws.config());
    TTonkariForm &form = *window;

    WindowSetup() { form.show(); }

    // Add File, with the open dialog answered by path.
    void add(const QString &path)
    {
        dialogs.fileAnswers << path;
        QTest::mouseClick(form.AddButton, Qt::LeftButton);
    }
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < form.ListView->topLevelItemCount(); ++row)
            texts << form.ListView->topLevelItem(row)->text(column);
        return texts;
    }
    int selectedRow() const
    {
        const QList<QTreeWidgetItem *> selected = form.ListView->selectedItems();
        return selected.isEmpty() ? -1 : form.ListView->indexOfTopLevelItem(selected.constFirst());
    }
    QList<QWidget *> switchedControls() const
    {
        return {form.ListView, form.AddButton, form.DelButton, form.SelectButton, form.ConvertButton,
                form.OutputEdit, form.WMAtoOGGRadioButton, form.OGGtoWMARadioButton, form.CloseButton};
    }
};
