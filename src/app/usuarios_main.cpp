/*
 * KorvaneUsuarios entry: answers --version before any application exists, otherwise prepares the
 * application and runs its start-up.
 */
#include "app/StartupUsuarios.h"
#include "platform/core/Version.h"
#include "platform/ui/Application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (kv::printVersionIfAsked(argc, argv, "KorvaneUsuarios"))
        return 0;
    QApplication application(argc, argv);
    ui::prepareApplication();
    return app::runStartupUsuarios();
}
