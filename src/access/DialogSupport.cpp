#include "access/DialogSupport.h"

#include "platform/ui/KeyPreview.h"

#include <QDialog>
#include <QKeyEvent>

namespace accessui {

void installDialogKeys(QDialog *dialog, QPushButton *cancel,
                       std::function<bool(QWidget *)> enterHook)
{
    new ui::KeyPreview(dialog, [dialog, cancel, enterHook](QWidget *target, QKeyEvent *e) {
        if (e->key() == Qt::Key_Escape) {
            cancel->click();
            return true;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (!(enterHook && enterHook(target)))
                ui::focusNext(dialog, target);
            return true;
        }
        return false;
    });
}

QLineEdit *upperCaseEdit(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setValidator(new UpperCaseValidator(e));
    e->setMaxLength(30);
    return e;
}

QLineEdit *passwordEdit(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    e->setMaxLength(30);
    return e;
}

} // namespace accessui
