#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace support {

// Drives a real modal dialog from inside its own event loop: once the active modal widget is the
// one named `objectName`, `action` runs on it (fill its fields, click its buttons). It polls every
// few milliseconds from its creation, so it is made before the code that opens the dialog, and
// stops when it has acted, after `timeoutMs`, or when it goes (so it never acts in a later test).
// True once `action` ran.
class ModalAction
{
public:
    ModalAction(const QString &objectName, std::function<void(QWidget *)> action, int timeoutMs)
        : m_deadline(timeoutMs)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, objectName, action] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == objectName) {
                m_timer.stop();
                m_ran = true;
                action(modal);
            } else if (m_deadline.hasExpired()) {
                m_timer.stop();
            }
        });
        m_timer.start();
    }
    ModalAction(const ModalAction &) = delete;
    ModalAction &operator=(const ModalAction &) = delete;

    explicit operator bool() const { return m_ran; }

private:
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    bool m_ran = false;
};

inline std::unique_ptr<ModalAction>
whenModal(const QString &objectName, std::function<void(QWidget *)> action, int timeoutMs = 20'000)
{
    return std::make_unique<ModalAction>(objectName, std::move(action), timeoutMs);
}

// The child of `form` named `name`, of type T; fails the running test when there is none.
template <typename T> T *child(QWidget *form, const QString &name)
{
    T *w = form ? form->findChild<T *>(name) : nullptr;
    if (!w)
        QTest::qFail(qPrintable(QStringLiteral("no child ") + name), __FILE__, __LINE__);
    return w;
}

inline void type(QWidget *form, const QString &edit, const QString &text)
{
    if (auto *e = child<QLineEdit>(form, edit))
        e->setText(text);
}

inline void click(QWidget *form, const QString &button)
{
    if (auto *b = child<QPushButton>(form, button))
        b->click();
}

} // namespace support
