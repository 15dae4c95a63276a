#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <utility>

// A command started by a button runs with that button disabled, so it cannot be started twice,
// and the button is enabled again when the command ends, whatever happened.
//
// Disabling a button that has the focus makes the toolkit pass the focus on to the next control
// (after a login error it would sit on "Cancelar", and a second Space would cancel the login).
// When the command ends the focus therefore goes back to the control that held it when the
// command started (usually the button itself), unless the command, or the user while the command
// let window messages flow, put the focus somewhere else on purpose: that choice stays.
//
// Usage, for every button that disables itself while its command runs:
//
//     ui::withButtonDisabled(btnEntrar, [this] { ... });
//
// or, where the command is not one callable, a scope object:
//
//     ui::DisabledButton disabled(btnConfirmar);
//     ...   // the button is enabled again and the focus restored when `disabled` goes
namespace ui {

class DisabledButton
{
public:
    // `button` may be null: then nothing is disabled and the focus is left alone.
    explicit DisabledButton(QAbstractButton *button);
    ~DisabledButton();
    DisabledButton(const DisabledButton &) = delete;
    DisabledButton &operator=(const DisabledButton &) = delete;

private:
    QPointer<QAbstractButton> m_button;
    // Where the focus of the button's window was when the command started, and where disabling
    // the button moved it.
    QPointer<QWidget> m_before;
    QPointer<QWidget> m_displaced;
    bool m_hadDisplaced = false;
};

// Runs `command` with `button` disabled; see above. Exceptions pass through, after the button has
// been enabled again and the focus given back.
template <typename F> void withButtonDisabled(QAbstractButton *button, F &&command)
{
    DisabledButton disabled(button);
    std::forward<F>(command)();
}

} // namespace ui
