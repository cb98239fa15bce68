#pragma once

#include "converterarguments.h"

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
    OutputQuality quality;
    QString outputFolder;
    int jobs = 1;
    // --update: skip inputs whose outputs are current, replace outdated ones.
    bool update = false;
    // --verbose: also name each input skipped as up to date.
    bool verbose = false;
    // Files and folders, as programArguments() gave them.
    QStringList inputs;
};

// The program's arguments (its name first) as text for parseCommandLine(),
// every argument's own bytes kept. On POSIX an argument is any bytes, and a
// name from an old disk need not be UTF-8: what is valid UTF-8 is read as
// such and every other byte b becomes the lone surrogate U+DC00 + b, which no
// UTF-8 text gives. On Windows the arguments are UTF-16 and kept as they are.
QStringList programArguments(int argc, char *argv[]);

// The native path (see nativefiles.h) an argument programArguments() gave
// stands for: its very bytes on POSIX.
QByteArray argumentBytes(const QString &argument);

// The number of conversions run at once when --jobs is not given.
int defaultJobs();

// Reads arguments (the program's name first).
CommandLineOptions parseCommandLine(const QStringList &arguments);

// Whether the program's arguments ask for the window: none at all, or only
// files and folders to list in it, as a file manager's "Open With" gives
// them (nothing that starts with "-").
bool argumentsOpenWindow(int argc, char *argv[]);
