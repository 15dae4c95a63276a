/*
 * Builders for the password dialogs: line edits, labels, buttons, the sunken panel holding the two
 * new-password boxes, and the OK and Cancelar pair. installDialogKeys hooks the dialog's keys so
 * that Enter moves focus instead of pressing a button and Esc clicks Cancelar; okCancelButtons
 * installs it after creating Cancelar. The two check functions return false after they have
 * already warned the user and moved the focus.
 */
#include "access/DialogSupport.h"

#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

namespace accessui {

void installDialogKeys(QDialog *dialog, QPushButton *cancel,
                       std::function<bool(QWidget *)> enterHook)
{
    new ui::KeyPreview(dialog, [dialog, cancel, enterHook](QWidget *target, QKeyEvent *e) {
        // Clicking rather than rejecting runs whatever is connected to `cancel`.
        if (e->key() == Qt::Key_Escape) {
            cancel->click();
            return true;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // Whenever the hook is absent or declines, focus moves on; Enter is swallowed either
            // way, so no button is ever pressed by it.
            if (!(enterHook && enterHook(target)))
                ui::focusNext(dialog, target);
            return true;
        }
        // Any other key is passed on to its target.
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

QLabel *label(QWidget *parent, const QString &text, QRect geometry)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

QPushButton *dialogButton(QWidget *parent, const QString &name, const QString &text, QRect geometry)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setGeometry(geometry);
    return b;
}

QFrame *sunkenPanel(QWidget *parent, QRect geometry)
{
    auto *p = new QFrame(parent);
    p->setObjectName(QStringLiteral("pnSenha"));
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Sunken);
    p->setGeometry(geometry);
    return p;
}

NewPasswordPanel newPasswordPanel(QWidget *parent, QRect geometry)
{
    NewPasswordPanel n{sunkenPanel(parent, geometry), nullptr, nullptr};
    // The two 26-pixel boxes split the height into three equal gaps; for a height of 100 the gap
    // is (100 - 52) / 3 = 16, so the boxes sit at y 16 and 58.
    const int gap = (geometry.height() - 2 * 26) / 3;
    // The 3-pixel offset centres the 20-pixel label against the 26-pixel box.
    label(n.panel, QStringLiteral("Nova Senha:"), QRect(8, gap + 3, 114, 20));
    n.first = passwordEdit(n.panel, QStringLiteral("edSenha1"));
    n.first->setGeometry(122, gap, 220, 26);
    label(n.panel, QStringLiteral("Confirmar senha:"), QRect(8, 2 * gap + 29, 114, 20));
    n.second = passwordEdit(n.panel, QStringLiteral("edSenha2"));
    n.second->setGeometry(122, 2 * gap + 26, 220, 26);
    return n;
}

bool novaSenhaConfirmada(const NewPasswordPanel &boxes)
{
    if (boxes.first->text() == boxes.second->text())
        return true;
    ui::messageBox(senhaNaoConfirmada(), QStringLiteral("ATENÇÃO"), ui::Icon::Error);
    boxes.first->clear();
    boxes.second->clear();
    boxes.first->setFocus();
    return false;
}

bool senhaSemBrancosNasPontas(const QString &senha, QLineEdit *box)
{
    // A code above the space character counts as visible, so spaces and control characters at
    // either end are refused; an empty password passes this check.
    if (senha.isEmpty() || (senha.front().unicode() > ' ' && senha.back().unicode() > ' '))
        return true;
    ui::messageBox(QStringLiteral("A senha não pode começar nem terminar com espaço em branco!"),
                   QStringLiteral("ATENÇÃO"), ui::Icon::Information);
    box->setFocus();
    return false;
}

OkCancel okCancelButtons(QDialog *dialog, const QString &okName, QRect okGeometry,
                         std::function<void()> onOk)
{
    OkCancel b;
    // Cancelar takes the width of OK and sits 6 pixels to its left; with OK at x 400 and width 92,
    // Cancelar starts at x 302.
    b.cancel = dialogButton(dialog, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"),
                            okGeometry.translated(-(okGeometry.width() + 6), 0));
    b.ok = dialogButton(dialog, okName, QStringLiteral("OK"), okGeometry);
    QObject::connect(b.ok, &QPushButton::clicked, dialog,
                     [onOk = std::move(onOk)] { ui::guard(onOk); });
    QObject::connect(b.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Called without a hook, so Enter always moves to the next control.
    installDialogKeys(dialog, b.cancel);
    return b;
}

} // namespace accessui
