/*
 * Asks twice for a new password for the given user. On OK it stores the value passed through the
 * component's criptografa in USUSENHA and saves the user. The dialog accepts only after both input
 * checks pass and Salvar returns without throwing. A save error is shown, and the dialog stays
 * open for another try.
 */
#include "access/uRedefinirSenha.h"

#include "access/DialogSupport.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/Ui.h"

#include <QFrame>
#include <QLabel>

TfrmRedefinirSenha::TfrmRedefinirSenha(TUsuario *pUsuario)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , Usuario(pUsuario)
{
    setObjectName(QStringLiteral("frmRedefinirSenha"));
    setWindowTitle(QStringLiteral("Definição de Senha"));
    setFixedSize(370, 160);

    lbUsuario = new QLabel(this);
    lbUsuario->setObjectName(QStringLiteral("lbUsuario"));
    lbUsuario->setGeometry(10, 8, 350, 20);
    lbUsuario->setText(QStringLiteral("Informe a nova senha para o usuáro ") + Usuario->USUNOME +
                       QLatin1Char('.'));

    const accessui::NewPasswordPanel nova = accessui::newPasswordPanel(this, QRect(8, 32, 354, 84));
    pnSenha = nova.panel;
    edSenha1 = nova.first;
    edSenha2 = nova.second;
    edSenha1->clear();
    edSenha2->clear();

    const accessui::OkCancel botoes = accessui::okCancelButtons(
        this, QStringLiteral("btnOK"), QRect(270, 122, 92, 32), [this] { btnOKClick(); });
    btnOK = botoes.ok;
    btnCancelar = botoes.cancel;

    // A long user name wraps onto more lines, and what is below moves down to make room.
    lbUsuario->setWordWrap(true);
    // heightForWidth gives the height the wrapped text needs at the label's fixed width. The
    // difference from the current height is how far everything below must move. For example, text
    // needing 40 px against the 20 px label gives an extra of 20, so the panel and buttons move
    // down 20 px.
    const int extra = qMax(0, lbUsuario->heightForWidth(lbUsuario->width()) - lbUsuario->height());
    if (extra > 0) {
        lbUsuario->resize(lbUsuario->width(), lbUsuario->height() + extra);
        for (QWidget *w : {static_cast<QWidget *>(pnSenha), static_cast<QWidget *>(btnOK),
                           static_cast<QWidget *>(btnCancelar)})
            w->move(w->x(), w->y() + extra);
        // The fixed size grows by the same amount, so the moved buttons stay inside the dialog.
        setFixedSize(width(), height() + extra);
    }

    setTabOrder(edSenha1, edSenha2);
    setTabOrder(edSenha2, btnOK);
    setTabOrder(btnOK, btnCancelar);
}

void TfrmRedefinirSenha::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus is set on every show, after the base class has done its own handling, so typing starts
    // in the first password box.
    edSenha1->setFocus();
}

void TfrmRedefinirSenha::btnOKClick()
{
    ui::withButtonDisabled(btnOK, [this] {
        // The two boxes must match, and the first must have no blanks at either end. If either
        // check fails, the dialog stays open and nothing is saved.
        if (!accessui::novaSenhaConfirmada({pnSenha, edSenha1, edSenha2}) ||
            !accessui::senhaSemBrancosNasPontas(edSenha1->text(), edSenha1))
            return;
        try {
            // The password is saved through TUsuario::Salvar. accept() runs only when Salvar does
            // not throw.
            Usuario->USUSENHA = Usuario->UserControl()->criptografa(edSenha1->text());
            Usuario->Salvar();
            accept();
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO AO ALTERAR A SENHA:\r") + kv::messageOf(e),
                           QStringLiteral("ERRO"), ui::Icon::Error);
        }
    });
}
