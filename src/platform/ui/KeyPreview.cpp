#include "platform/ui/KeyPreview.h"

#include <QApplication>
#include <QKeyEvent>

namespace ui {

KeyPreview::KeyPreview(QWidget *form, Handler handler)
    : QObject(form)
    , m_form(form)
    , m_handler(std::move(handler))
{
    // Application-wide filter, narrowed to the form's own widgets: keys reach it before the
    // focused control, whatever was added to the form later.
    qApp->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_form)
        return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || (w != m_form && !m_form->isAncestorOf(w)))
        return false;
    // A nested window (a message box opened by the form) keeps its own keys.
    if (w->window() != m_form->window())
        return false;
    return m_handler(w, static_cast<QKeyEvent *>(event));
}

void focusNext(QWidget *form, QWidget *current)
{
    if (!current || !form->isAncestorOf(current))
        return;
    QWidget *next = current->nextInFocusChain();
    while (next && next != current &&
           (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() || !next->isVisible() ||
            !form->isAncestorOf(next)))
        next = next->nextInFocusChain();
    if (next)
        next->setFocus(Qt::TabFocusReason);
}

} // namespace ui
