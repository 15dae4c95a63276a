#pragma once

// One Update Server with the access-control tables for a whole test program, a client connected
// to it (connection and access-control modules) and the recorded message boxes. reset() brings
// the tables back to what the component seeds, so every case starts from the same data.

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "server/uDMConexao.h"
#include "support/ClientSession.h"
#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Answers the next quick search window: searches for `texto` and chooses the first row found,
// or leaves with Esc when `texto` is empty or nothing is found.
inline std::unique_ptr<support::ModalAction> chooseInQuickSearch(const QString &texto)
{
    return support::whenModal(QStringLiteral("fBuscaRapidaForm"), [texto](QWidget *d) {
        auto *ed = support::child<QLineEdit>(d, QStringLiteral("edCampoLista"));
        if (!texto.isEmpty()) {
            ed->setText(texto);
            QTest::keyClick(ed, Qt::Key_Return); // search
            QTest::keyClick(ed, Qt::Key_Return); // choose the first row
        }
        if (d->isVisible())
            QTest::keyClick(ed, Qt::Key_Escape);
    });
}

struct AccessFixture
{
    AccessFixture()
    {
        server.writeClientConf(dir.path(), 1);
        conexao = std::make_unique<TDMConexao>(dir.path());
        if (!conexao->DataModuleCreate())
            throw kv::Error(QStringLiteral("sem conexão"));
        dm = std::make_unique<TDMUsuario>(*conexao);
    }

    TUserControl &uc() { return dm->UserControl1; }

    // The seed: user 1 ADM (password 840917, no forced change) alone in profile 1, which holds
    // functions 1 to 17; nobody logged in; no box recorded.
    void reset()
    {
        for (const char *sql :
             {"DELETE FROM UCPERMISSOES_USUARIO", "DELETE FROM UCPERFIL_USUARIO WHERE USUCOD <> 1",
              "DELETE FROM UCPERMISSOES_PERFIL WHERE PERCOD <> 1", "DELETE FROM UCPERFIL WHERE PERCOD <> 1",
              "DELETE FROM UCUSUARIO WHERE USUCOD <> 1", "DELETE FROM UCFUNCOES WHERE FUNCOD > 17",
              "UPDATE CONTROLE SET CONVALOR = 1"})
            server.executeOnStorage(QString::fromLatin1(sql));
        server.executeOnStorage(
            QStringLiteral("UPDATE UCUSUARIO SET USUSENHA = ?, USUDEVETROCARSENHA = 'N', "
                           "USUINATIVO = 'N', USUNOME = 'ADMINSTRADOR DO SISTEMA' WHERE USUCOD = 1"),
            {uc().criptografa(QStringLiteral("840917"))});
        server.executeOnStorage(QStringLiteral("UPDATE OR INSERT INTO UCPERFIL_USUARIO (PERCOD, "
                                               "USUCOD) VALUES (1, 1) MATCHING (PERCOD, USUCOD)"));
        for (int f = 1; f <= 17; ++f)
            server.executeOnStorage(
                QStringLiteral("UPDATE OR INSERT INTO UCPERMISSOES_PERFIL (FUNCOD, PERCOD) VALUES "
                               "(%1, 1) MATCHING (FUNCOD, PERCOD)")
                    .arg(f));
        m_logado.reset();
        uc().setUsuarioAtivo(nullptr);
        scripted.clear();
    }

    // A user row written straight into the storage, with its profiles and individual functions.
    void addUser(int cod, const QString &login, const QString &nome, const QString &senha,
                 const QList<int> &perfis = {}, const QList<int> &funcoes = {})
    {
        server.executeOnStorage(
            QStringLiteral("INSERT INTO UCUSUARIO VALUES (?, ?, ?, ?, 'N', 'N')"),
            {cod, login, uc().criptografa(senha), nome});
        for (int p : perfis)
            server.executeOnStorage(QStringLiteral("INSERT INTO UCPERFIL_USUARIO VALUES (?, ?)"),
                                    {p, cod});
        for (int f : funcoes)
            server.executeOnStorage(
                QStringLiteral("INSERT INTO UCPERMISSOES_USUARIO VALUES (?, ?)"), {cod, f});
        server.executeOnStorage(
            QStringLiteral("UPDATE CONTROLE SET CONVALOR = ? WHERE CONTABELA = 'UCUSUARIO' AND "
                           "CONVALOR < ?"),
            {cod, cod});
    }

    // Logs `login` in through the component, as the login dialog would.
    bool logIn(const QString &login = QStringLiteral("ADM"),
               const QString &senha = QStringLiteral("840917"))
    {
        m_logado = std::make_unique<TUsuario>(&uc());
        return m_logado->Logar(login, senha, true);
    }

    QVector<QVariantList> rows(const QString &sql, const QVariantList &params = {}) const
    {
        return server.queryStorage(sql, params);
    }

    support::ScriptedUi scripted;
    // The access-control tables as the component creates them, ADM let in without the forced
    // password change.
    support::TestServer server{support::admReadyStorage()};
    QTemporaryDir dir;
    std::unique_ptr<TDMConexao> conexao;
    std::unique_ptr<TDMUsuario> dm;

private:
    std::unique_ptr<TUsuario> m_logado;
};
