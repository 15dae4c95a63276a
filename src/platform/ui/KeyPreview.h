#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace ui {

// Lets a form see every key before its controls do: the handler gets each key press inside the
// form (also those aimed at controls added later) with the control it is aimed at, and returns
// true to swallow it. A key it lets through reaches the handler once, not again while the toolkit
// hands it on to the control's parents.
class KeyPreview : public QObject
{
public:
    using Handler = std::function<bool(QWidget *target, QKeyEvent *)>;

    KeyPreview(QWidget *form, Handler handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_form;
    Handler m_handler;
    // The key press last let through and the control it was aimed at.
    const QEvent *m_passed = nullptr;
    QPointer<QWidget> m_passedTarget;
    int m_passedKey = 0;
    quint64 m_passedTime = 0;
};

// The dialogs' Enter key: moves the focus from `current` to the next control in tab order.
void focusNext(QWidget *form, QWidget *current);

} // namespace ui
