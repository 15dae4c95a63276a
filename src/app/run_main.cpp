#include "app/UpdateRun.h"
#include "platform/core/Version.h"

#include <QCoreApplication>

// korvane-update-run: the update run without a window, for scripts and timers.
int main(int argc, char *argv[])
{
    if (kv::printVersionIfAsked(argc, argv, "korvane-update-run"))
        return 0;
    app::installStopSignals();
    QCoreApplication application(argc, argv);
    return app::runUpdateRun(QCoreApplication::arguments().mid(1));
}
