/*
 * Recognizes the SQL a client sends while it sets up its user-access tables, and prepares the
 * server's side of those tables. accessControlCreationStatements builds the client's creation
 * script. creationStatements turns that script into a set of texts passed through normalizedSql,
 * and firstStartStatement checks each incoming statement against that set and against a pattern
 * for counter statements. isTableProbe, isLoginQuery and allowedWhileChangingPassword classify
 * other statements in the same way, after normalizedSql, so spacing does not matter.
 * applyProviderGrants works through an owner connection: when storage is remote it creates the two
 * configured users, and it grants them access to the tables that exist.
 */
#include "updateserver/AccessControl.h"

#include "platform/core/AccessSeed.h"

#include <QRegularExpression>

namespace updateserver {

// Every statement the client sends while it creates and seeds the tables, as it sends them, in
// its order ("COMMIT;", which the client sends after each step, is listed once).
QStringList accessControlCreationStatements()
{
    // These are the fixed statements; the seeded function rows and the profile permissions are
    // spliced in below.
    QStringList s = {
        QStringLiteral(" CREATE TABLE UCMODULO (     MODCOD   INTEGER NOT NULL,     MODNOME  "
                       "VARCHAR(50) NOT NULL ); "),
        QStringLiteral(" ALTER TABLE UCMODULO ADD CONSTRAINT PK_UCMODULO PRIMARY KEY (MODCOD);"),
        QStringLiteral("INSERT INTO ucmodulo VALUES (1, 'CONTROLE DE USUÁRIOS');"),
        QStringLiteral("COMMIT;"),
        QStringLiteral(" CREATE TABLE CONTROLE (    CONTABELA  VARCHAR(30) NOT NULL,    CONCAMPO   "
                       "VARCHAR(30) NOT NULL,    CONVALOR   BIGINT NOT NULL,    CONMAXVALOR BIGINT "
                       "NOT NULL);"),
        QStringLiteral("ALTER TABLE CONTROLE ADD CONSTRAINT PK_CONTROLE PRIMARY KEY (CONTABELA, "
                       "CONCAMPO);"),
        QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) VALUES "
                       "('UCUSUARIO','USUCOD',1, 0);"),
        QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) VALUES "
                       "('UCPERFIL','PERCOD',1, 0);"),
        QStringLiteral("CREATE TABLE UCFUNCOES (    FUNCOD   INTEGER NOT NULL,    FUNNOME  "
                       "VARCHAR(50) NOT NULL,    MODCOD   INTEGER NOT NULL);"),
        QStringLiteral("ALTER TABLE UCFUNCOES ADD CONSTRAINT PK_UCFUNCOES PRIMARY KEY (FUNCOD);"),
        QStringLiteral("ALTER TABLE UCFUNCOES ADD CONSTRAINT FK_UCFUNCOES_1 FOREIGN KEY (MODCOD) "
                       "REFERENCES UCMODULO (MODCOD);"),
        QStringLiteral("CREATE TABLE UCPERFIL (    PERCOD   INTEGER NOT NULL,    PERNOME  "
                       "VARCHAR(50) NOT NULL,    PERDESCRICAO VARCHAR(200));"),
        QStringLiteral("ALTER TABLE UCPERFIL ADD CONSTRAINT PK_UCPERFIL PRIMARY KEY (PERCOD);"),
        QStringLiteral("INSERT INTO ucperfil VALUES (1, 'CONTROLADOR DE USUÁRIOS', 'TEM TODAS AS "
                       "PERMISSÕES PARA LIDAR COM USUÁRIOS');"),
        QStringLiteral("CREATE TABLE UCUSUARIO (    USUCOD    INTEGER NOT NULL,    USULOGIN  "
                       "VARCHAR(30) NOT NULL,    USUSENHA  VARCHAR(30) NOT NULL,    USUNOME   "
                       "VARCHAR(50) NOT NULL,    USUINATIVO CHAR(1)    NOT NULL,    "
                       "USUDEVETROCARSENHA CHAR(1) );"),
        QStringLiteral("ALTER TABLE UCUSUARIO ADD CONSTRAINT PK_UCUSUARIO PRIMARY KEY (USUCOD);"),
        QStringLiteral("INSERT INTO ucusuario VALUES (1, 'ADM', :USUSENHA, 'ADMINSTRADOR DO "
                       "SISTEMA', 'N', 'S');"),
        QStringLiteral("CREATE TABLE UCPERFIL_USUARIO (    PERCOD  INTEGER NOT NULL,    USUCOD  "
                       "INTEGER NOT NULL);"),
        QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT PK_USPERFIL_USUARIO PRIMARY "
                       "KEY (PERCOD, USUCOD);"),
        QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT FK_USPERFIL_USUARIO_1 FOREIGN "
                       "KEY (PERCOD) REFERENCES UCPERFIL (PERCOD);"),
        QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT FK_USPERFIL_USUARIO_2 FOREIGN "
                       "KEY (USUCOD) REFERENCES UCUSUARIO (USUCOD);"),
        QStringLiteral("INSERT INTO ucperfil_usuario VALUES (1, 1);"),
        QStringLiteral("CREATE TABLE UCPERMISSOES_PERFIL (     FUNCOD  INTEGER NOT NULL,     "
                       "PERCOD  INTEGER NOT NULL );"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT PK_UCPERMISSOES_PERFIL "
                       "PRIMARY KEY (FUNCOD, PERCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT FK_UCPERMISSOES_PERFIL "
                       "FOREIGN KEY (PERCOD) REFERENCES UCPERFIL (PERCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT "
                       "FK_UCPERMISSOES_PERFIL_FUNCOES FOREIGN KEY (FUNCOD) REFERENCES UCFUNCOES "
                       "(FUNCOD);"),
        QStringLiteral("CREATE TABLE UCPERMISSOES_USUARIO (    USUCOD  INTEGER NOT NULL,    "
                       "FUNCOD  INTEGER NOT NULL);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT PK_UCPERMISSOES_USUARIO "
                       "PRIMARY KEY (USUCOD, FUNCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT FK_UCPERMISSOES_USUARIO_ "
                       "FOREIGN KEY (USUCOD) REFERENCES UCUSUARIO (USUCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT FK_UCPERMISSOES_USUARIO_1 "
                       "FOREIGN KEY (FUNCOD) REFERENCES UCFUNCOES (FUNCOD);"),
    };
    // The functions after their table, the profile's permissions after theirs.
    QStringList funcoes;
    // Function codes start at 1 and rise by one for each name in kv::kFuncoesSemente, so the first
    // name becomes "INSERT INTO ucfuncoes VALUES (1, '<name>', 1);", all under module 1.
    int codigo = 1;
    for (const char *nome : kv::kFuncoesSemente)
        funcoes << QStringLiteral("INSERT INTO ucfuncoes VALUES (%1, '%2', 1);")
                       .arg(codigo++)
                       .arg(QString::fromUtf8(nome));
    // This is the position just after the UCFUNCOES foreign key; inserting at afterFuncoes + i
    // keeps the function rows in the order they were built.
    const qsizetype afterFuncoes = s.indexOf(QStringLiteral(
        "ALTER TABLE UCFUNCOES ADD CONSTRAINT FK_UCFUNCOES_1 FOREIGN KEY (MODCOD) REFERENCES "
        "UCMODULO (MODCOD);")) + 1;
    for (qsizetype i = 0; i < funcoes.size(); ++i)
        s.insert(afterFuncoes + i, funcoes[i]);
    // The lookup happens after the function rows are in, so the index already counts them.
    const qsizetype afterPermissoes =
        s.indexOf(QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT "
                                 "FK_UCPERMISSOES_PERFIL_FUNCOES FOREIGN KEY (FUNCOD) REFERENCES "
                                 "UCFUNCOES (FUNCOD);")) + 1;
    // Each insert goes to the same position and pushes the earlier ones down, so counting down
    // from 17 leaves the rows in ascending order 1, 2, ..., 17, right after the last foreign key
    // of UCPERMISSOES_PERFIL.
    for (int c = 17; c >= 1; --c)
        s.insert(afterPermissoes, QStringLiteral("INSERT INTO ucpermissoes_perfil VALUES (%1, 1);")
                                      .arg(c));
    return s;
}

namespace {

// The set holds normalized texts, so repeated statements collapse into one entry and lookups
// ignore differences in spacing.
QSet<QString> creationStatements()
{
    QSet<QString> out;
    for (const QString &t : accessControlCreationStatements())
        out.insert(normalizedSql(t));
    return out;
}

// The counters of users and profiles raised to the highest code in use, when the client finds
// an older CONTROLE table at its first start. Only numbers vary.
const QRegularExpression &counterStatement()
{
    // Built once. The capture groups, in order, are: 1–2 for the MAX select, 3–4 for the SELECT
    // CONVALOR, 5–6 for the insert, and 7 for the new value, 8–9 for the names and 10 for the
    // compared value of the update. Numbers may have at most 19 digits.
    static const QRegularExpression re(QStringLiteral(
        "^(?:SELECT COALESCE\\(MAX\\((USUCOD|PERCOD)\\), 0\\) AS MAIOR FROM (UCUSUARIO|UCPERFIL)"
        "|SELECT CONVALOR FROM CONTROLE WHERE CONTABELA = '(UCUSUARIO|UCPERFIL)' and CONCAMPO = "
        "'(USUCOD|PERCOD)'"
        "|INSERT INTO CONTROLE \\(CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR\\) VALUES "
        "\\('(UCUSUARIO|UCPERFIL)','(USUCOD|PERCOD)',[0-9]{1,19}, 0\\);"
        "|UPDATE CONTROLE SET CONVALOR = ([0-9]{1,19}) WHERE CONTABELA = '(UCUSUARIO|UCPERFIL)' "
        "and CONCAMPO = '(USUCOD|PERCOD)' AND CONVALOR < ([0-9]{1,19}))$"));
    return re;
}

// Runs one statement in its own transaction and commits it at once; if execute throws, the commit
// is not reached.
void executeCommitted(fb::Attachment &db, const QString &sql)
{
    fb::Transaction tr = db.startTransaction();
    db.execute(tr, sql);
    tr.commit();
}

} // namespace

// QString::simplified trims both ends and turns each run of whitespace into one space, e.g. "
// CREATE TABLE UCMODULO (     MODCOD" becomes "CREATE TABLE UCMODULO ( MODCOD". Letter case is
// kept, so every comparison built on this stays case-sensitive.
QString normalizedSql(const QString &sql)
{
    return sql.simplified();
}

// These are the eight tables of the creation script, in the order it creates them;
// existingAccessTables binds them one per placeholder, so the counts must agree.
const QStringList &accessControlTables()
{
    static const QStringList tables = {
        QStringLiteral("UCMODULO"),         QStringLiteral("CONTROLE"),
        QStringLiteral("UCFUNCOES"),        QStringLiteral("UCPERFIL"),
        QStringLiteral("UCUSUARIO"),        QStringLiteral("UCPERFIL_USUARIO"),
        QStringLiteral("UCPERMISSOES_PERFIL"), QStringLiteral("UCPERMISSOES_USUARIO")};
    return tables;
}

int existingAccessTables(fb::Attachment &db, fb::Transaction &tr)
{
    // Names are bound in the order of accessControlTables, filling the eight placeholders below.
    QVariantList names;
    for (const QString &t : accessControlTables())
        names << t;
    const auto rows = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
                       "(?, ?, ?, ?, ?, ?, ?, ?)"),
        names);
    // The count ranges from 0 to 8; an empty result gives 0, since value() on a missing row or
    // column returns a default.
    return rows.value(0).value(0).toInt();
}

FirstStartStatement firstStartStatement(const QString &sql)
{
    // Built on the first call and reused afterwards.
    static const QSet<QString> creation = creationStatements();
    // Captured(7) is empty for the three non-update alternatives, so they pass as soon as they
    // match. For the update, "UPDATE CONTROLE SET CONVALOR = 5 ... AND CONVALOR < 5" passes, while
    // 5 against 6 falls through to the creation check.
    const QString text = normalizedSql(sql);
    // A counter seeded at 1 is also what raising an empty older CONTROLE sends: it counts as a
    // counter statement, which the creating connection may still send after the creation.
    const QRegularExpressionMatch m = counterStatement().match(text);
    // Both numbers of the raising update are the same value.
    if (m.hasMatch() && (m.captured(7).isEmpty() || m.captured(7) == m.captured(10)))
        return FirstStartStatement::Counter;
    // A statement that matches neither gives None, and so does a counter update whose two numbers
    // differ.
    if (creation.contains(text))
        return FirstStartStatement::Creation;
    return FirstStartStatement::None;
}

bool isTableProbe(const QString &sql)
{
    // Only uppercase names are captured, and the probe counts only when the name is one of the
    // eight access tables.
    static const QRegularExpression re(
        QStringLiteral("^SELECT 'EXISTE' AS EXISTE FROM ([A-Z_]+) WHERE 1=2$"));
    const QRegularExpressionMatch m = re.match(normalizedSql(sql));
    return m.hasMatch() && accessControlTables().contains(m.captured(1));
}

bool isLoginQuery(const QString &sql)
{
    // The text must match exactly after normalizing, so a different case or parameter name gives
    // false.
    return normalizedSql(sql) == QLatin1String("SELECT USUCOD FROM UCUSUARIO WHERE USUSENHA = "
                                               ":USUSENHA and USULOGIN = :USULOGIN");
}

void applyProviderGrants(fb::Attachment &owner, const ServerConfig &config, bool createUsers)
{
    // Both conditions must hold; otherwise no users are created and only the grants below run.
    if (createUsers && config.storageIsRemote()) {
        // The users live in the Firebird server's security database; their passwords are the
        // ones "init" wrote into the configuration.
        const struct
        {
            const QString &user;
            const QString &password;
        } users[] = {{ServerConfig::kUserControlUser, config.userControlPassword},
                     {ServerConfig::kComboCliUser, config.comboCliPassword}};
        for (const auto &u : users) {
            // The users are handled in turn, so an empty comboCli password is found only after the
            // user-control user has already been created or altered.
            if (u.password.isEmpty())
                throw kv::Error(QStringLiteral("%1 não tem userControlPassword e "
                                               "comboCliPassword; execute \"init\"")
                                    .arg(config.filePath));
            QString pw = u.password;
            // Single quotes are doubled for the SQL literal, e.g. ab'c is sent as 'ab''c'.
            pw.replace(QLatin1Char('\''), QLatin1String("''"));
            executeCommitted(
                owner, QStringLiteral("CREATE OR ALTER USER %1 PASSWORD '%2' USING PLUGIN Srp")
                           .arg(u.user, pw));
        }
    }
    // Tables are looked up one at a time in this single transaction, which is committed before any
    // grant; each GRANT then runs and commits on its own.
    fb::Transaction tr = owner.startTransaction(true);
    QStringList existing;
    for (const QString &t : accessControlTables())
        if (!fb::selectAll(owner, tr,
                           QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"),
                           {t})
                 .isEmpty())
            existing << t;
    tr.commit();
    // Grants go only to tables found above, so a database lacking some of them still gets grants
    // on the rest.
    for (const QString &t : existing)
        executeCommitted(owner, QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 "
                                                        "TO USER %2")
                                             .arg(t, ServerConfig::kUserControlUser));
    // This grant is sent whether or not any access table exists.
    executeCommitted(
        owner, QStringLiteral("GRANT SELECT ON CADCLI TO USER %1").arg(ServerConfig::kComboCliUser));
}

bool allowedWhileChangingPassword(const QString &sql, int usucod)
{
    const QString text = normalizedSql(sql);
    // For example, usucod 7 makes the first entry "SELECT * FROM UCUSUARIO WHERE USUCOD = 7". The
    // entries keep their exact mixed case, because matching is case-sensitive.
    const QString own = QString::number(usucod);
    const QString exact[] = {
        QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = ") + own,
        QStringLiteral("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = ") + own,
        QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_USUARIO where USUCOD = ") + own,
        QStringLiteral("SELECT USUCOD FROM UCUSUARIO WHERE USULOGIN = :USULOGIN and USUCOD <> ") +
            own,
        QStringLiteral("select * from UCPERFIL_USUARIO where USUCOD = ") + own,
        QStringLiteral("SELECT * FROM UCPERMISSOES_USUARIO WHERE USUCOD = ") + own,
    };
    // Only a whole-text match counts, so a statement that names another user's code is not
    // accepted by this loop.
    for (const QString &e : exact)
        if (text == e)
            return true;
    // Names of the profiles and functions the user's own rows refer to.
    static const QRegularExpression names(
        QStringLiteral("^(?:SELECT \\* FROM UCPERFIL WHERE PERCOD = [0-9]{1,10}"
                       "|SELECT A\\.\\*, B\\.MODCOD, B\\.MODNOME FROM UCFUNCOES A, UCMODULO B "
                       "WHERE A\\.MODCOD=B\\.MODCOD AND A\\.FUNCOD = [0-9]{1,10})$"));
    // The pattern accepts any profile or function code of up to ten digits; it does not check the
    // code against the user's own rows.
    return names.match(text).hasMatch();
}

} // namespace updateserver
