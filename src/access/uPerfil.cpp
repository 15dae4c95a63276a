/*
 * Keeps a profile in step with the UCPERFIL, UCPERFIL_USUARIO and UCPERMISSOES_PERFIL tables,
 * working through the component's single shared dataset. Carregar reads the row with its members
 * and granted functions, while CarregamentoMinimo reads only the row. Salvar writes all three
 * tables, and Excluir deletes the profile only when no user holds it. Every query reopens the
 * shared dataset with AbreSQL, and each method closes it when done. Salvar and Excluir write
 * between iniciatrans and CommitTrans, and call RoolbackTrans and show a message box when an
 * exception escapes.
 */
#include "access/uPerfil.h"

#include "access/EntityList.h"

#include "access/uDMBusca.h"
#include "access/uFuncao.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Ui.h"

TPerfil::TPerfil(TUserControl *pUC)
    : m_uc(pUC)
{
}

TPerfil::~TPerfil() = default;

void TPerfil::Carregar(int pPerCod)
{
    // A code of zero or less empties the whole object, both lists included, without querying.
    if (pPerCod <= 0) {
        limpar();
        return;
    }
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->iniciatrans();
    m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCPERFIL WHERE PERCOD = ") +
                  QString::number(pPerCod));
    if (cds.isEmpty()) {
        limpar();
    } else {
        PERCOD = cds.fieldByName(QStringLiteral("PERCOD")).toInt();
        PerNome = cds.fieldByName(QStringLiteral("PERNOME")).toString();
        PerDescricao = cds.fieldByName(QStringLiteral("PERDESCRICAO")).toString();

        // Members come in name order.
        accessui::carregarLista(
            *m_uc,
            QStringLiteral("select B.USUCOD from UCPERFIL_USUARIO A, UCUSUARIO B "
                           "WHERE A.USUCOD=B.USUCOD AND A.PERCOD = ") +
                QString::number(PERCOD) + QStringLiteral(" ORDER BY B.USUNOME"),
            QStringLiteral("USUCOD"), Membros, &TUsuario::Carregar);
        accessui::carregarLista(
            *m_uc,
            QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_PERFIL WHERE PERCOD = ") +
                QString::number(PERCOD),
            QStringLiteral("FUNCOD"), Permissoes, &TFuncao::carregar);
    }
    cds.close();
    m_uc->CommitTrans();
}

// Unlike Carregar, this leaves the fields unchanged when the code is not positive or no row
// matches. It never touches Membros or Permissoes and opens no transaction.
void TPerfil::CarregamentoMinimo(int pPerCod)
{
    if (pPerCod <= 0)
        return;
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCPERFIL WHERE PERCOD = ") +
                  QString::number(pPerCod));
    if (!cds.isEmpty()) {
        PERCOD = cds.fieldByName(QStringLiteral("PERCOD")).toInt();
        PerNome = cds.fieldByName(QStringLiteral("PERNOME")).toString();
        PerDescricao = cds.fieldByName(QStringLiteral("PERDESCRICAO")).toString();
    }
    cds.close();
}

bool TPerfil::Salvar()
{
    ds::DataSet &cds = m_uc->dataSet();
    try {
        // A new profile gets its code from ProximoCodigo before the transaction starts. The same
        // code is then used for all three tables.
        if (PERCOD <= 0)
            PERCOD = m_uc->ProximoCodigo(QStringLiteral("UCPERFIL"), QStringLiteral("PERCOD"));
    } catch (const std::exception &e) {
        m_uc->RoolbackTrans();
        ui::messageBox(QStringLiteral("ERRO: \r\r") + kv::messageOf(e), QStringLiteral("ERRO"),
                       ui::Icon::Error);
        return false;
    }
    m_uc->iniciatrans();
    const QString codigo = QString::number(PERCOD);
    try {
        m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCPERFIL WHERE PERCOD = ") + codigo);
        // One path covers both insert and update: with no row for the code a row is appended,
        // otherwise the existing row is edited.
        if (cds.isEmpty())
            cds.append();
        else
            cds.edit();
        cds.fieldByName(QStringLiteral("PERCOD")).setValue(PERCOD);
        cds.fieldByName(QStringLiteral("PERNOME")).setValue(PerNome);
        cds.fieldByName(QStringLiteral("PERDESCRICAO")).setValue(PerDescricao);
        cds.post();
        // Each table's changes are sent with aplicar(-1) before the dataset is closed and reopened
        // for the next table.
        m_uc->aplicar(-1);
        cds.close();

        // Memberships are replaced as a whole. Every existing row for the profile is removed, then
        // one row is appended for each entry in Membros, so an empty Membros leaves the profile
        // with no members.
        m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCPERFIL_USUARIO WHERE PERCOD = ") + codigo);
        while (!cds.isEmpty()) {
            cds.first();
            cds.remove();
        }
        for (const auto &membro : Membros) {
            cds.append();
            cds.fieldByName(QStringLiteral("USUCOD")).setValue(membro->USUCOD);
            cds.fieldByName(QStringLiteral("PERCOD")).setValue(PERCOD);
            cds.post();
        }
        m_uc->aplicar(-1);
        cds.close();

        // Permissions are replaced the same way. For example, a profile stored with functions 3
        // and 7 and saved with only function 7 in Permissoes ends with a single row, FUNCOD 7.
        m_uc->AbreSQL(QStringLiteral("SELECT * FROM UCPERMISSOES_PERFIL WHERE PERCOD = ") + codigo);
        while (!cds.isEmpty()) {
            cds.first();
            cds.remove();
            m_uc->aplicar(-1);
        }
        for (const auto &funcao : Permissoes) {
            cds.append();
            cds.fieldByName(QStringLiteral("FUNCOD")).setValue(funcao->FunCod);
            cds.fieldByName(QStringLiteral("PERCOD")).setValue(PERCOD);
            cds.post();
        }
        m_uc->aplicar(-1);
        // The commit comes only after all three tables are sent. An exception anywhere before it
        // rolls everything back and makes Salvar answer false.
        m_uc->CommitTrans();
        cds.close();
        return true;
    } catch (const std::exception &e) {
        m_uc->RoolbackTrans();
        ui::messageBox(QStringLiteral("ERRO: \r\r") + kv::messageOf(e), QStringLiteral("ERRO"),
                       ui::Icon::Error);
        return false;
    }
}

void TPerfil::Excluir()
{
    // A profile without a code was never saved, so there is nothing to delete.
    if (PERCOD <= 0)
        return;
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->iniciatrans();
    const QString codigo = QString::number(PERCOD);
    try {
        m_uc->AbreSQL(
            QStringLiteral("SELECT COUNT(1) AS QTD FROM UCPERFIL_USUARIO WHERE PERCOD = ") +
            codigo);
        // Deletion is refused while any UCPERFIL_USUARIO row refers to the profile. Otherwise the
        // permission rows are deleted first, then the profile row itself.
        if (cds.fieldByName(QStringLiteral("QTD")).toInt64() > 0) {
            ui::messageBox(QStringLiteral("Existem usuários com este perfil!"),
                           QStringLiteral("ATENÇÃO"), ui::Icon::Information);
        } else {
            m_uc->ExecutaSQL(QStringLiteral("DELETE FROM UCPERMISSOES_PERFIL WHERE PERCOD = ") +
                             codigo);
            m_uc->ExecutaSQL(QStringLiteral("DELETE FROM UCPERFIL WHERE PERCOD = ") + codigo);
            m_uc->CommitTrans();
        }
    } catch (const std::exception &e) {
        m_uc->RoolbackTrans();
        ui::messageBox(QStringLiteral("ERRO: \r\r") + kv::messageOf(e), QStringLiteral("ERRO"),
                       ui::Icon::Information);
    }
    // The dataset is closed in every case: deleted, refused or failed.
    cds.close();
}

void TPerfil::limpar()
{
    PERCOD = 0;
    PerNome.clear();
    PerDescricao.clear();
    Membros.clear();
    Permissoes.clear();
}

void TPerfil::Buscar()
{
    if (!m_busca)
        m_busca = std::make_unique<TDMBusca>(m_uc);
    m_busca->brPerfil.showFormBusca();
    const QVariant chave = m_busca->brPerfil.ValorChave;
    if (!chave.isNull() && chave.toInt() > 0)
        CarregamentoMinimo(chave.toInt());
}
