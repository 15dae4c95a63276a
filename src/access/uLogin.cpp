/*
 * Builds the fixed-size login dialog and runs its three buttons. "Entrar" asks the TUsuario to log
 * in, "Trocar Senha" lets it change the password, and "Cancelar" rejects the dialog. The dialog
 * accepts only after a login by a user who is not flagged to change the password. ComandoExecutado
 * is set just before the dialog closes, so the caller can tell an accepted login from a cancel.
 * Errors from either action are shown in a message box, and the dialog stays open.
 */
#include "access/uLogin.h"

#include "access/DialogSupport.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/Ui.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>

using accessui::dialogButton;
using accessui::label;

TfrmLogin::TfrmLogin(TUsuario *pUsuario)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , Usuario(pUsuario)
    , ComandoExecutado(QStringLiteral("NENHUM"))
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Entrar no sistema"));
    setFixedSize(375, 164);

    pnSenha = accessui::sunkenPanel(this, QRect(8, 8, 359, 100));
    label(pnSenha, QStringLiteral("Usuário:"), QRect(16, 18, 70, 20));
    edUsuario = accessui::upperCaseEdit(pnSenha, QStringLiteral("edUsuario"));
    edUsuario->setGeometry(90, 16, 250, 26);
    label(pnSenha, QStringLiteral("Senha:"), QRect(16, 58, 70, 20));
    edSenha = accessui::passwordEdit(pnSenha, QStringLiteral("edSenha"));
    edSenha->setGeometry(90, 56, 250, 26);

    btnTrocarSenha = dialogButton(this, QStringLiteral("btnTrocarSenha"),
                                  QStringLiteral("Trocar Senha"), QRect(8, 122, 110, 32));
    btnCancelar = dialogButton(this, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"),
                               QRect(176, 122, 92, 32));
    btnEntrar = dialogButton(this, QStringLiteral("btnEntrar"), QStringLiteral("Entrar"),
                             QRect(275, 122, 92, 32));
    // Tab order runs user, password, Entrar, Cancelar, Trocar Senha, which is not the
    // left-to-right order of the buttons.
    setTabOrder(edUsuario, edSenha);
    setTabOrder(edSenha, btnEntrar);
    setTabOrder(btnEntrar, btnCancelar);
    setTabOrder(btnCancelar, btnTrocarSenha);

    connect(btnEntrar, &QPushButton::clicked, this,
            [this] { ui::guard([this] { btnEntrarClick(); }); });
    // Cancelar is connected directly, since it only sets ComandoExecutado and rejects.
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
    connect(btnTrocarSenha, &QPushButton::clicked, this,
            [this] { ui::guard([this] { btnTrocarSenhaClick(); }); });
    accessui::installDialogKeys(this, btnCancelar, [this](QWidget *target) {
        // Enter in the password box with both boxes filled presses "Entrar".
        if (target == edSenha && !edUsuario->text().isEmpty() && !edSenha->text().isEmpty()) {
            btnEntrar->click();
            return true;
        }
        return false;
    });
    edUsuario->setFocus();
}

int TfrmLogin::exec()
{
    // After a termination request (the access-control tables were refused) the dialog closes at
    // once, without a login.
    if (ui::terminationRequested())
        return QDialog::Rejected;
    return QDialog::exec();
}

void TfrmLogin::btnEntrarClick()
{
    ui::withButtonDisabled(btnEntrar, [this] {
        try {
            // A refused login clears both boxes and puts focus back in the user box, so the next
            // try starts empty.
            if (!Usuario->Logar(edUsuario->text(), edSenha->text(), false)) {
                limparCampos();
                return;
            }
            // The login worked, but the user is flagged to change the password. The dialog stays
            // open and ComandoExecutado keeps "NENHUM".
            if (Usuario->USUDeveTrocarSenha) {
                ui::messageBox(QStringLiteral("Você deve trocar a senha!"),
                               QStringLiteral("Atenção"), ui::Icon::Information);
                return;
            }
            // Set before accept() so the value is already there when exec() returns to the caller.
            ComandoExecutado = QStringLiteral("OK");
            accept();
        } catch (const std::exception &e) {
            // Any other failure is shown with the ERRO prefix, and the typed text is kept.
            ui::messageBox(QStringLiteral("ERRO: \r\r") + kv::messageOf(e), QStringLiteral("ERRO"),
                           ui::Icon::Error);
        }
    });
}

void TfrmLogin::btnCancelarClick()
{
    ComandoExecutado = QStringLiteral("CANCELAR");
    reject();
}

void TfrmLogin::btnTrocarSenhaClick()
{
    ui::withButtonDisabled(btnTrocarSenha, [this] {
        try {
            // The whole password change is done by TUsuario::TrocarSenha. After it returns, the
            // boxes are cleared for a fresh login.
            Usuario->TrocarSenha();
            limparCampos();
        } catch (const ExceptionUserControl &e) {
            // Component exceptions are shown with their own message and an information icon. Every
            // other std::exception is reported as an error.
            ui::messageBox(e.message(), QStringLiteral("ATENÇÃO"), ui::Icon::Information);
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO: \r") + kv::messageOf(e), QStringLiteral("ERRO"),
                           ui::Icon::Error);
        }
    });
}

// Called after a refused login and after a password change. It returns the dialog to its starting
// state.
void TfrmLogin::limparCampos()
{
    edUsuario->clear();
    edSenha->clear();
    edUsuario->setFocus();
}
