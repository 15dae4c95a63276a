/*
 * Implements the access-control component: it creates the access tables on first use, hands out
 * sequential codes from the CONTROLE counter table, logs users in and checks their permissions.
 * Every query goes through the single dataset given to setClientDataSet, so AbreSQL and ExecutaSQL
 * close whatever it held before, and a caller must read a result before the next call. Refusals
 * reported by that dataset are captured into m_recusa and m_motivoRecusa, which ProximoCodigo and
 * aplicar read right after applyUpdates. Transactions are only signalled through the On* hooks,
 * and the active user object is either owned in m_proprio or set from outside.
 */
#include "access/uUserControl.h"

#include "access/Criptograph.h"
#include "access/uCadPerfil.h"
#include "access/uCadUsuario.h"
#include "access/uUsuario.h"
#include "platform/core/AccessSeed.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Ui.h"

namespace {

const QString kAtencao = QStringLiteral("ATENÇÃO");


// How many times ProximoCodigo reads the counter again after losing a race to another client.
constexpr int kMaxTentativasCodigo = 50;

} // namespace

TUserControl::TUserControl() = default;

TUserControl::~TUserControl()
{
    // Cleared before m_proprio is destroyed, so the owned TUsuario's destructor finds it is no
    // longer the active user and does not write back into this component while it is being torn
    // down.
    m_ativo = nullptr;
}

ds::DataSet &TUserControl::dataSet() const
{
    if (!m_dataSet)
        throw kv::Error(QStringLiteral("Controle de acesso sem conjunto de dados"));
    return *m_dataSet;
}

void TUserControl::ExecutaSQL(const QString &sql, const ds::Params &params)
{
    ds::DataSet &cds = dataSet();
    // Closing first drops any result the shared dataset held, and the parameters are reset so none
    // from an earlier call carry into this statement.
    cds.close();
    cds.clearParams();
    for (const ds::Param &p : params)
        cds.setParam(p.name, p.type, p.value);
    cds.setCommandText(sql);
    cds.execute();
}

void TUserControl::AbreSQL(const QString &sql, const ds::Params &params)
{
    ds::DataSet &cds = dataSet();
    cds.close();
    // Unlike ExecutaSQL, the fields are cleared as well, since the new SELECT may return different
    // columns than the previous query.
    cds.clearFields();
    cds.clearParams();
    for (const ds::Param &p : params)
        cds.setParam(p.name, p.type, p.value);
    cds.setCommandText(sql);
    cds.open();
}

bool TUserControl::TabelaExiste(const QString &tabela)
{
    try {
        // WHERE 1=2 makes the query return no rows, so only whether it runs against the table
        // matters; any failure, a missing table or another error, shows its message and counts as
        // absent.
        AbreSQL(QStringLiteral("SELECT 'EXISTE' AS EXISTE FROM ") + tabela +
                QStringLiteral(" WHERE 1=2"));
        dataSet().close();
        return true;
    } catch (const std::exception &e) {
        ui::showMessage(kv::messageOf(e));
        return false;
    }
}

int TUserControl::ProximoCodigo(const QString &tabela, const QString &campo)
{
    // The counter row is read and created under one spelling, upper case, so a name given in
    // lower case finds the row it created.
    const QString nomeTabela = tabela.toUpper();
    const QString nomeCampo = campo.toUpper();
    ds::DataSet &cds = dataSet();
    bool criacaoRecusada = false;
    for (int tentativa = 0; tentativa < kMaxTentativasCodigo; ++tentativa) {
        AbreSQL(QStringLiteral("SELECT * FROM CONTROLE WHERE CONTABELA = '") +
                EvitaSQLInject(nomeTabela) + QStringLiteral("' and CONCAMPO = '") +
                EvitaSQLInject(nomeCampo) + QStringLiteral("'"));
        // Anything but exactly one counter row is treated as missing and a row is inserted with
        // CONVALOR 1, so the first code for a new table and field pair is 1; an existing row is
        // incremented instead, for example 7 becomes 8 and 8 is returned.
        const bool criando = cds.recordCount() != 1;
        if (!criando) {
            cds.edit();
            const qint32 atual =
                static_cast<qint32>(cds.fieldByName(QStringLiteral("CONVALOR")).toInt64());
            cds.fieldByName(QStringLiteral("CONVALOR")).setValue(static_cast<qint32>(atual + 1));
        } else {
            cds.insert();
            cds.fieldByName(QStringLiteral("CONTABELA")).setValue(nomeTabela);
            cds.fieldByName(QStringLiteral("CONCAMPO")).setValue(nomeCampo);
            cds.fieldByName(QStringLiteral("CONVALOR")).setValue(1);
            cds.fieldByName(QStringLiteral("CONMAXVALOR")).setValue(0);
        }
        cds.post();
        // Reset before applying, so the reconcile handler installed in setClientDataSet leaves
        // only this attempt's refusal here.
        m_recusa.clear();
        m_motivoRecusa = ds::Refusal::Other;
        if (cds.applyUpdates(0) > 0) {
            // Another client changed the counter since it was read, or created it at the same
            // moment: read it again. A key violation a second time is not such a race: the row
            // is there but not found, and retrying will not change that. Any other refusal (a
            // broken constraint, say) will not go away by retrying either.
            const bool chave = m_motivoRecusa == ds::Refusal::DuplicateKey;
            // Example: two clients both find no row for a new pair and insert it; the later one
            // gets DuplicateKey while creating, retries, now finds the row holding 1 and returns
            // 2. A second DuplicateKey after that is thrown at once.
            const bool corrida =
                m_motivoRecusa == ds::Refusal::RowChanged || (chave && criando && !criacaoRecusada);
            if (!corrida)
                throw kv::Error(QStringLiteral("Não foi possível obter o próximo código de ") +
                                tabela + QLatin1Char('.') + campo + QStringLiteral(": ") +
                                m_recusa);
            criacaoRecusada = criacaoRecusada || chave;
            continue;
        }
        // Read only after applyUpdates refused nothing; the 64-bit field value is narrowed to int
        // on return.
        const int valor = static_cast<int>(cds.fieldByName(QStringLiteral("CONVALOR")).toInt64());
        cds.close();
        return valor;
    }
    // Reached only after kMaxTentativasCodigo lost races in a row.
    throw kv::Error(
        QStringLiteral("Não foi possível obter o próximo código de ") + tabela + QLatin1Char('.') +
        campo + QStringLiteral(": o contador foi alterado por outros usuários repetidas vezes"));
}

void TUserControl::setClientDataSet(ds::DataSet *dataSet)
{
    m_dataSet = dataSet;
    // Refused rows are counted by applyUpdates; the component keeps the last refusal's text so
    // that a save can report why nothing was written.
    if (m_dataSet)
        m_dataSet->onReconcileError = [this](ds::DataSet &, const ds::ReconcileError &e) {
            m_recusa = e.message;
            m_motivoRecusa = e.refusal;
        };
}

void TUserControl::aplicar(int maxErrors)
{
    m_recusa.clear();
    // maxErrors goes straight to applyUpdates; Salvar passes -1 for the user row and 0 for its
    // link rows. Any refused row throws with m_recusa, the text of the last refusal the handler
    // recorded.
    if (dataSet().applyUpdates(maxErrors) > 0)
        throw kv::Error(m_recusa);
}

bool TUserControl::ShowFormlogin()
{
    try {
        // The tables are checked, and created on request, before any login; an exception there
        // ends the login with false.
        ExisteTabelas();
    } catch (const std::exception &e) {
        ui::messageBox(QStringLiteral("ERRO INESPERADO AO VERIFICAR AS TABELAS!\r\r") +
                           kv::messageOf(e),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        return false;
    }
    // Assigning the new owned user destroys the previous one first; if it was the active one, its
    // destructor clears m_ativo, which the next line then points at the new object.
    m_proprio = std::make_unique<TUsuario>(this);
    m_ativo = m_proprio.get();
    return m_ativo->ShowFormLogin();
}

bool TUserControl::entrar(const QString &pLogin, const QString &pSenha, bool pSilent)
{
    m_proprio = std::make_unique<TUsuario>(this);
    m_ativo = m_proprio.get();
    return m_ativo->Logar(pLogin, pSenha, pSilent);
}

bool TUserControl::Logar(const QString &pLogin, const QString &pSenha, bool pSilent)
{
    // A silent failure returns false at once; a non-silent one has already shown its message in
    // TUsuario::Logar and then falls back to the login dialog. Example: a wrong password with
    // pSilent false shows "Usuário ou senha inválidos!" and then opens the dialog.
    if (entrar(pLogin, pSenha, pSilent))
        return true;
    if (pSilent)
        return false;
    return ShowFormlogin();
}

bool TUserControl::LogarSemFormulario(const QString &pLogin, const QString &pSenha)
{
    return entrar(pLogin, pSenha, false);
}

bool TUserControl::Permite(int Codigo, bool DarMenssagem)
{
    iniciatrans();
    bool result = false;
    // With no active user, or one whose code is 0 after Carregar found no row, usuCod is 0 and no
    // query runs, so the answer is false.
    const int usuCod = m_ativo ? m_ativo->USUCOD : 0;
    if (usuCod > 0) {
        ds::DataSet &cds = dataSet();
        cds.close();
        cds.clearParams();
        // A direct grant in UCPERMISSOES_USUARIO is looked up first; only when none exists are the
        // user's profiles searched. Example: user 3 in profile 1, which holds function 6, gets
        // true from the second query.
        cds.setCommandText(
            QStringLiteral("select FUNCOD from UCPERMISSOES_USUARIO A where A.USUCOD = ") +
            QString::number(usuCod) + QStringLiteral(" AND A.FUNCOD = ") + QString::number(Codigo));
        cds.open();
        result = !cds.isEmpty();
        if (!result) {
            cds.close();
            cds.setCommandText(
                QStringLiteral("select DISTINCT FUNCOD from UCPERMISSOES_PERFIL B  where "
                               "exists(select PERCOD from UCPERFIL_USUARIO A               where "
                               "A.USUCOD = ") +
                QString::number(usuCod) + QStringLiteral(" and A.PERCOD=B.PERCOD)") +
                QStringLiteral(" and B.FUNCOD = ") + QString::number(Codigo));
            cds.open();
            result = !cds.isEmpty();
            cds.close();
        }
    }
    // The commit hook runs even when no query ran, pairing the iniciatrans call above.
    CommitTrans();
    if (DarMenssagem && !result)
        ui::messageBox(QStringLiteral("Acesso negado!\r\rFunçao não permitida para este usuário.\r"
                                      "Código da função: ") +
                           QString::number(Codigo),
                       kAtencao, ui::Icon::Warning);
    return result;
}

void TUserControl::ShowCadUsuario()
{
    TfrmCadUsuario form(this);
    form.exec();
}

void TUserControl::ShowCadPerfil()
{
    // Function 6 gates the profile form; Permite with true already shows its own denial message
    // before this one.
    if (!Permite(6, true)) {
        ui::messageBox(QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"),
                       kAtencao, ui::Icon::Warning);
        return;
    }
    TfrmCadPerfil form(this);
    form.exec();
}

QString TUserControl::criptografa(const QString &SNormal) const
{
    TCriptograph c;
    // Passwords are compared in their enciphered form (TUsuario::Logar), so the key in force when
    // a password was stored must still be in force when it is checked.
    c.setKey(m_key);
    c.setStrNormal(SNormal);
    return c.StrEncrypt();
}

QString TUserControl::descriptografa(const QString &SEncript) const
{
    TCriptograph c;
    c.setKey(m_key);
    c.setStrEncrypt(SEncript);
    return c.StrNormal();
}

void TUserControl::iniciatrans()
{
    // Each hook is optional; with none set the call does nothing.
    if (OnIniciaTransacao)
        OnIniciaTransacao(this);
}

void TUserControl::CommitTrans()
{
    if (OnCommitTransacao)
        OnCommitTransacao(this);
}

void TUserControl::RoolbackTrans()
{
    if (OnRollbackTransacao)
        OnRollbackTransacao(this);
}

QString TUserControl::SubstituirCaracteres(const QString &S, const QString &C1, const QString &C2)
{
    if (C1.isEmpty())
        return C2;
    // Only a single-character C1 is replaced; a longer one returns S unchanged. Each match becomes
    // C2's first character, or is dropped when C2 is empty: "a-b-c" with "-" and "_" gives
    // "a_b_c", with "-" and "" gives "abc".
    if (C1.size() > 1)
        return S;
    QString out;
    out.reserve(S.size());
    for (QChar c : S) {
        if (c == C1.front()) {
            if (!C2.isEmpty())
                out += C2.front();
        } else {
            out += c;
        }
    }
    return out;
}

QString TUserControl::EvitaSQLInject(const QString &pStringParametro)
{
    QString out = pStringParametro;
    // Doubling each apostrophe lets the value sit inside a quoted SQL literal: D'AGUA becomes
    // D''AGUA. It serves only text placed between quotes; the header prefers parameters for values
    // typed by people.
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Access-control tables

void TUserControl::ExisteTabelas()
{
    // UCMODULO stands for the whole structure: when it exists nothing else is checked or created.
    if (TabelaExiste(QStringLiteral("UCMODULO")))
        return;
    if (ui::messageBox(QStringLiteral("Estrutura de tabelas não encontrada no banco de dados!\r\r"
                                      "Deseja Criar Agora?"),
                       kAtencao, ui::Icon::Warning, ui::Yes | ui::No, ui::No) != ui::Yes) {
        ui::messageBox(QStringLiteral("Sem as tabelas não é possível continuar!\r\r"
                                      "A aplicação será terminada!"),
                       kAtencao, ui::Icon::Warning);
        // ExisteTabelas then returns without throwing, so ShowFormlogin continues to the login
        // dialog.
        ui::requestTermination();
        return;
    }
    CriaTabelaModulo();
    // CONTROLE can exist without UCMODULO; only a new one is created and seeded here, while one
    // that was already there is corrected afterwards by AcertaContadores.
    const bool controleExistia = TabelaExiste(QStringLiteral("CONTROLE"));
    if (!controleExistia)
        CriaTabelaControle();
    // The order follows the foreign keys: modules before functions, profiles and users before the
    // link tables that reference them, and functions before both permission tables.
    CriaTabelaFuncoes();
    CriaTabelaPerfil();
    CriaTabelaUsuario();
    CriaTabelaPerfilUsuario();
    CriaTabelaPermissoesPerfil();
    CriaTabelaPermissoesUsuario();
    if (controleExistia)
        AcertaContadores();
    ui::messageBox(QStringLiteral("As tabelas foram criadas com os dados default!"), kAtencao,
                   ui::Icon::Information);
}

void TUserControl::CriaTabelaModulo()
{
    ExecutaSQL(QStringLiteral(" CREATE TABLE UCMODULO (     MODCOD   INTEGER NOT NULL,     MODNOME "
                              " VARCHAR(50) NOT NULL ); "));
    ExecutaSQL(
        QStringLiteral(" ALTER TABLE UCMODULO ADD CONSTRAINT PK_UCMODULO PRIMARY KEY (MODCOD);"));
    ExecutaSQL(QStringLiteral("INSERT INTO ucmodulo VALUES (1, 'CONTROLE DE USUÁRIOS');"));
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::CriaTabelaControle()
{
    ExecutaSQL(QStringLiteral(
        " CREATE TABLE CONTROLE (    CONTABELA  VARCHAR(30) NOT NULL,    CONCAMPO   VARCHAR(30) "
        "NOT NULL,    CONVALOR   BIGINT NOT NULL,    CONMAXVALOR BIGINT NOT NULL);"));
    ExecutaSQL(QStringLiteral(
        "ALTER TABLE CONTROLE ADD CONSTRAINT PK_CONTROLE PRIMARY KEY (CONTABELA, CONCAMPO);"));
    ExecutaSQL(QStringLiteral("COMMIT;"));
    // The counters start at 1 because user 1 and profile 1 are seeded below; ProximoCodigo
    // increments before returning, so the first new user gets code 2.
    ExecutaSQL(QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) "
                              "VALUES ('UCUSUARIO','USUCOD',1, 0);"));
    ExecutaSQL(QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) "
                              "VALUES ('UCPERFIL','PERCOD',1, 0);"));
}

void TUserControl::CriaTabelaFuncoes()
{
    ExecutaSQL(QStringLiteral("CREATE TABLE UCFUNCOES (    FUNCOD   INTEGER NOT NULL,    FUNNOME  "
                              "VARCHAR(50) NOT NULL,    MODCOD   INTEGER NOT NULL);"));
    ExecutaSQL(
        QStringLiteral("ALTER TABLE UCFUNCOES ADD CONSTRAINT PK_UCFUNCOES PRIMARY KEY (FUNCOD);"));
    ExecutaSQL(QStringLiteral("ALTER TABLE UCFUNCOES ADD CONSTRAINT FK_UCFUNCOES_1 FOREIGN KEY "
                              "(MODCOD) REFERENCES UCMODULO (MODCOD);"));
    int codigo = 1;
    // Function codes run 1, 2, 3 and so on in the order of kv::kFuncoesSemente, and each name is
    // placed into the SQL text as it is, between quotes.
    for (const char *nome : kv::kFuncoesSemente)
        ExecutaSQL(QStringLiteral("INSERT INTO ucfuncoes VALUES (%1, '%2', 1);")
                       .arg(codigo++)
                       .arg(QString::fromUtf8(nome)));
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::CriaTabelaPerfil()
{
    ExecutaSQL(QStringLiteral("CREATE TABLE UCPERFIL (    PERCOD   INTEGER NOT NULL,    PERNOME  "
                              "VARCHAR(50) NOT NULL,    PERDESCRICAO VARCHAR(200));"));
    ExecutaSQL(
        QStringLiteral("ALTER TABLE UCPERFIL ADD CONSTRAINT PK_UCPERFIL PRIMARY KEY (PERCOD);"));
    ExecutaSQL(QStringLiteral("INSERT INTO ucperfil VALUES (1, 'CONTROLADOR DE USUÁRIOS', 'TEM "
                              "TODAS AS PERMISSÕES PARA LIDAR COM USUÁRIOS');"));
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::CriaTabelaUsuario()
{
    ExecutaSQL(QStringLiteral(
        "CREATE TABLE UCUSUARIO (    USUCOD    INTEGER NOT NULL,    USULOGIN  VARCHAR(30) NOT "
        "NULL,    USUSENHA  VARCHAR(30) NOT NULL,    USUNOME   VARCHAR(50) NOT NULL,    USUINATIVO "
        "CHAR(1)    NOT NULL,    USUDEVETROCARSENHA CHAR(1) );"));
    ExecutaSQL(
        QStringLiteral("ALTER TABLE UCUSUARIO ADD CONSTRAINT PK_UCUSUARIO PRIMARY KEY (USUCOD);"));
    // The enciphered password may hold an apostrophe or a NUL: it travels as a parameter.
    ExecutaSQL(
        QStringLiteral("INSERT INTO ucusuario VALUES (1, 'ADM', :USUSENHA, 'ADMINSTRADOR DO "
                       "SISTEMA', 'N', 'S');"),
        {{QStringLiteral("USUSENHA"), ds::FieldType::Text, criptografa(QStringLiteral("840917"))}});
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::CriaTabelaPerfilUsuario()
{
    ExecutaSQL(QStringLiteral("CREATE TABLE UCPERFIL_USUARIO (    PERCOD  INTEGER NOT NULL,    "
                              "USUCOD  INTEGER NOT NULL);"));
    ExecutaSQL(QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT PK_USPERFIL_USUARIO "
                              "PRIMARY KEY (PERCOD, USUCOD);"));
    ExecutaSQL(QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT FK_USPERFIL_USUARIO_1 "
                              "FOREIGN KEY (PERCOD) REFERENCES UCPERFIL (PERCOD);"));
    ExecutaSQL(QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT FK_USPERFIL_USUARIO_2 "
                              "FOREIGN KEY (USUCOD) REFERENCES UCUSUARIO (USUCOD);"));
    // Links user 1 (ADM) to profile 1, so through Permite ADM holds every function granted to that
    // profile below.
    ExecutaSQL(QStringLiteral("INSERT INTO ucperfil_usuario VALUES (1, 1);"));
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::CriaTabelaPermissoesPerfil()
{
    ExecutaSQL(QStringLiteral("CREATE TABLE UCPERMISSOES_PERFIL (     FUNCOD  INTEGER NOT NULL,    "
                              " PERCOD  INTEGER NOT NULL );"));
    ExecutaSQL(QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT "
                              "PK_UCPERMISSOES_PERFIL PRIMARY KEY (FUNCOD, PERCOD);"));
    ExecutaSQL(
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT FK_UCPERMISSOES_PERFIL "
                       "FOREIGN KEY (PERCOD) REFERENCES UCPERFIL (PERCOD);"));
    ExecutaSQL(QStringLiteral(
        "ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT FK_UCPERMISSOES_PERFIL_FUNCOES FOREIGN KEY "
        "(FUNCOD) REFERENCES UCFUNCOES (FUNCOD);"));
    // Profile 1 receives functions 1 to 17; the foreign key to UCFUNCOES requires that
    // CriaTabelaFuncoes seeded at least 17 functions.
    for (int codigo = 1; codigo <= 17; ++codigo)
        ExecutaSQL(QStringLiteral("INSERT INTO ucpermissoes_perfil VALUES (%1, 1);").arg(codigo));
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::CriaTabelaPermissoesUsuario()
{
    ExecutaSQL(QStringLiteral("CREATE TABLE UCPERMISSOES_USUARIO (    USUCOD  INTEGER NOT NULL,    "
                              "FUNCOD  INTEGER NOT NULL);"));
    ExecutaSQL(QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT "
                              "PK_UCPERMISSOES_USUARIO PRIMARY KEY (USUCOD, FUNCOD);"));
    ExecutaSQL(
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT FK_UCPERMISSOES_USUARIO_ "
                       "FOREIGN KEY (USUCOD) REFERENCES UCUSUARIO (USUCOD);"));
    ExecutaSQL(
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT FK_UCPERMISSOES_USUARIO_1 "
                       "FOREIGN KEY (FUNCOD) REFERENCES UCFUNCOES (FUNCOD);"));
    ExecutaSQL(QStringLiteral("COMMIT;"));
}

void TUserControl::AcertaContadores()
{
    // CONTROLE was already there: the counters of users and profiles must start at the highest
    // code in use (user 1 and profile 1 were just seeded), so that no code is handed out twice.
    const struct
    {
        const char *tabela;
        const char *campo;
    } contadores[] = {{"UCUSUARIO", "USUCOD"}, {"UCPERFIL", "PERCOD"}};
    ds::DataSet &cds = dataSet();
    for (const auto &c : contadores) {
        const QString tabela = QString::fromLatin1(c.tabela);
        const QString campo = QString::fromLatin1(c.campo);
        // COALESCE turns an empty table's NULL into 0. Example: users up to code 12 and a counter
        // at 5 raise the counter to 12, so the next code is 13; a missing counter row is inserted
        // holding 12.
        AbreSQL(QStringLiteral("SELECT COALESCE(MAX(%1), 0) AS MAIOR FROM %2").arg(campo, tabela));
        const qint64 maior = cds.fieldByName(QStringLiteral("MAIOR")).toInt64();
        AbreSQL(QStringLiteral(
                    "SELECT CONVALOR FROM CONTROLE WHERE CONTABELA = '%1' and CONCAMPO = '%2'")
                    .arg(tabela, campo));
        // The UPDATE's CONVALOR < condition leaves alone a counter that was raised in the
        // meantime, so the counter never moves backwards.
        if (cds.isEmpty())
            ExecutaSQL(
                QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) "
                               "VALUES ('%1','%2',%3, 0);")
                    .arg(tabela, campo)
                    .arg(maior));
        else if (cds.fieldByName(QStringLiteral("CONVALOR")).toInt64() < maior)
            ExecutaSQL(
                QStringLiteral("UPDATE CONTROLE SET CONVALOR = %3 WHERE CONTABELA = '%1' and "
                               "CONCAMPO = '%2' AND CONVALOR < %3")
                    .arg(tabela, campo)
                    .arg(maior));
    }
    cds.close();
}
