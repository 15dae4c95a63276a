#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QUrl>

#include <exception>

// The program's only way to talk to the person in front of it outside its own forms: message
// boxes, the text prompt, the default error display, the "open" verb and the termination request.
// Every module goes through these functions instead of QMessageBox and friends, so that tests can
// install a scripted Ui that records each box and answers it.
namespace ui {

enum class Icon { None, Information, Warning, Error, Question };

enum Button : unsigned { NoButton = 0, Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };
using Buttons = unsigned;

struct MessageBoxRequest
{
    QString text;
    QString title;
    Icon icon = Icon::None;
    Buttons buttons = Ok;
    Button defaultButton = Ok;
};

class Ui
{
public:
    virtual ~Ui() = default;
    virtual Button messageBox(const MessageBoxRequest &request) = 0;
    // Modal prompt with one text field; true on OK, with `text` holding what was typed.
    virtual bool prompt(const QString &title, const QString &caption, QString &text) = 0;
    // The desktop's "open" verb for an address; its outcome is ignored.
    virtual void openUrl(const QUrl &url) = 0;
    // Makes the application end when the event loop next gets control.
    virtual void scheduleQuit() = 0;
};

// The widget-based Ui the program runs with. Its boxes and prompt have a title and a close button
// only, and are wide enough for their whole title. A message whose text would not fit on the
// screen is shown, with the same title, icon and buttons, in a box that fits it: the text in a
// scrollable, selectable area, copied by a "Copiar" button or Ctrl+C.
class WidgetUi : public Ui
{
public:
    Button messageBox(const MessageBoxRequest &request) override;
    bool prompt(const QString &title, const QString &caption, QString &text) override;
    void openUrl(const QUrl &url) override;
    void scheduleQuit() override;
};

// Installs `ui` (not owned) as the current seam; nullptr restores the widget-based one.
void install(Ui *ui);
Ui &current();

void setApplicationTitle(const QString &title);
QString applicationTitle();

Button messageBox(const QString &text, const QString &title, Icon icon, Buttons buttons = Ok,
                  Button defaultButton = Ok);
// A plain message window: the application title, no icon, OK.
void showMessage(const QString &text);
bool prompt(const QString &title, const QString &caption, QString &text);
void openUrl(const QUrl &url);

// The default error display: titled with the application title, error icon, OK; the text gets
// a "." appended when its last character comes after "." in character code.
void showError(const QString &text);
QString withFinalStop(const QString &text);

// The termination request: takes effect when the event loop next gets control (also when made
// before the loop started); the code that made it runs on to its end.
void requestTermination();
bool terminationRequested();
void clearTerminationRequest();

// Lets pending window messages be processed.
void processMessages();

// Runs an event handler and hands any exception to the default error display, so that no
// exception ever crosses Qt's event loop.
template <typename F> void guard(F &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &e) {
        showError(kv::messageOf(e));
    } catch (...) {
        showError(QStringLiteral("Erro desconhecido"));
    }
}

} // namespace ui
