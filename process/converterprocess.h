#pragma once

#include "childprocess.h"
#include "fileidentity.h"

#include <QList>
#include <QString>
#include <QStringList>

// Path of the converter tool for a program installed in appDir, or an empty
// string when the tool is missing. On Windows the tool and its libraries must
// all lie in appDir; elsewhere an executable "ffmpeg" in appDir wins over the
// first one found in searchPath.
QString findConverter(const QString &appDir, const QStringList &searchPath);

// What findConverter() did not find and how to get it, as one sentence:
// for the command line's refusal and the window's box alike.
QString converterMissingAdvice();

// The directories of the PATH environment variable.
QStringList systemSearchPath();

// The converter's run of a ChildProcess: its standard output and standard
// error merged into one pipe, standard input an open pipe that is never
// written, its life tied to this program's (ChildLife), a child that cannot
// be tied ending as one that could not start.
class ConverterProcess : public ChildProcess
{
    Q_OBJECT

public:
    using ChildProcess::ChildProcess;

    // Starts program with args. The child inherits the open files in
    // inherit (and no other of this program's), to be named to it through
    // childPathOf().
    void start(const QString &program, const QStringList &args, const QList<OpenedFile::Native> &inherit = {});
};
