#include "widgets/Pictures.h"

#include <QFile>

// The resources live in a static library: registered once, before the first picture is read.
static void initWidgetResources()
{
    Q_INIT_RESOURCE(widgets);
}

namespace widgets {

QIcon picture(const QString &name)
{
    static const bool registered = (initWidgetResources(), true);
    Q_UNUSED(registered);
    const QString base = QStringLiteral(":/widgets/") + name;
    if (!QFile::exists(base + QStringLiteral(".png")))
        return QIcon();
    // Both drawings, whatever the screen the program starts on: a window moved to a
    // high-density screen takes the 32 x 32 one.
    QIcon icon;
    icon.addFile(base + QStringLiteral(".png"), QSize(16, 16));
    icon.addFile(base + QStringLiteral("@2x.png"), QSize(32, 32));
    return icon;
}

} // namespace widgets
