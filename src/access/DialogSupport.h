#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QValidator>
#include <functional>

class QDialog;

namespace accessui {

// Turns what is typed into upper case as it is typed.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// The keys of the password dialogs: Enter moves to the next control (swallowed), Esc acts as
// `cancel`. `enterHook` may take Enter first (returns true when it did); it gets the control
// the key was aimed at.
void installDialogKeys(QDialog *dialog, QPushButton *cancel,
                       std::function<bool(QWidget *)> enterHook = nullptr);

QLineEdit *upperCaseEdit(QWidget *parent, const QString &name);
QLabel *label(QWidget *parent, const QString &text, QRect geometry);
// A button that Enter does not press (Enter moves between controls in these dialogs).
QPushButton *dialogButton(QWidget *parent, const QString &name, const QString &text,
                          QRect geometry);
// The sunken panel "pnSenha" that holds the boxes of a dialog.
QFrame *sunkenPanel(QWidget *parent, QRect geometry);

// The panel with the new password and its confirmation: "Nova Senha:" edSenha1 and
// "Confirmar senha:" edSenha2.
struct NewPasswordPanel
{
    QFrame *panel;
    QLineEdit *first;
    QLineEdit *second;
};
NewPasswordPanel newPasswordPanel(QWidget *parent, QRect geometry);

// True when the new password and its confirmation are the same (exact comparison); otherwise
// says so, empties both boxes and puts the focus in the first.
bool novaSenhaConfirmada(const NewPasswordPanel &boxes);

// The login removes blanks and control characters from both ends of what is typed, so a password
// that starts or ends with one could never be typed in again. True when `senha` is free of them;
// otherwise says so and puts the focus in `box`.
bool senhaSemBrancosNasPontas(const QString &senha, QLineEdit *box);

// "Cancelar" left of "OK" at the bottom right of a password dialog: OK runs `onOk` (guarded),
// Cancelar and Esc close the dialog without saving, Enter moves between controls.
struct OkCancel
{
    QPushButton *ok;
    QPushButton *cancel;
};
OkCancel okCancelButtons(QDialog *dialog, const QString &okName, QRect okGeometry,
                         std::function<void()> onOk);
// "*" for every character typed.
QLineEdit *passwordEdit(QWidget *parent, const QString &name);

// Shown when a new password and its confirmation differ.
inline QString senhaNaoConfirmada()
{
    return QStringLiteral("A senha não foi confirmada corretamente. Certifique-se de que a senha "
                          "coincide exatamente com a senha de confirmação.");
}

} // namespace accessui
