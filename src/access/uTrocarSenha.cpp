/*
 * Builds and runs the dialog in which a user changes their own password. The constructor lays out
 * the fixed-size form and wires the OK button to btnOkClick. btnOkClick checks the fields, proves
 * the current password through TUsuario::Logar, asks for confirmation and then stores the
 * enciphered new password through TUsuario::Salvar. The dialog closes with accept only on success;
 * every other path leaves it open, most of them with a message.
 */
#include "access/uTrocarSenha.h"

#include "access/DialogSupport.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/Ui.h"

#include <QFrame>
#include <QLabel>

using accessui::label;

TfrmTrocarSenha::TfrmTrocarSenha(TUsuario *pUsuario)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , Usuario(pUsuario)
{
    setObjectName(QStringLiteral("frmTrocarSenha"));
    setWindowTitle(QStringLiteral("Trocar Senha"));
    setFixedSize(369, 281);

    label(this, QStringLiteral("Usuário:"), QRect(16, 18, 110, 20));
    edUsuario = accessui::upperCaseEdit(this, QStringLiteral("edUsuario"));
    edUsuario->setGeometry(130, 16, 220, 26);
    label(this, QStringLiteral("Senha Atual:"), QRect(16, 56, 110, 20));
    edSenhaAtual = accessui::passwordEdit(this, QStringLiteral("edSenhaAtual"));
    edSenhaAtual->setGeometry(130, 54, 220, 26);

    label(this, QStringLiteral("Preencha os dois campos abaixo com a NOVA SENHA!"),
          QRect(16, 96, 340, 20));
    const accessui::NewPasswordPanel nova =
        accessui::newPasswordPanel(this, QRect(8, 122, 353, 96));
    pnSenha = nova.panel;
    edSenha1 = nova.first;
    edSenha2 = nova.second;

    const accessui::OkCancel botoes = accessui::okCancelButtons(
        this, QStringLiteral("btnOk"), QRect(269, 236, 92, 32), [this] { btnOkClick(); });
    btnOk = botoes.ok;
    btnCancelar = botoes.cancel;

    // Chains the focus order from the user field through both new-password entries to the buttons,
    // so Tab follows the order in which the fields are filled in.
    setTabOrder(edUsuario, edSenhaAtual);
    setTabOrder(edSenhaAtual, edSenha1);
    setTabOrder(edSenha1, edSenha2);
    setTabOrder(edSenha2, btnOk);
    setTabOrder(btnOk, btnCancelar);
    edUsuario->setFocus();
}

void TfrmTrocarSenha::btnOkClick()
{
    ui::withButtonDisabled(btnOk, [this] {
        const struct
        {
            QLineEdit *edit;
            QString message;
        } required[] = {{edUsuario, QStringLiteral("Informe o usuário!")},
                        {edSenhaAtual, QStringLiteral("Informe a senha atual!")},
                        {edSenha1, QStringLiteral("Informe a nova senha")},
                        {edSenha2, QStringLiteral("Confirme a nova senha")}};
        // The first empty field in list order wins: an empty user field stops the check before the
        // current password is looked at, and focus moves to that field.
        for (const auto &r : required) {
            if (r.edit->text().isEmpty()) {
                ui::messageBox(r.message, QStringLiteral("ATENÇÃO"), ui::Icon::Information);
                r.edit->setFocus();
                return;
            }
        }
        if (!accessui::novaSenhaConfirmada({pnSenha, edSenha1, edSenha2}) ||
            !accessui::senhaSemBrancosNasPontas(edSenha1->text(), edSenha1))
            return;
        try {
            // Logar loads the typed login into Usuario and makes it the active user, so the
            // password saved below belongs to whoever proved the current one, which need not be
            // the user the dialog was opened with; a wrong login or password shows Logar's own
            // message and returns false.
            if (!Usuario->Logar(edUsuario->text(), edSenhaAtual->text(), false))
                return;
            if (ui::messageBox(QStringLiteral("Tem certeza que deseja trocar senha do usuario ") +
                                   Usuario->USUNOME + QLatin1Char('?'),
                               QStringLiteral("ATENÇÃO"), ui::Icon::Question, ui::Yes | ui::No,
                               ui::No) != ui::Yes)
                return;
            Usuario->USUSENHA = Usuario->UserControl()->criptografa(edSenha1->text());
            // Clearing the must-change flag undoes what TUsuario::zerarSenha sets, so it is
            // written back together with the new password.
            Usuario->USUDeveTrocarSenha = false;
            Usuario->Salvar();
            ui::messageBox(QStringLiteral("Senha alterada com sucesso!"), QStringLiteral("ATENÇÃO"),
                           ui::Icon::Information);
            accept();
        } catch (const ExceptionUserControl &e) {
            ui::messageBox(e.message(), QStringLiteral("ATENÇÃO"), ui::Icon::Information);
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO INESPERADO: \r") + kv::messageOf(e),
                           QStringLiteral("ERRO"), ui::Icon::Error);
        }
    });
}
