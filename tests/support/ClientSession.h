#pragma once

// Helpers for tests that run the client's modules against a TestServer: storages with the
// access-control tables made by the access-control component itself, and a login through the
// real login dialog.
// Header-only: tests that include it link kv_access (kv_app brings it).

#include "access/uDMUsuario.h"
#include "server/uDMConexao.h"
#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include <QTemporaryDir>

namespace support {

// The storage as the access-control component leaves it when it creates its tables at a first
// start (its creation question answered Yes): ADM, password 840917, must change it at the next
// login. Built once per test process through the component itself, on a real server.
inline QString accessTablesStorage()
{
    return storageTemplate(QStringLiteral("access-tables"), [](TestServer &server) {
        QTemporaryDir confFolder;
        server.writeClientConf(confFolder.path(), 1);
        ScriptedUi scripted;
        TDMConexao conexao(confFolder.path());
        if (!conexao.DataModuleCreate())
            throw kv::Error(QStringLiteral("O cliente não conectou ao servidor de teste"));
        TDMUsuario usuario(conexao);
        scripted.answer(ui::Yes);
        usuario.UserControl1.ExisteTabelas();
        // Raises when the tables are missing.
        if (server.queryStorage(QStringLiteral("SELECT COUNT(*) FROM UCUSUARIO")).value(0).value(0)
                .toInt() != 1)
            throw kv::Error(QStringLiteral("O usuário ADM não foi criado: ") +
                            scripted.texts().join(QStringLiteral(" / ")));
    });
}

// The access-control tables with ADM let in on 840917 without the forced password change.
inline QString admReadyStorage()
{
    return storageTemplate(
        QStringLiteral("adm-ready"),
        [](TestServer &server) {
            server.executeOnStorage(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'N' "
                                                   "WHERE USUCOD = 1"));
        },
        accessTablesStorage());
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
