#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace ui {

// Lets a form see every key before its controls do: the handler gets each key press inside the
// form (also those aimed at controls added later) with the control it is aimed at, and returns
// true to swallow it.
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
};

// The dialogs' Enter key: moves the focus from `current` to the next control in tab order.
void focusNext(QWidget *form, QWidget *current);

} // namespace ui
