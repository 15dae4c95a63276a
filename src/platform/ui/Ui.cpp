#include "platform/ui/Ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace ui {

namespace {

Ui *g_installed = nullptr;
bool g_terminationRequested = false;
QString g_title = QStringLiteral("Korvane Update");

QMessageBox::StandardButton toStandard(Button b)
{
    switch (b) {
    case Ok:
        return QMessageBox::Ok;
    case Cancel:
        return QMessageBox::Cancel;
    case Yes:
        return QMessageBox::Yes;
    case No:
        return QMessageBox::No;
    case NoButton:
        break;
    }
    return QMessageBox::NoButton;
}

// Messages use a lone carriage return as line break; the widgets want a line feed.
QString forDisplay(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

Button WidgetUi::messageBox(const MessageBoxRequest &request)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(request.title);
    box.setText(forDisplay(request.text));
    switch (request.icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (Button b : {Ok, Cancel, Yes, No})
        if (request.buttons & b)
            buttons |= toStandard(b);
    box.setStandardButtons(buttons);
    if (request.defaultButton != NoButton)
        box.setDefaultButton(toStandard(request.defaultButton));
    const int answer = box.exec();
    switch (answer) {
    case QMessageBox::Ok:
        return Ok;
    case QMessageBox::Cancel:
        return Cancel;
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        break;
    }
    // Closed without a button: the escape answer.
    if (request.buttons & Cancel)
        return Cancel;
    if (request.buttons & No)
        return No;
    return Ok;
}

bool WidgetUi::prompt(const QString &title, const QString &caption, QString &text)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(QApplication::activeWindow(), title, caption,
                                                QLineEdit::Normal, text, &ok);
    if (ok)
        text = typed;
    return ok;
}

void WidgetUi::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void WidgetUi::scheduleQuit()
{
    // A queued call runs once an event loop gets control; quit() then ends every running loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void install(Ui *u)
{
    g_installed = u;
}

Ui &current()
{
    static WidgetUi widgetUi;
    return g_installed ? *g_installed : widgetUi;
}

void setApplicationTitle(const QString &title)
{
    g_title = title;
    QCoreApplication::setApplicationName(title);
}

QString applicationTitle()
{
    return g_title;
}

Button messageBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                  Button defaultButton)
{
    return current().messageBox({text, title, icon, buttons, defaultButton});
}

void showMessage(const QString &text)
{
    messageBox(text, applicationTitle(), Icon::None, Ok, Ok);
}

bool prompt(const QString &title, const QString &caption, QString &text)
{
    return current().prompt(title, caption, text);
}

void openUrl(const QUrl &url)
{
    current().openUrl(url);
}

QString withFinalStop(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void showError(const QString &text)
{
    messageBox(withFinalStop(text), applicationTitle(), Icon::Error, Ok, Ok);
}

void requestTermination()
{
    g_terminationRequested = true;
    current().scheduleQuit();
}

bool terminationRequested()
{
    return g_terminationRequested;
}

void clearTerminationRequest()
{
    g_terminationRequested = false;
}

void processMessages()
{
    QCoreApplication::processEvents();
}

} // namespace ui
