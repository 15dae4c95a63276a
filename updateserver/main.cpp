/*
 * Answers a version request early, else hands the command-line arguments to the update server's
 * command runner.
 */
#include "platform/core/Version.h"
#include "updateserver/Cli.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (kv::printVersionIfAsked(argc, argv, "korvane-update-server"))
        return 0;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-update-server"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // mid(1) drops the program name; the runner's result is the exit code.
    return updateserver::runCli(app.arguments().mid(1), out, err);
}
