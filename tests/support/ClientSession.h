#pragma once

// Helpers for tests that run the client's modules against a TestServer: the access-control tables
// made by the access-control component itself, and a login through the real login dialog.
// Header-only: tests that include it link kv_access (kv_app brings it).

#include "access/uDMUsuario.h"
#include "server/uDMConexao.h"
#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

namespace support {

// Creates the access-control tables through the component (its creation question answered Yes
// on `scripted`, which is cleared afterwards) with the client of Client.Conf in `confFolder`, and
// lets ADM (password 840917) in without the forced password change. False when the client could
// not connect.
inline bool createAccessTables(const TestServer &server, const QString &confFolder,
                               ScriptedUi &scripted)
{
    {
        TDMConexao conexao(confFolder);
        if (!conexao.DataModuleCreate())
            return false;
        TDMUsuario usuario(conexao);
        scripted.answer(ui::Yes);
        usuario.UserControl1.ExisteTabelas();
    }
    server.executeOnStorage(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'N' "
                                           "WHERE USUCOD = 1"));
    scripted.clear();
    return true;
}

// Fills the login dialog with `login` and `password` and presses "Entrar" once it shows; when
// the login is refused, leaves with "Cancelar" instead of waiting. True once the dialog showed.
inline std::unique_ptr<ModalAction>
loginWhenAsked(const QString &login = QStringLiteral("ADM"),
               const QString &password = QStringLiteral("840917"))
{
    return whenModal(QStringLiteral("frmLogin"), [login, password](QWidget *d) {
        type(d, QStringLiteral("edUsuario"), login);
        type(d, QStringLiteral("edSenha"), password);
        click(d, QStringLiteral("btnEntrar"));
        if (d->isVisible())
            click(d, QStringLiteral("btnCancelar"));
    });
}

// Presses "Cancelar" in the login dialog once it shows.
inline std::unique_ptr<ModalAction> cancelLoginWhenAsked()
{
    return whenModal(QStringLiteral("frmLogin"),
                     [](QWidget *d) { click(d, QStringLiteral("btnCancelar")); });
}

} // namespace support
