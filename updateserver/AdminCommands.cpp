/*
 * Defines the administration commands of the Update Server and turns what an administrator types
 * into the argument array each command expects. Each entry of adminCommands pairs a dotted name
 * with a usage line, a description, two word counts, the options it accepts, a builder that reads
 * the typed words and options into a CBOR array, and a runner. runAdminCommand finds the runner by
 * name and hands it the array wrapped in AdminArgs, which checks types, presence and lengths.
 * Runners check that related rows exist, then read or write the storage through the request's
 * transaction and return a CBOR map with a message and/or a table of columns and rows.
 * splitScriptFile cuts a script file into the lines that script.append sends.
 */
#include "updateserver/AdminCommands.h"

#include "platform/wire/Value.h"
#include "updateserver/ServerMethods.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>

#include <functional>
#include <limits>
#include <map>
#include <optional>

namespace updateserver {

// -- arguments -------------------------------------------------------------------------------

struct AdminArgs
{
    // Both members are references, so an AdminArgs must not outlive the command name and array it
    // was built from; runAdminCommand builds one only for the length of a single call.
    const QString &command;
    const QCborArray &values;

    // The position shown is 1-based, so i = 0 with name "ID" reports "system.add: argumento 1 (ID)
    // é obrigatório".
    [[noreturn]] void bad(int i, const QString &name, const QString &what) const
    {
        throw kv::Error(
            QStringLiteral("%1: argumento %2 (%3) %4").arg(command).arg(i + 1).arg(name, what));
    }
    // Only an upper bound is checked here; a missing required argument is caught later by integer
    // or text when its position is read.
    void expectAtMost(int n) const
    {
        if (values.size() > n)
            throw kv::Error(QStringLiteral("%1: argumentos demais (%2, no máximo %3)")
                                .arg(command)
                                .arg(values.size())
                                .arg(n));
    }
    // A CBOR null counts as absent, the same as a position past the end, so a Null placed by
    // optionalText on the typing side reads as an omitted option.
    bool present(int i) const
    {
        return i < values.size() && !values.at(i).isNull() && !values.at(i).isUndefined();
    }
    // Throws for a missing value, for a non-integer CBOR value (a double such as 2.0 included) and
    // for integers outside the int range, such as 3000000000.
    int integer(int i, const QString &name) const
    {
        if (!present(i))
            bad(i, name, QStringLiteral("é obrigatório"));
        const QCborValue v = values.at(i);
        if (!v.isInteger() || v.toInteger() < std::numeric_limits<int>::min() ||
            v.toInteger() > std::numeric_limits<int>::max())
            bad(i, name, QStringLiteral("deve ser um número inteiro"));
        return static_cast<int>(v.toInteger());
    }
    // Absence gives nullopt, but a value that is present and not a valid int still throws through
    // integer.
    std::optional<int> optionalInteger(int i, const QString &name) const
    {
        if (!present(i))
            return std::nullopt;
        return integer(i, name);
    }
    // Length is counted in QString units on the untrimmed text; a required text may not be blank,
    // yet it is returned untrimmed, while an optional one that is present may be empty.
    QString text(int i, const QString &name, int maxLength, bool required = true) const
    {
        if (!present(i)) {
            if (required)
                bad(i, name, QStringLiteral("é obrigatório"));
            return {};
        }
        const QCborValue v = values.at(i);
        if (!v.isString())
            bad(i, name, QStringLiteral("deve ser um texto"));
        const QString s = v.toString();
        if (required && s.trimmed().isEmpty())
            bad(i, name, QStringLiteral("não pode ser vazio"));
        if (s.size() > maxLength)
            bad(i, name,
                QStringLiteral("tem %1 caracteres; o máximo é %2").arg(s.size()).arg(maxLength));
        return s;
    }
};

namespace {

using Args = AdminArgs;

// -- results ---------------------------------------------------------------------------------

QCborMap message(const QString &text)
{
    QCborMap m;
    m.insert(QStringLiteral("message"), text);
    return m;
}

// The message key is written only for a non-empty text; each cell goes through wire::toWire, and
// row and column order are kept as given.
QCborMap table(const QStringList &columns, const QVector<QVariantList> &rows,
               const QString &text = {})
{
    QCborMap m;
    if (!text.isEmpty())
        m.insert(QStringLiteral("message"), text);
    QCborArray cols;
    for (const QString &c : columns)
        cols.append(c);
    QCborArray out;
    for (const QVariantList &row : rows) {
        QCborArray r;
        for (const QVariant &v : row)
            r.append(wire::toWire(v));
        out.append(r);
    }
    m.insert(QStringLiteral("columns"), cols);
    m.insert(QStringLiteral("rows"), out);
    return m;
}

// Runs inside the request's own transaction, so every check and insert of one command sees the
// same snapshot and is committed or rolled back together by the caller.
QVector<QVariantList> select(RequestContext &ctx, const QString &sql,
                             const QVariantList &params = {})
{
    return fb::selectAll(ctx.db, ctx.tr, sql, params);
}

bool exists(RequestContext &ctx, const QString &sql, const QVariantList &params)
{
    return !select(ctx, sql, params).isEmpty();
}

void requireSystem(RequestContext &ctx, int idsis)
{
    if (!exists(ctx, QStringLiteral("SELECT 1 FROM CADSIS WHERE IDSIS = ?"), {idsis}))
        throw kv::Error(QStringLiteral("Sistema %1 não cadastrado").arg(idsis));
}

void requireCustomer(RequestContext &ctx, int clicod)
{
    if (!exists(ctx, QStringLiteral("SELECT 1 FROM CADCLI WHERE CLICOD = ?"), {clicod}))
        throw kv::Error(QStringLiteral("Cliente %1 não cadastrado").arg(clicod));
}

// Expects a query yielding one value, such as a COALESCE(MAX(...), 0); with a maximum of 7 the
// result is 8, and an empty result reads as 0 and gives 1.
int nextValue(RequestContext &ctx, const QString &sql)
{
    return select(ctx, sql).value(0).value(0).toInt() + 1;
}

// The first line of a text, shortened for a listing.
QString preview(const QString &text, int width = 60)
{
    // Example with width 60: a first line of 70 characters becomes its first 57 plus "..." (60 in
    // all); a shorter first line followed by more text gets " ..." so the listing shows that lines
    // were left out.
    QString first = text.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0);
    if (first.size() > width)
        first = first.left(width - 3) + QStringLiteral("...");
    else if (first.size() < text.trimmed().size())
        first += QStringLiteral(" ...");
    return first;
}

// -- commands --------------------------------------------------------------------------------

QCborMap systemAdd(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(2);
    const int id = a.integer(0, QStringLiteral("ID"));
    const QString name = a.text(1, QStringLiteral("NOME"), 50);
    // Checked before the insert so that a duplicate ID gets a readable message rather than a
    // constraint error from the storage.
    if (exists(ctx, QStringLiteral("SELECT 1 FROM CADSIS WHERE IDSIS = ?"), {id}))
        throw kv::Error(QStringLiteral("O sistema %1 já existe").arg(id));
    fb::Statement(ctx.db, ctx.tr,
                  QStringLiteral("INSERT INTO CADSIS (IDSIS, SISNOME) VALUES (?, ?)"))
        .execute({id, name});
    return message(QStringLiteral("Sistema %1 cadastrado: %2").arg(id).arg(name));
}

QCborMap systemList(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(0);
    return table({QStringLiteral("IDSIS"), QStringLiteral("SISNOME"), QStringLiteral("LINHAS"),
                  QStringLiteral("ULTIMA LINHA")},
                 select(ctx, QStringLiteral("SELECT S.IDSIS, S.SISNOME, COUNT(C.CMDSEQ), "
                                            "COALESCE(MAX(C.CMDSEQ), 0) FROM CADSIS S "
                                            "LEFT JOIN CMDSCRIPT C ON C.IDSIS = S.IDSIS "
                                            "GROUP BY S.IDSIS, S.SISNOME ORDER BY S.IDSIS")));
}

QCborMap customerAdd(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(4);
    const int code = a.integer(0, QStringLiteral("CODIGO"));
    const QString name = a.text(1, QStringLiteral("NOME"), 100);
    const QString cnpj = a.text(2, QStringLiteral("--cnpj"), 18, false);
    const QString brand = a.text(3, QStringLiteral("--brand"), 100, false);
    // Zero and negative codes are refused before any lookup of the storage.
    if (code <= 0)
        throw kv::Error(QStringLiteral("O código do cliente deve ser maior que zero"));
    if (exists(ctx, QStringLiteral("SELECT 1 FROM CADCLI WHERE CLICOD = ?"), {code}))
        throw kv::Error(QStringLiteral("O cliente %1 já existe").arg(code));
    // An omitted --cnpj or --brand is stored as NULL; one given as an empty text is stored as an
    // empty string.
    fb::Statement(ctx.db, ctx.tr,
                  QStringLiteral("INSERT INTO CADCLI (CLICOD, CLICGC, CLINOME, CLIMARCA) "
                                 "VALUES (?, ?, ?, ?)"))
        .execute({code, a.present(2) ? QVariant(cnpj) : QVariant(), name,
                  a.present(3) ? QVariant(brand) : QVariant()});
    return message(QStringLiteral("Cliente %1 cadastrado: %2").arg(code).arg(name));
}

QCborMap customerList(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(0);
    return table({QStringLiteral("CLICOD"), QStringLiteral("CLICGC"), QStringLiteral("CLINOME"),
                  QStringLiteral("CLIMARCA")},
                 select(ctx, QStringLiteral("SELECT CLICOD, CLICGC, CLINOME, CLIMARCA FROM CADCLI "
                                            "ORDER BY CLICOD")));
}

// Appends `texts` after the system's last line and returns the numbers they were given.
QVector<int> appendLines(RequestContext &ctx, int idsis, const QStringList &texts,
                         const QVariant &author)
{
    // Numbers continue from the system's highest CMDSEQ: with lines up to 5 and three texts, the
    // new lines get 6, 7 and 8; a system with no lines starts at 1.
    const int first = select(ctx,
                             QStringLiteral("SELECT COALESCE(MAX(CMDSEQ), 0) FROM CMDSCRIPT "
                                            "WHERE IDSIS = ?"),
                             {idsis})
                          .value(0)
                          .value(0)
                          .toInt() +
                      1;
    // One timestamp is taken for the whole batch, so every line appended together carries the same
    // date and time.
    const QDateTime now = QDateTime::currentDateTime();
    fb::Statement insert(ctx.db, ctx.tr,
                         QStringLiteral("INSERT INTO CMDSCRIPT (IDSIS, CMDSEQ, CMDTEXT, CMDDATA, "
                                        "CMDHORA, USUNOME) VALUES (?, ?, ?, ?, ?, ?)"));
    QVector<int> numbers;
    for (int i = 0; i < texts.size(); ++i) {
        insert.execute({idsis, first + i, texts[i], now.date(), now.time(), author});
        numbers << first + i;
    }
    return numbers;
}

QString numberList(const QVector<int> &numbers)
{
    QStringList s;
    for (int n : numbers)
        s << QString::number(n);
    return s.join(QStringLiteral(", "));
}

QCborMap scriptAppend(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(3);
    const int idsis = a.integer(0, QStringLiteral("SISTEMA"));
    // LINHAS must arrive as a CBOR array; each item is then checked in turn, and the first empty
    // or non-text item stops the command with its 1-based position.
    if (!a.present(1) || !a.values.at(1).isArray())
        a.bad(1, QStringLiteral("LINHAS"), QStringLiteral("deve ser uma lista de textos"));
    const QCborArray items = a.values.at(1).toArray();
    QStringList texts;
    for (int i = 0; i < items.size(); ++i) {
        if (!items.at(i).isString() || items.at(i).toString().trimmed().isEmpty())
            throw kv::Error(
                QStringLiteral("script.append: a linha %1 da lista está vazia ou não é texto")
                    .arg(i + 1));
        texts << items.at(i).toString();
    }
    // An empty array is refused so that a call never succeeds without writing a line.
    if (texts.isEmpty())
        throw kv::Error(QStringLiteral("script.append: nenhuma linha de script para gravar"));
    const QString author = a.text(2, QStringLiteral("--author"), 50, false);
    // The system is looked up only after every argument has passed, so argument mistakes are
    // reported first.
    requireSystem(ctx, idsis);
    const QVector<int> numbers =
        appendLines(ctx, idsis, texts, a.present(2) ? QVariant(author) : QVariant());
    QCborMap m = message(
        QStringLiteral("Linhas gravadas no sistema %1: %2").arg(idsis).arg(numberList(numbers)));
    QCborArray n;
    for (int x : numbers)
        n.append(x);
    m.insert(QStringLiteral("numbers"), n);
    return m;
}

QCborMap scriptList(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(1);
    const int idsis = a.integer(0, QStringLiteral("SISTEMA"));
    requireSystem(ctx, idsis);
    QVector<QVariantList> rows =
        select(ctx,
               QStringLiteral("SELECT CMDSEQ, CMDDATA, CMDHORA, USUNOME, CMDTEXT FROM CMDSCRIPT "
                              "WHERE IDSIS = ? ORDER BY CMDSEQ"),
               {idsis});
    // Column 4 is CMDTEXT; only its first line is listed, shortened by preview.
    for (QVariantList &row : rows)
        row[4] = preview(row[4].toString());
    return table({QStringLiteral("CMDSEQ"), QStringLiteral("CMDDATA"), QStringLiteral("CMDHORA"),
                  QStringLiteral("USUNOME"), QStringLiteral("CMDTEXT")},
                 rows);
}

// The folder a registration's system is installed in, when none is given: the folder of the
// target database's file ("host:" left out), or "." when the string names no folder. The
// registration needs one, since every field of it is required when the client saves it.
QString defaultPath(const QString &connection)
{
    // Examples: "srv:/dados/base.fdb" drops "srv:" and gives "/dados"; "C:\dados\base.fdb" keeps
    // the drive and gives "C:\dados"; "/base.fdb" gives "/"; "base.fdb" gives ".".
    QString file = connection;
    const qsizetype colon = file.indexOf(QLatin1Char(':'));
    if (colon > 1) // "host:path", but not a drive letter such as "C:\dados"
        file = file.mid(colon + 1);
    const qsizetype slash =
        std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? file.left(1) : file.left(slash);
}

// The path is chosen before the customer and system are checked; a new registration starts at
// UPDLINHA 0 and takes its key from allocateKey.
int addRegistration(RequestContext &ctx, int clicod, int idsis, const QString &alias,
                    const QString &connection, const QString &givenPath)
{
    const QString path = givenPath.isEmpty() ? defaultPath(connection) : givenPath;
    requireCustomer(ctx, clicod);
    requireSystem(ctx, idsis);
    const int idupd = allocateKey(ctx, QStringLiteral("UPDCLIENT"), QStringLiteral("IDUPD"));
    const QDateTime now = QDateTime::currentDateTime();
    fb::Statement(ctx.db, ctx.tr,
                  QStringLiteral("INSERT INTO UPDCLIENT (IDUPD, IDSIS, UPDLINHA, UPDDATA, UPDHORA, "
                                 "CLICOD, UPDSTR, UPDAPELIDO, UPDPATH) "
                                 "VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?)"))
        .execute({idupd, idsis, now.date(), now.time(), clicod, connection, alias, path});
    return idupd;
}

QCborMap registrationAdd(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(5);
    const int clicod = a.integer(0, QStringLiteral("CLIENTE"));
    const int idsis = a.integer(1, QStringLiteral("SISTEMA"));
    const QString alias = a.text(2, QStringLiteral("APELIDO"), 50);
    const QString connection = a.text(3, QStringLiteral("CONEXAO"), 500);
    const QString path = a.text(4, QStringLiteral("--path"), 500, false);
    const int idupd = addRegistration(ctx, clicod, idsis, alias, connection, path);
    QCborMap m = message(QStringLiteral("Registro %1 cadastrado para o cliente %2, sistema %3")
                             .arg(idupd)
                             .arg(clicod)
                             .arg(idsis));
    m.insert(QStringLiteral("IDUPD"), idupd);
    return m;
}

// The inner join with CADSIS lists only registrations whose system row exists; without CLIENTE
// every registration is listed, ordered by customer.
QCborMap registrationList(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(1);
    const std::optional<int> clicod = a.optionalInteger(0, QStringLiteral("CLIENTE"));
    QString sql = QStringLiteral("SELECT U.IDUPD, U.CLICOD, U.IDSIS, S.SISNOME, U.UPDAPELIDO, "
                                 "U.UPDLINHA, U.UPDDATA, U.UPDHORA, U.UPDSTR, U.UPDPATH "
                                 "FROM UPDCLIENT U JOIN CADSIS S ON S.IDSIS = U.IDSIS ");
    QVariantList params;
    if (clicod) {
        sql += QStringLiteral("WHERE U.CLICOD = ? ");
        params << *clicod;
    }
    sql += QStringLiteral("ORDER BY U.CLICOD, U.IDUPD");
    return table({QStringLiteral("IDUPD"), QStringLiteral("CLICOD"), QStringLiteral("IDSIS"),
                  QStringLiteral("SISNOME"), QStringLiteral("UPDAPELIDO"),
                  QStringLiteral("UPDLINHA"), QStringLiteral("UPDDATA"), QStringLiteral("UPDHORA"),
                  QStringLiteral("UPDSTR"), QStringLiteral("UPDPATH")},
                 select(ctx, sql, params));
}

// Column 9 is replaced by a result text: a NULL LOGDATAFIM means the update has not ended, an
// empty or NULL LOGERRO means success, and any other error shows its first line.
QCborMap logList(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(1);
    const std::optional<int> idupd = a.optionalInteger(0, QStringLiteral("REGISTRO"));
    QString sql =
        QStringLiteral("SELECT IDLOG, IDUPD, USUCOD, LOGDATAINICIO, LOGHORAINICIO, "
                       "LOGDATAFIM, LOGHORAFIM, LOGPRIMEIRALINHA, LOGULTIMALINHA, LOGERRO "
                       "FROM CLIENTLOG ");
    QVariantList params;
    if (idupd) {
        sql += QStringLiteral("WHERE IDUPD = ? ");
        params << *idupd;
    }
    sql += QStringLiteral("ORDER BY IDLOG");
    QVector<QVariantList> rows = select(ctx, sql, params);
    for (QVariantList &row : rows) {
        const bool open = row[5].isNull();
        const QString error = row[9].toString();
        row[9] = open              ? QStringLiteral("(em andamento)")
                 : error.isEmpty() ? QStringLiteral("sucesso")
                                   : preview(error);
    }
    return table({QStringLiteral("IDLOG"), QStringLiteral("IDUPD"), QStringLiteral("USUCOD"),
                  QStringLiteral("INICIO DATA"), QStringLiteral("INICIO HORA"),
                  QStringLiteral("FIM DATA"), QStringLiteral("FIM HORA"),
                  QStringLiteral("PRIMEIRA"), QStringLiteral("ULTIMA"),
                  QStringLiteral("RESULTADO")},
                 rows);
}

QCborMap skipsList(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(0);
    return table(
        {QStringLiteral("IDPULO"), QStringLiteral("CLICOD"), QStringLiteral("IDSIS"),
         QStringLiteral("CMDSEQ"), QStringLiteral("USUCOD"), QStringLiteral("DATA"),
         QStringLiteral("HORA"), QStringLiteral("JUSTIFICATIVA")},
        select(ctx, QStringLiteral("SELECT IDPULO, CLICOD, IDSIS, CMDSEQ, USUCOD, PULDATA, "
                                   "PULHORA, PULJUSTIFICATIVA FROM CMDPULO ORDER BY IDPULO")));
}

// -- access control ----------------------------------------------------------------------
//
// The access-control tables (UCMODULO, UCFUNCOES, UCPERFIL, UCPERMISSOES_PERFIL, ...) are created
// and seeded by the client at its first start, in this storage. The seed holds functions 1 to 17
// only; the functions a program checks besides those (18: deleting a registration) are added here
// and granted to a profile.

bool tableExists(RequestContext &ctx, const QString &name)
{
    // Compared with the name as stored in the system table, so callers pass upper-case table
    // names.
    return exists(ctx, QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"),
                  {name});
}

// Every table is checked before throwing, so the message names all that are missing, not just the
// first.
void requireAccessTables(RequestContext &ctx, const QStringList &tables)
{
    QStringList missing;
    for (const QString &t : tables)
        if (!tableExists(ctx, t))
            missing << t;
    if (!missing.isEmpty())
        throw kv::Error(
            QStringLiteral("As tabelas de controle de acesso ainda não existem (falta %1). Elas "
                           "são criadas no primeiro início do Korvane Update, respondendo Sim a "
                           "\"Deseja Criar Agora?\".")
                .arg(missing.join(QStringLiteral(", "))));
}

// The function's name, or nullopt when UCFUNCOES has no such code.
std::optional<QString> functionName(RequestContext &ctx, int funcod)
{
    const auto rows =
        select(ctx, QStringLiteral("SELECT FUNNOME FROM UCFUNCOES WHERE FUNCOD = ?"), {funcod});
    if (rows.isEmpty())
        return std::nullopt;
    return rows[0][0].toString();
}

QCborMap aclFunctionAdd(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(3);
    const int funcod = a.integer(0, QStringLiteral("CODIGO"));
    const QString name = a.text(1, QStringLiteral("NOME"), 50);
    // The module defaults to 1 when --module is absent.
    const int modcod = a.optionalInteger(2, QStringLiteral("--module")).value_or(1);
    if (funcod <= 0)
        throw kv::Error(QStringLiteral("O código da função deve ser maior que zero"));
    // The tables are checked before any query that reads them, so a storage where the client never
    // created them gets the explanation rather than a Firebird error.
    requireAccessTables(ctx, {QStringLiteral("UCMODULO"), QStringLiteral("UCFUNCOES")});
    if (!exists(ctx, QStringLiteral("SELECT 1 FROM UCMODULO WHERE MODCOD = ?"), {modcod}))
        throw kv::Error(QStringLiteral("Módulo %1 não cadastrado em UCMODULO").arg(modcod));
    // An existing code is refused, and the message shows the name it already has.
    if (const auto existing = functionName(ctx, funcod))
        throw kv::Error(QStringLiteral("A função %1 já existe: %2").arg(funcod).arg(*existing));
    fb::Statement(
        ctx.db, ctx.tr,
        QStringLiteral("INSERT INTO UCFUNCOES (FUNCOD, FUNNOME, MODCOD) VALUES (?, ?, ?)"))
        .execute({funcod, name, modcod});
    return message(
        QStringLiteral("Função %1 cadastrada no módulo %2: %3").arg(funcod).arg(modcod).arg(name));
}

// A profile named by its code (an integer) or by its name (a text, without regard to case).
std::pair<int, QString> findProfile(RequestContext &ctx, const Args &a, int i)
{
    // The CBOR type decides the lookup: a text is matched by name, anything else must be an
    // integer code.
    if (!a.present(i))
        a.bad(i, QStringLiteral("PERFIL"), QStringLiteral("é obrigatório"));
    if (a.values.at(i).isString()) {
        const QString name = a.text(i, QStringLiteral("PERFIL"), 50);
        // Both sides are upper-cased, so "adm" and "Adm" find the same profile; two profiles whose
        // names differ only in case make the name ambiguous and the code is asked for instead.
        const auto rows = select(
            ctx, QStringLiteral("SELECT PERCOD, PERNOME FROM UCPERFIL WHERE UPPER(PERNOME) = ?"),
            {name.toUpper()});
        if (rows.isEmpty())
            throw kv::Error(QStringLiteral("Perfil \"%1\" não cadastrado").arg(name));
        if (rows.size() > 1)
            throw kv::Error(QStringLiteral("Há %1 perfis chamados \"%2\"; informe o código")
                                .arg(rows.size())
                                .arg(name));
        return {rows[0][0].toInt(), rows[0][1].toString()};
    }
    const int percod = a.integer(i, QStringLiteral("PERFIL"));
    const auto rows =
        select(ctx, QStringLiteral("SELECT PERNOME FROM UCPERFIL WHERE PERCOD = ?"), {percod});
    if (rows.isEmpty())
        throw kv::Error(QStringLiteral("Perfil %1 não cadastrado").arg(percod));
    return {percod, rows[0][0].toString()};
}

QCborMap aclGrant(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(2);
    // The function code is validated first, and the access tables before the profile, since
    // findProfile queries UCPERFIL.
    const int funcod = a.integer(1, QStringLiteral("FUNCAO"));
    requireAccessTables(ctx, {QStringLiteral("UCPERFIL"), QStringLiteral("UCFUNCOES"),
                              QStringLiteral("UCPERMISSOES_PERFIL")});
    const auto [percod, profileName] = findProfile(ctx, a, 0);
    const std::optional<QString> function = functionName(ctx, funcod);
    if (!function)
        throw kv::Error(QStringLiteral("Função %1 não cadastrada (cadastre-a antes com \"acl "
                                       "function add %1 NOME\")")
                            .arg(funcod));
    // A repeated grant is refused with a message rather than inserted a second time.
    if (exists(ctx,
               QStringLiteral("SELECT 1 FROM UCPERMISSOES_PERFIL WHERE FUNCOD = ? AND PERCOD = ?"),
               {funcod, percod}))
        throw kv::Error(QStringLiteral("O perfil %1 (%2) já tem a função %3 (%4)")
                            .arg(percod)
                            .arg(profileName)
                            .arg(funcod)
                            .arg(*function));
    fb::Statement(ctx.db, ctx.tr,
                  QStringLiteral("INSERT INTO UCPERMISSOES_PERFIL (FUNCOD, PERCOD) VALUES (?, ?)"))
        .execute({funcod, percod});
    return message(QStringLiteral("Função %1 (%2) concedida ao perfil %3 (%4)")
                       .arg(funcod)
                       .arg(*function)
                       .arg(percod)
                       .arg(profileName));
}

// A short script that exercises each kind of line: a statement run whole, a batch of inserts
// (one holding a ";" inside quotes), a change of structure and an update.
const QStringList kDemoScript = {
    QStringLiteral("CREATE TABLE PRODUTO (\r\n"
                   "  PROCOD INTEGER NOT NULL PRIMARY KEY,\r\n"
                   "  PRONOME VARCHAR(60) NOT NULL\r\n"
                   ")"),
    QStringLiteral("INSERT INTO PRODUTO (PROCOD, PRONOME) VALUES (1, 'Cafe');\r\n"
                   "INSERT INTO PRODUTO (PROCOD, PRONOME) VALUES (2, 'Acucar; refinado');"),
    QStringLiteral("ALTER TABLE PRODUTO ADD PROPRECO NUMERIC(15,2)"),
    QStringLiteral("UPDATE PRODUTO SET PROPRECO = 10.5 WHERE PROCOD = 1;"),
};

QCborMap demo(RequestContext &ctx, const Args &a)
{
    a.expectAtMost(0);
    // The new system and customer take the next codes after the highest in use; the second
    // customer takes clicod + 1.
    const int idsis = nextValue(ctx, QStringLiteral("SELECT COALESCE(MAX(IDSIS), 0) FROM CADSIS"));
    const int clicod =
        nextValue(ctx, QStringLiteral("SELECT COALESCE(MAX(CLICOD), 0) FROM CADCLI"));

    // The target database lives beside the server's own database file (beside its configuration
    // when the storage is on a Firebird server), under a name not yet used.
    const QDir dir(ctx.config.storageIsRemote()
                       ? ctx.config.folder()
                       : QFileInfo(ctx.config.databaseString()).absolutePath());
    QString target;
    // Takes the first number whose file is not there: with KorvaneDemo-1.fdb and KorvaneDemo-2.fdb
    // present, the target is KorvaneDemo-3.fdb.
    for (int n = 1;; ++n) {
        target = dir.absoluteFilePath(QStringLiteral("KorvaneDemo-%1.fdb").arg(n));
        if (!QFileInfo::exists(target))
            break;
    }
    fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(target);
    cs.charset = QStringLiteral("WIN1252");
    // Only the empty database file is needed here, so the connection that created it is let go at
    // once.
    fb::Attachment::create(cs).detach();

    try {
        fb::Statement(ctx.db, ctx.tr,
                      QStringLiteral("INSERT INTO CADSIS (IDSIS, SISNOME) VALUES (?, ?)"))
            .execute({idsis, QStringLiteral("Sistema de Demonstração")});
        appendLines(ctx, idsis, kDemoScript, QStringLiteral("Korvane"));
        fb::Statement cliente(ctx.db, ctx.tr,
                              QStringLiteral("INSERT INTO CADCLI (CLICOD, CLICGC, CLINOME, "
                                             "CLIMARCA) VALUES (?, ?, ?, ?)"));
        cliente.execute({clicod, QStringLiteral("00.000.000/0001-91"),
                         QStringLiteral("Cliente de Demonstração Ltda"),
                         QStringLiteral("Demonstração")});
        // A second customer, without registrations, so that choosing the customer (CLICOD)
        // is a real choice.
        cliente.execute({clicod + 1, QStringLiteral("11.222.333/0001-81"),
                         QStringLiteral("Padaria Modelo Ltda"), QStringLiteral("Padaria Modelo")});
        const int idupd = addRegistration(ctx, clicod, idsis, QStringLiteral("Demonstração"),
                                          target, dir.absolutePath());
        // The port actually listened on is shown when known, otherwise the configured one.
        const quint16 port = ctx.listeningPort ? ctx.listeningPort : ctx.config.port;
        // QString::arg fills the lowest placeholder first: idsis fills %1, the line count %2,
        // clicod both %3, idupd %4, target %5, port %6 and clicod + 1 fills %7.
        QCborMap m = message(
            QStringLiteral("Sistema %1 com %2 linhas de script, cliente %3 e registro %4 criados; "
                           "cliente %7 sem registros.\n"
                           "Banco de destino: %5\n"
                           "Use no Client.Conf ao lado do KorvaneUpdate:\n"
                           "Clicod=%3\n"
                           "HostName=localhost\n"
                           "port=%6")
                .arg(idsis)
                .arg(kDemoScript.size())
                .arg(clicod)
                .arg(idupd)
                .arg(target)
                .arg(port)
                .arg(clicod + 1));
        m.insert(QStringLiteral("IDSIS"), idsis);
        m.insert(QStringLiteral("CLICOD"), clicod);
        m.insert(QStringLiteral("IDUPD"), idupd);
        m.insert(QStringLiteral("target"), target);
        return m;
    } catch (...) {
        // On any failure after the file was created, the demo database is dropped; an error while
        // dropping is swallowed so that the original error is the one rethrown.
        try {
            fb::Attachment::attach(fb::ConnectionSettings::fixed(target)).dropDatabase();
        } catch (...) {
        }
        throw;
    }
}

// -- what the admin types ---------------------------------------------------------------------

int integerArg(const QString &text, const QString &name)
{
    // Throws UsageError rather than kv::Error, so a badly typed number is told apart from a
    // failure of the command itself.
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw UsageError(
            QStringLiteral("%1 deve ser um número inteiro, recebido \"%2\"").arg(name, text));
    return v;
}

QCborValue optionalText(const AdminInput &in, const QString &option)
{
    // An absent option becomes CBOR null, which AdminArgs::present reads as omitted, so the column
    // is stored as NULL.
    return in.options.contains(option) ? QCborValue(in.options.value(option))
                                       : QCborValue(QCborValue::Null);
}

QCborArray noArguments(const AdminInput &)
{
    return {};
}

QCborArray systemAddArguments(const AdminInput &in)
{
    // Words 0 and 1 are the command's own words, so its arguments start at index 2; the builders
    // index words without checking, relying on the word counts in the command table.
    return {integerArg(in.words[2], QStringLiteral("ID")), in.words[3]};
}

QCborArray customerAddArguments(const AdminInput &in)
{
    return {integerArg(in.words[2], QStringLiteral("CODIGO")), in.words[3],
            optionalText(in, QStringLiteral("--cnpj")), optionalText(in, QStringLiteral("--brand"))};
}

QCborArray scriptAppendArguments(const AdminInput &in)
{
    const int idsis = integerArg(in.words[2], QStringLiteral("SISTEMA"));
    const QString &path = in.words[3];
    // The file is read where the command is typed, and only the split lines travel in the argument
    // array; a file that cannot be opened fails with the system's error text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw kv::Error(QStringLiteral("Não foi possível ler %1: %2").arg(path, file.errorString()));
    const QStringList lines = splitScriptFile(file.readAll());
    if (lines.isEmpty())
        throw kv::Error(QStringLiteral("%1 não contém nenhuma linha de script").arg(path));
    QCborArray texts;
    for (const QString &l : lines)
        texts.append(l);
    return {idsis, texts, optionalText(in, QStringLiteral("--author"))};
}

QCborArray scriptListArguments(const AdminInput &in)
{
    return {integerArg(in.words[2], QStringLiteral("SISTEMA"))};
}

QCborArray registrationAddArguments(const AdminInput &in)
{
    return {integerArg(in.words[2], QStringLiteral("CLIENTE")),
            integerArg(in.words[3], QStringLiteral("SISTEMA")), in.words[4], in.words[5],
            optionalText(in, QStringLiteral("--path"))};
}

// One optional number after the command's two words.
template <const char *Name>
QCborArray optionalNumberArguments(const AdminInput &in)
{
    // With exactly three words the third is the number; with two the array is empty, and the
    // runner's optionalInteger sees the argument as absent.
    if (in.words.size() == 3)
        return {integerArg(in.words[2], QLatin1String(Name))};
    return {};
}
// The names are arrays with static storage so that their address can be a template argument of
// optionalNumberArguments.
constexpr char kCliente[] = "CLIENTE";
constexpr char kRegistro[] = "REGISTRO";

QCborArray aclFunctionAddArguments(const AdminInput &in)
{
    const QString module = QStringLiteral("--module");
    // "acl function add" takes three words, so CODIGO is word 3; --module is parsed as an integer
    // here and sent as null when absent.
    return {integerArg(in.words[3], QStringLiteral("CODIGO")), in.words[4],
            in.options.contains(module) ? QCborValue(integerArg(in.options.value(module), module))
                                        : QCborValue(QCborValue::Null)};
}

QCborArray aclGrantArguments(const AdminInput &in)
{
    // The profile by its code, or by its name when it is not a number.
    bool isCode = false;
    // A word that parses as an integer is sent as a code, anything else as a name, so a profile
    // whose name is all digits can only be chosen by its code.
    const int percod = in.words[2].toInt(&isCode);
    return {isCode ? QCborValue(percod) : QCborValue(in.words[2]),
            integerArg(in.words[3], QStringLiteral("FUNCAO"))};
}

} // namespace

const std::vector<AdminCommand> &adminCommands()
{
    // Built once on first use; the two numbers of each entry match the fewest and most words of
    // its usage line, such as 2 and 3 for "registration list [CLIENTE]", and must cover every word
    // index its builder reads.
    static const std::vector<AdminCommand> table = {
        {QStringLiteral("system.add"), QStringLiteral("system add ID NOME"),
         QStringLiteral("cadastra um sistema"), 4, 4, {}, systemAddArguments, systemAdd},
        {QStringLiteral("system.list"), QStringLiteral("system list"),
         QStringLiteral("lista os sistemas e a última linha de cada script"), 2, 2, {},
         noArguments, systemList},
        {QStringLiteral("customer.add"),
         QStringLiteral("customer add CODIGO NOME [--cnpj X] [--brand Y]"),
         QStringLiteral("cadastra um cliente"), 4, 4,
         {QStringLiteral("--cnpj"), QStringLiteral("--brand")}, customerAddArguments,
         customerAdd},
        {QStringLiteral("customer.list"), QStringLiteral("customer list"),
         QStringLiteral("lista os clientes"), 2, 2, {}, noArguments, customerList},
        {QStringLiteral("script.append"),
         QStringLiteral("script append SISTEMA ARQUIVO [--author NOME]"),
         QStringLiteral("acrescenta ao script do sistema as linhas do arquivo,\n"
                        "separadas por uma linha contendo só \"^\"; cada quebra de\n"
                        "linha é gravada como CR LF; mostra os números dados"),
         4, 4, {QStringLiteral("--author")}, scriptAppendArguments, scriptAppend},
        {QStringLiteral("script.list"), QStringLiteral("script list SISTEMA"),
         QStringLiteral("lista as linhas do script do sistema"), 3, 3, {}, scriptListArguments,
         scriptList},
        {QStringLiteral("registration.add"),
         QStringLiteral("registration add CLIENTE SISTEMA APELIDO CONEXAO [--path PASTA]"),
         QStringLiteral("cadastra um registro (banco de destino de um cliente)"), 6, 6,
         {QStringLiteral("--path")}, registrationAddArguments, registrationAdd},
        {QStringLiteral("registration.list"), QStringLiteral("registration list [CLIENTE]"),
         QStringLiteral("lista os registros"), 2, 3, {}, optionalNumberArguments<kCliente>,
         registrationList},
        {QStringLiteral("log.list"), QStringLiteral("log list [REGISTRO]"),
         QStringLiteral("lista os logs de atualização"), 2, 3, {},
         optionalNumberArguments<kRegistro>, logList},
        {QStringLiteral("skips.list"), QStringLiteral("skips list"),
         QStringLiteral("lista as linhas puladas, com justificativa"), 2, 2, {}, noArguments,
         skipsList},
        {QStringLiteral("demo"), QStringLiteral("demo"),
         QStringLiteral("cria um sistema com um script curto, um cliente, um banco\n"
                        "de destino e um registro nele; mostra as linhas do\n"
                        "Client.Conf a usar"),
         1, 1, {}, noArguments, demo},
        {QStringLiteral("acl.function.add"),
         QStringLiteral("acl function add CODIGO NOME [--module N]"),
         QStringLiteral("cadastra uma função do controle de acesso (UCFUNCOES,\n"
                        "módulo 1 por padrão), por exemplo:\n"
                        "acl function add 18 \"EXCLUIR REGISTRO\" --module 1"),
         5, 5, {QStringLiteral("--module")}, aclFunctionAddArguments, aclFunctionAdd},
        {QStringLiteral("acl.grant"), QStringLiteral("acl grant PERFIL FUNCAO"),
         QStringLiteral("concede a função ao perfil (código ou nome do perfil;\n"
                        "o perfil 1 é \"CONTROLADOR DE USUÁRIOS\", do usuário ADM)\n"
                        "Os comandos acl exigem as tabelas de controle de acesso,\n"
                        "criadas no primeiro início do Korvane Update."),
         4, 4, {}, aclGrantArguments, aclGrant},
    };
    return table;
}

const AdminCommand *findAdminCommand(const QString &name)
{
    // A linear search by the dotted name; the pointer returned points into the static table and
    // stays valid for the life of the program.
    for (const AdminCommand &c : adminCommands())
        if (c.name == name)
            return &c;
    return nullptr;
}

QCborMap runAdminCommand(RequestContext &ctx, const QString &command, const QCborArray &args)
{
    const AdminCommand *c = findAdminCommand(command);
    if (!c)
        throw kv::Error(QStringLiteral("Comando de administração desconhecido: %1").arg(command));
    // The AdminArgs refers to this call's own parameters, which outlive the run.
    return c->run(ctx, AdminArgs{command, args});
}

QStringList splitScriptFile(const QByteArray &content)
{
    QByteArray bytes = content;
    // A leading UTF-8 byte order mark is dropped so it does not end up in the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Text that is not valid UTF-8 anywhere is decoded again, whole, as windows-1252.
    if (utf8.hasError()) {
        QStringDecoder cp1252("windows-1252");
        text = cp1252.decode(bytes);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Lone CRs become breaks only after CR LF pairs were turned into one LF, so a CR LF is never
    // counted as two breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();

    QStringList scripts;
    QStringList current;
    auto flush = [&] {
        // Lines of one script are joined back with CR LF; a group with nothing but blanks is
        // dropped, so consecutive "^" lines produce no empty script.
        const QString joined = current.join(QStringLiteral("\r\n"));
        if (!joined.trimmed().isEmpty())
            scripts << joined;
        current.clear();
    };
    for (const QString &line : lines) {
        // Only a line that is exactly "^" separates; " ^" or "^ " stays part of the script.
        // Example: "A\n^\n\n^\nB\nC\n" gives the two scripts "A" and "B\r\nC".
        if (line == QLatin1String("^"))
            flush();
        else
            current << line;
    }
    // Flushes the lines after the last separator, so a file without any "^" yields one script.
    flush();
    return scripts;
}

} // namespace updateserver
