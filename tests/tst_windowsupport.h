#pragma once

// Answers the main window's dialogs in tests and records what was asked.

#include "dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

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

    void showMessage(QWidget *, const QString &title, const QString &text) override
    {
        messageTitles << title;
        messages << text;
    }

    bool askYesNo(QWidget *, const QString &title, const QString &text) override
    {
        questionTitles << title;
        questions << text;
        return !questionAnswers.isEmpty() && questionAnswers.takeFirst();
    }
};
