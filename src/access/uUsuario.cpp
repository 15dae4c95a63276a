/*
 * Holds one user record of the access tables and moves it between memory and the database.
 * Carregar fills the fields and the profile and permission lists from a code, Salvar writes them
 * back with their link rows, Excluir removes them, and Logar checks a login against the enciphered
 * password. Every query goes through the component's shared dataset, so each method reopens it and
 * replaces what an earlier call left there. Salvar and Excluir bracket their work with the
 * component's transaction hooks and call the rollback hook before rethrowing.
 */
#include "access/uUsuario.h"

#include "access/EntityList.h"

#include "access/uDMBusca.h"
#include "access/uFuncao.h"
#include "access/uLogin.h"
#include "access/uPerfil.h"
#include "access/uRedefinirSenha.h"
#include "access/uTrocarSenha.h"
#include "access/uUserControl.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Ui.h"

namespace {

const QString kAtencao = QStringLiteral("ATENÇÃO");

// Removes blanks and control characters from both ends, as typed logins and passwords are.
QString aparar(const QString &s)
{
    // Every character at or below the space is cut, tabs and line breaks included: " adm\t"
    // becomes "adm", and a string of blanks only becomes empty.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b].unicode() <= ' ')
        ++b;
    while (e > b && s[e - 1].unicode() <= ' ')
        --e;
    return s.mid(b, e - b);
}

QString sn(bool flag)
{
    return flag ? QStringLiteral("S") : QStringLiteral("N");
}

void avisar(const QString &texto)
{
    ui::messageBox(texto, kAtencao, ui::Icon::Information);
}

} // namespace

TUsuario::TUsuario(TUserControl *pUC)
    : m_uc(pUC)
{
}

TUsuario::~TUsuario()
{
    // Only an object that is still the active user clears the pointer, so destroying some other
    // TUsuario leaves the current login in place.
    if (m_uc && m_uc->UsuarioAtivo() == this)
        m_uc->setUsuarioAtivo(nullptr);
}

void TUsuario::Carregar(int pUsuCod)
{
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = ") +
                  QString::number(pUsuCod));
    // A code with no row leaves every field blank and USUCOD 0, which Permite treats as having no
    // user.
    if (cds.isEmpty()) {
        USUNOME.clear();
        USUSENHA.clear();
        USULOGIN.clear();
        USUCOD = 0;
        USUDeveTrocarSenha = false;
        USUINATIVO = false;
    } else {
        USUNOME = cds.fieldByName(QStringLiteral("USUNOME")).toString();
        USUSENHA = cds.fieldByName(QStringLiteral("USUSENHA")).toString();
        USUCOD = cds.fieldByName(QStringLiteral("USUCOD")).toInt();
        USULOGIN = cds.fieldByName(QStringLiteral("USULOGIN")).toString();
        USUINATIVO = cds.fieldByName(QStringLiteral("USUINATIVO")).toString() == QLatin1String("S");
        USUDeveTrocarSenha =
            cds.fieldByName(QStringLiteral("USUDEVETROCARSENHA")).toString() == QLatin1String("S");
    }

    accessui::carregarLista(*m_uc,
                            QStringLiteral("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = ") +
                                QString::number(pUsuCod),
                            QStringLiteral("PERCOD"), Perfis, &TPerfil::CarregamentoMinimo);
    accessui::carregarLista(
        *m_uc,
        QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_USUARIO where USUCOD = ") +
            QString::number(USUCOD),
        QStringLiteral("FUNCOD"), PermissoesAvulsas, &TFuncao::carregar);
    cds.close();
}

void TUsuario::Salvar()
{
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->iniciatrans();
    // The login must be unique among the other users; for a new user USUCOD is 0, so every
    // existing row is compared. A clash rolls back and throws before any code is taken.
    m_uc->AbreSQL(
        QStringLiteral("SELECT USUCOD FROM UCUSUARIO WHERE USULOGIN = :USULOGIN and USUCOD <> ") +
            QString::number(USUCOD),
        {{QStringLiteral("USULOGIN"), ds::FieldType::Text, USULOGIN}});
    if (!cds.isEmpty()) {
        cds.close();
        m_uc->RoolbackTrans();
        throw kv::Error(QStringLiteral("Já existe um usuário com este login!"));
    }
    // A new user receives the next counter value only after the login check, so a rejected save
    // uses up no code.
    if (USUCOD < 1)
        USUCOD = m_uc->ProximoCodigo(QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD"));

    // Any failure below calls the rollback hook and rethrows as kv::Error with "ERRO:" before the
    // original message; the throw leaves Salvar, so the commit at the end is skipped.
    const auto falhar = [this](const std::exception &e) {
        m_uc->RoolbackTrans();
        throw kv::Error(QStringLiteral("ERRO: \r") + kv::messageOf(e));
    };
    const QString codigo = QString::number(USUCOD);
    try {
        m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = ") + codigo);
        // Append creates the row of a new user and edit updates an existing one; the user row is
        // applied with -1 before the link rows are rewritten.
        if (cds.isEmpty())
            cds.append();
        else
            cds.edit();
        cds.fieldByName(QStringLiteral("USUCOD")).setValue(USUCOD);
        cds.fieldByName(QStringLiteral("USUNOME")).setValue(USUNOME);
        cds.fieldByName(QStringLiteral("USUSENHA")).setValue(USUSENHA);
        cds.fieldByName(QStringLiteral("USULOGIN")).setValue(USULOGIN);
        cds.fieldByName(QStringLiteral("USUINATIVO")).setValue(sn(USUINATIVO));
        cds.fieldByName(QStringLiteral("USUDEVETROCARSENHA")).setValue(sn(USUDeveTrocarSenha));
        cds.post();
        m_uc->aplicar(-1);
    } catch (const std::exception &e) {
        falhar(e);
    }

    try {
        m_uc->AbreSQL(QStringLiteral("select * from UCPERFIL_USUARIO where USUCOD = ") + codigo);
        // Link rows are replaced, not merged: every existing profile row is removed, then one row
        // per entry in Perfis is appended. With Perfis empty the removals are applied on their
        // own; otherwise they go with the first new row.
        while (!cds.isEmpty()) {
            cds.first();
            cds.remove();
        }
        if (Perfis.empty())
            m_uc->aplicar(0);
        for (const auto &perfil : Perfis) {
            cds.append();
            cds.fieldByName(QStringLiteral("PERCOD")).setValue(perfil->PERCOD);
            cds.fieldByName(QStringLiteral("USUCOD")).setValue(USUCOD);
            cds.post();
            m_uc->aplicar(0);
        }

        m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCPERMISSOES_USUARIO WHERE USUCOD = ") +
                      codigo);
        // Here each removal is applied on its own before the next.
        while (!cds.isEmpty()) {
            cds.first();
            cds.remove();
            m_uc->aplicar(0);
        }
        for (const auto &funcao : PermissoesAvulsas) {
            cds.append();
            cds.fieldByName(QStringLiteral("FUNCOD")).setValue(funcao->FunCod);
            cds.fieldByName(QStringLiteral("USUCOD")).setValue(USUCOD);
            cds.post();
            m_uc->aplicar(0);
        }
    } catch (const std::exception &e) {
        falhar(e);
    }
    cds.close();
    m_uc->CommitTrans();
}

void TUsuario::Excluir()
{
    // A user never saved, with a code of 0 or less, has nothing to delete.
    if (USUCOD <= 0)
        return;
    m_uc->iniciatrans();
    const QString codigo = QString::number(USUCOD);
    try {
        // The link rows go first because UCPERFIL_USUARIO and UCPERMISSOES_USUARIO reference
        // UCUSUARIO through foreign keys.
        m_uc->ExecutaSQL(QStringLiteral("DELETE FROM UCPERMISSOES_USUARIO WHERE USUCOD = ") +
                         codigo);
        m_uc->ExecutaSQL(QStringLiteral("DELETE FROM UCPERFIL_USUARIO WHERE USUCOD = ") + codigo);
        m_uc->ExecutaSQL(QStringLiteral("DELETE FROM UCUSUARIO WHERE USUCOD = ") + codigo);
    } catch (const std::exception &e) {
        m_uc->RoolbackTrans();
        throw kv::Error(QStringLiteral("Error ao excluir usuário! ") + kv::messageOf(e));
    }
    m_uc->CommitTrans();
}

void TUsuario::Limpar()
{
    USUNOME.clear();
    USUSENHA.clear();
    USULOGIN.clear();
    USUCOD = 0;
    USUINATIVO = false;
}

bool TUsuario::Logar(const QString &pLogin, const QString &pSenha, bool pSilent)
{
    // Login and password are trimmed first, and the password is enciphered before the lookup
    // because it is compared against the enciphered value kept in USUSENHA.
    const QString login = aparar(pLogin);
    const QString senha = aparar(pSenha);
    if (login.isEmpty()) {
        if (!pSilent)
            avisar(QStringLiteral("Informe o usuario!"));
        return false;
    }
    if (senha.isEmpty()) {
        if (!pSilent)
            avisar(QStringLiteral("Informe a senha!"));
        return false;
    }
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->AbreSQL(
        QStringLiteral(
            "SELECT USUCOD FROM UCUSUARIO WHERE USUSENHA = :USUSENHA and USULOGIN = :USULOGIN"),
        {{QStringLiteral("USUSENHA"), ds::FieldType::Text, m_uc->criptografa(senha)},
         {QStringLiteral("USULOGIN"), ds::FieldType::Text, login}});
    if (cds.isEmpty()) {
        cds.close();
        if (!pSilent)
            avisar(QStringLiteral("Usuário ou senha inválidos!"));
        return false;
    }
    // Carregar replaces every field even when the user turns out to be inactive, so a refused
    // login still leaves this object holding that user.
    Carregar(cds.fieldByName(QStringLiteral("USUCOD")).toInt());
    if (USUINATIVO) {
        if (!pSilent)
            avisar(QStringLiteral("O usuário ") + USUNOME +
                   QStringLiteral(" encontra-se inativo!") + QStringLiteral("\r") +
                   QStringLiteral("\r") +
                   QStringLiteral("Entre em contato com o administrador do sistema!"));
        return false;
    }
    m_uc->setUsuarioAtivo(this);
    return true;
}

bool TUsuario::ShowFormLogin()
{
    // The fields are emptied before the dialog opens, so a previous user's data is not carried
    // into it; the result is true only when the dialog ends with the OK command.
    Limpar();
    TfrmLogin form(this);
    form.exec();
    return form.ComandoExecutado == QLatin1String("OK");
}

void TUsuario::TrocarSenha()
{
    TfrmTrocarSenha form(this);
    form.exec();
}

void TUsuario::RedefinirSenha()
{
    // A loaded user with a name and a positive code is required; otherwise nothing is shown.
    if (USUNOME.isEmpty() || USUCOD <= 0)
        return;
    if (ui::messageBox(
            QStringLiteral("Tem certeza de que desja definir uma nova senha para o usuário ") +
                USUNOME,
            kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) != ui::Yes)
        return;
    TfrmRedefinirSenha form(this);
    form.exec();
}

void TUsuario::zerarSenha()
{
    // Sets the same fixed password that CriaTabelaUsuario seeds for ADM, first in memory, then in
    // the row, which is also flagged so that the user must change it.
    USUSENHA = m_uc->criptografa(QStringLiteral("840917"));
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->AbreSQL(
        QStringLiteral(
            "select USUCOD, USUSENHA, USUDEVETROCARSENHA from UCUSUARIO where USUCOD = ") +
        QString::number(USUCOD));
    if (cds.isEmpty()) {
        cds.close();
        // USUSENHA has already been replaced in memory when the row turns out to be missing.
        throw ExceptionUserControl(QStringLiteral("Usuário não encontrado: ") +
                                   QString::number(USUCOD));
    }
    cds.edit();
    cds.fieldByName(QStringLiteral("USUSENHA")).setValue(USUSENHA);
    cds.fieldByName(QStringLiteral("USUDEVETROCARSENHA")).setValue(QStringLiteral("S"));
    cds.post();
    m_uc->aplicar(0);
    cds.close();
}

void TUsuario::Buscar()
{
    TDMBusca busca(m_uc);
    busca.brUsuarios.showFormBusca();
    const QVariant chave = busca.brUsuarios.ValorChave;
    // A null or non-positive key leaves the current fields as they are.
    if (!chave.isNull() && chave.toInt() > 0)
        Carregar(chave.toInt());
}
