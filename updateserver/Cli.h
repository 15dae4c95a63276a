#pragma once

#include <QStringList>
#include <QTextStream>

namespace updateserver {

// The command line of korvane-update-server: serving (the default), creating the configuration
// and storage, and the vendor's admin commands. `arguments` excludes the program name. Returns
// the process exit code: 0 done, 1 failed, 2 wrong usage. `serve` runs the application's event
// loop until SIGINT or SIGTERM, so a QCoreApplication must exist.
int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err);

QString helpText();

} // namespace updateserver
