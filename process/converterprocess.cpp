#include "converterprocess.h"

#include "childlife.h"

#include <QDir>
#include <QProcess>

QStringList systemSearchPath()
{
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

void ConverterProcess::start(const QString &program, const QStringList &args, const QList<OpenedFile::Native> &inherit)
{
    Launch launch;
    launch.program = program;
    launch.arguments = args;
    launch.prepare = [inherit](QProcess &process) {
        ChildLife::prepare(process, [inherit] {
            for (const OpenedFile::Native file : inherit)
                inheritInChild(file);
        });
    };
    launch.started = [](QProcess &process, QString *reason) {
        QString why;
        if (ChildLife::adopt(process, &why))
            return true;
        *reason = QStringLiteral("the converter cannot be tied to Tonkari: %1").arg(why);
        return false;
    };
    ChildProcess::start(std::move(launch));
}
