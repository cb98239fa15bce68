#pragma once

#include <QMetaType>
#include <QString>

// How one child ended, delivered once per run (childprocess.h).
struct ProcessResult {
    enum class Outcome {
        Success,           // exited by itself with 0
        FinishedWithError, // exited by itself with a code other than 0
        Crashed,           // ended by a signal or an exception, not by this program
        FailedToStart      // never ran; errorString says why
    };

    Outcome outcome = Outcome::FailedToStart;
    int exitCode = -1;
    // The system's words for a start that failed.
    QString errorString;

    bool succeeded() const { return outcome == Outcome::Success; }
};

Q_DECLARE_METATYPE(ProcessResult)
