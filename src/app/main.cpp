/*
 * Windowed client entry: creates the application, prepares it, runs start-up.
 */
#include "app/Startup.h"
#include "platform/ui/Application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ui::prepareApplication();
    return app::runStartup();
}
