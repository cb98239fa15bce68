#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for, read from the arguments without acting on
// them.
struct CommandLineOptions {
    enum class Action {
        Convert, // convert inputs
        Help,    // print the help
        Version, // print the version
        Refuse   // the arguments do not make sense; error says why
    };

    Action action = Action::Refuse;
    QString error;
    // WMA to OGG (--to ogg) or OGG to WMA (--to wma).
    bool wmaToOgg = true;
    QString outputFolder;
    int jobs = 1;
    QStringList inputs;
};

// The number of conversions run at once when --jobs is not given.
int defaultJobs();

// Reads arguments (the program's name first).
CommandLineOptions parseCommandLine(const QStringList &arguments);
