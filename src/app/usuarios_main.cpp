#include "app/Startup.h"
#include "app/StartupUsuarios.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::installPortugueseTexts();
    return app::runStartupUsuarios();
}
