#include "platform/ui/ButtonCommand.h"

namespace ui {

DisabledButton::DisabledButton(QAbstractButton *button)
    : m_button(button)
{
    if (!button)
        return;
    // The window's focus widget, not the application's: while a message box of the command is
    // open the window is inactive, but it keeps the control that gets the focus back.
    QWidget *window = button->window();
    m_before = window->focusWidget();
    button->setEnabled(false);
    m_displaced = window->focusWidget();
    m_hadDisplaced = !m_displaced.isNull();
}

DisabledButton::~DisabledButton()
{
    if (!m_button)
        return;
    m_button->setEnabled(true);
    QWidget *before = m_before;
    if (!before || before == m_displaced)
        return;
    // Moved on purpose since the button was disabled (by the command or the user): it stays.
    QWidget *now = m_button->window()->focusWidget();
    const bool stillDisplaced = m_hadDisplaced ? (m_displaced && now == m_displaced) : !now;
    if (!stillDisplaced)
        return;
    if (before->window() != m_button->window() || !before->isEnabled() || !before->isVisible())
        return;
    before->setFocus(Qt::OtherFocusReason);
}

} // namespace ui
