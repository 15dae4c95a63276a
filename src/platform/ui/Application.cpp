#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// The icon's PNGs are built into this static library; a resource of a static library must be
// registered by name before it is used.
static void registerIcons()
{
    Q_INIT_RESOURCE(icons);
}

namespace ui {

namespace {

const QLocale &brasil()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

// The standard buttons' texts, for a machine without Qt's translations.
class StandardButtonTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QHash<QByteArray, QString> buttons = {{"&Yes", QStringLiteral("&Sim")},
                                                           {"&No", QStringLiteral("&Não")},
                                                           {"Cancel", QStringLiteral("Cancelar")},
                                                           {"Close", QStringLiteral("Fechar")},
                                                           {"OK", QStringLiteral("OK")}};
        if (qstrcmp(context, "QPlatformTheme") != 0)
            return {};
        return buttons.value(QByteArray(sourceText));
    }

    bool isEmpty() const override { return false; }
};

bool installTranslations()
{
    static QTranslator qt;
    static StandardButtonTexts fallback;
    static bool installed = false;
    static bool found = false;
    if (installed)
        return found;
    installed = true;
    // "qt_pt_BR" gathers the catalogues of every Qt module (qtbase_pt_BR among them).
    found = qt.load(brasil(), QStringLiteral("qt"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(found ? static_cast<QTranslator *>(&qt) : &fallback);
    return found;
}

} // namespace

QIcon applicationIcon()
{
    registerIcons();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/korvane-update-%1.png").arg(size), QSize(size, size));
    return icon;
}

bool prepareApplication()
{
    QLocale::setDefault(brasil());
    const bool found = installTranslations();
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setWindowIcon(applicationIcon());
    return found;
}

} // namespace ui
