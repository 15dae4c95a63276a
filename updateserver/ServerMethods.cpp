/*
 * Implements the table of remote methods the clients call, and the handlers behind them. `call`
 * finds a method by its full name, checks the count and CBOR type of each parameter against the
 * declared list, converts them to Qt values, and hands them to the handler with the request
 * context. The context carries the attachment, transaction, session, config and optional line
 * recorder and run holder. The update-log handlers keep one UPDRUN row per run so that a
 * registration is updated by one live connection at a time. Changes to the connection's session
 * are queued on ctx.afterCommit rather than made at once. `standard` builds the table a single
 * time.
 */
#include "updateserver/ServerMethods.h"

#include "platform/wire/Value.h"
#include "updateserver/LineRecorder.h"
#include "updateserver/RunHolder.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <limits>
#include <optional>

namespace updateserver {

namespace {

using Params = QVector<QPair<QString, WireType>>;

// The CBOR null returned by methods without a result and for values that are absent.
QCborValue null()
{
    return QCborValue(QCborValue::Null);
}

// A time of day travels as a date-time on the day zero of the client's calendar.
const QDate kDayZero(1899, 12, 30);

// Every date and time the methods write or return is the server's local clock, never the client's.
QDateTime serverNow()
{
    return QDateTime::currentDateTime();
}

// -- TDSCMDScript ----------------------------------------------------------------------------

QCborValue validaVersao(RequestContext &ctx, const QVariantList &p)
{
    // True when the client's version reaches the configured minimum: with minClientVersion 3, a
    // client sending 2 gets false and one sending 3 gets true.
    return QCborValue(p[0].toInt() >= ctx.config.minClientVersion);
}

QCborValue getUltimaLinha(RequestContext &ctx, const QVariantList &p)
{
    // The aggregate always yields one row, and COALESCE turns a system with no lines into 0.
    const auto rows = fb::selectPrepared(
        ctx.db, ctx.tr,
        QStringLiteral("SELECT COALESCE(MAX(CMDSEQ), 0) FROM CMDSCRIPT WHERE IDSIS = ?"), {p[0]});
    return QCborValue(rows.value(0).value(0).toLongLong());
}

// Records that line CMDSEQ of the registration's system ran. A registration only moves forward,
// and never past the system's last line; recording the line already recorded is accepted and
// changes nothing, so a recording retried after a lost connection succeeds.
QCborValue executouLinha(RequestContext &ctx, const QVariantList &p)
{
    // Both parameters arrive as int from convert, because CMDSEQ is declared Integer; toLongLong
    // only widens it.
    const int idupd = p[0].toInt();
    const qint64 cmdseq = p[1].toLongLong();
    // Neither path is given ctx.tr. The method is registered with ownTransactions, and recording
    // goes through the line recorder when the context has one, otherwise straight through
    // recordLine.
    if (ctx.lines)
        ctx.lines->record(ctx.db, idupd, cmdseq);
    else
        recordLine(ctx.db, idupd, cmdseq);
    return null();
}

QCborValue pularLinha(RequestContext &ctx, const QVariantList &p)
{
    // Read once so the date and time columns come from the same instant; two reads could straddle
    // midnight.
    const QDateTime now = serverNow();
    fb::Statement &st = ctx.db.prepared(ctx.tr,
                     QStringLiteral("INSERT INTO CMDPULO (IDPULO, CLICOD, CMDSEQ, IDSIS, USUCOD, "
                                    "PULJUSTIFICATIVA, PULDATA, PULHORA) "
                                    "VALUES (NEXT VALUE FOR GEN_CMDPULO, ?, ?, ?, ?, ?, ?, ?)"));
    // The client parameters bind in their declared order: CLICOD, CMDSEQ, IDSIS, USUCOD,
    // justification. The server's date and time follow them.
    st.execute({p[0], p[1], p[2], p[3], p[4], now.date(), now.time()});
    return null();
}

QCborValue getDownload(RequestContext &ctx, const QVariantList &p)
{
    const auto rows = fb::selectAll(
        ctx.db, ctx.tr,
        QStringLiteral("SELECT DOWLOCAL FROM CADSISDOWNLOAD WHERE IDSIS = ? ORDER BY IDDOW"),
        {p[0]});
    // A system with no downloads answers null, not an empty list.
    if (rows.isEmpty())
        return null();
    QCborArray files;
    for (const auto &row : rows)
        files.append(row.value(0).toString());
    return files;
}

// The FTP user and password methods answer an empty string whatever is asked.
QCborValue emptyText(RequestContext &, const QVariantList &)
{
    return QCborValue(QString());
}

// Dataset event hooks are accepted with their DataSet parameter and do nothing.
QCborValue ignoreDataSet(RequestContext &, const QVariantList &)
{
    return null();
}

// -- TDSFuncoes ------------------------------------------------------------------------------

QCborValue retornaID(RequestContext &ctx, const QVariantList &p)
{
    // Table and field names go to allocateKey, which validates them and returns a key above the
    // column's current highest value.
    return QCborValue(allocateKey(ctx, p[0].toString(), p[1].toString()));
}

QCborValue getData(RequestContext &, const QVariantList &)
{
    // Today at midnight, so only the date part carries information.
    return wire::toWire(QDateTime(serverNow().date(), QTime(0, 0)));
}

QCborValue getHora(RequestContext &, const QVariantList &)
{
    // The current time placed on kDayZero, for example 14:05 becomes 1899-12-30 14:05, which the
    // client reads as a pure time of day.
    return wire::toWire(QDateTime(kDayZero, serverNow().time()));
}

// -- TClientLog ------------------------------------------------------------------------------

int openLog(const RequestContext &ctx)
{
    // The open log id is set only by Iniciar's after-commit callback and cleared by Finaliza's, so
    // the log methods fail on a connection with no started run.
    if (!ctx.session.openLogId)
        throw kv::Error(QStringLiteral("Nenhum log de atualização aberto nesta conexão"));
    return *ctx.session.openLogId;
}

// The attachment id the UPDRUN rows of this connection carry: the process's holder attachment,
// or (without one) the attachment the request runs on.
qint64 runHolderId(RequestContext &ctx)
{
    // With a RunHolder, every UPDRUN row this process writes carries the holder's attachment id
    // rather than the request's.
    if (ctx.runs)
        return ctx.runs->id();
    // CURRENT_CONNECTION is the id of ctx.db's own attachment.
    return fb::selectAll(ctx.db, ctx.tr,
                         QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"))
        .value(0)
        .value(0)
        .toLongLong();
}

// The run of a registration recorded in the storage, and whether another client connection
// that is still alive holds it. A row of this process is held while the connection that claimed
// it lives; a row of another process while that process's holder attachment is attached to the
// storage.
struct CurrentRun
{
    int idlog = 0;
    QDateTime since;
    bool held = false;
};

std::optional<CurrentRun> currentRun(RequestContext &ctx, int idupd)
{
    const auto rows = fb::selectPrepared(
        ctx.db, ctx.tr,
        QStringLiteral("SELECT R.INICIO, R.ATTACHMENT, R.IDLOG FROM UPDRUN R WHERE R.IDUPD = ?"),
        {idupd});
    if (rows.isEmpty())
        return std::nullopt;
    // Fields in order: the IDLOG column, the INICIO column, and held starting false. Only the
    // first row returned is read.
    CurrentRun run{rows[0].value(2).toInt(), rows[0].value(0).toDateTime(), false};
    const qint64 holder = rows[0].value(1).toLongLong();
    // A matching holder id means the row belongs to this process, and RunHolder decides liveness.
    // It is passed the session so that the caller's own claim does not count as held. Without a
    // RunHolder, such a row is never held.
    if (holder == runHolderId(ctx))
        run.held = ctx.runs && ctx.runs->heldByOther(run.idlog, &ctx.session);
    else
        run.held = !fb::selectPrepared(ctx.db, ctx.tr,
                                  QStringLiteral("SELECT 1 FROM MON$ATTACHMENTS WHERE "
                                                 "MON$ATTACHMENT_ID = ?"),
                                  {holder})
                        .isEmpty();
    return run;
}

// When the run of `idupd` is held by another live connection: when it started.
std::optional<QDateTime> runHeldElsewhere(RequestContext &ctx, int idupd)
{
    const auto run = currentRun(ctx, idupd);
    if (!run || !run->held)
        return std::nullopt;
    return run->since;
}

[[noreturn]] void refuseRun(const QDateTime &since)
{
    // The start time is shown as day/month/year hours:minutes:seconds in the refusal message.
    throw kv::Error(
        QStringLiteral("A atualização desta base já está em andamento em outra estação desde %1")
            .arg(since.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
}

// Claims the registration for the run of log `idlog` on this connection. A run left by a
// connection that is gone (its server process died) is released first. Other connections, of
// this server process or of another one sharing the storage, may be claiming the same
// registration at the same moment, even taking over the same dead run: only the run read here
// is released, so a claim another connection committed meanwhile is never released in its
// place; whichever insert commits first wins, and the others are refused.
void claimRun(RequestContext &ctx, int idupd, int idlog, const QDateTime &now)
{
    // A run held by a live connection refuses at once; a run that is not held is taken over below.
    const auto current = currentRun(ctx, idupd);
    if (current && current->held)
        refuseRun(current->since);
    // The in-memory claim is made before any storage write for the new run.
    if (ctx.runs)
        ctx.runs->claim(idlog, &ctx.session);
    try {
        // Releases only the run read above, closing its CLIENTLOG row with the default
        // interruption reason and deleting its UPDRUN row.
        if (current)
            releaseRun(ctx.db, ctx.tr, current->idlog);
        fb::Statement &st = ctx.db.prepared(ctx.tr,
                         QStringLiteral("INSERT INTO UPDRUN (IDUPD, IDLOG, ATTACHMENT, "
                                        "LINHAINICIO, INICIO) SELECT ?, ?, ?, "
                                        "COALESCE((SELECT UPDLINHA FROM UPDCLIENT WHERE "
                                        "IDUPD = ?), 0), ? FROM RDB$DATABASE"));
        // LINHAINICIO is the registration's recorded line at claim time, or 0 when UPDCLIENT has
        // no row for it; that lets releaseRun later derive the lines the run executed.
        st.execute({idupd, idlog, runHolderId(ctx), idupd, now});
    } catch (const fb::Error &e) {
        // Only update conflicts, duplicate keys and deadlocks count as a lost race; any other
        // storage error propagates unchanged.
        if (!e.isUpdateConflict() && !e.isDuplicateKey() && !e.hasCode(fb::code::kDeadlock))
            throw;
        // Another connection's claim of this run committed first.
        if (const auto since = runHeldElsewhere(ctx, idupd))
            refuseRun(*since);
        throw kv::Error(QStringLiteral("A atualização desta base acabou de ser iniciada em outra "
                                       "estação"));
    }
}

QCborValue iniciar(RequestContext &ctx, const QVariantList &p)
{
    const QDateTime now = serverNow();
    // Each call consumes a sequence value, even if the transaction later fails.
    const auto rows = fb::selectPrepared(
        ctx.db, ctx.tr, QStringLiteral("SELECT NEXT VALUE FOR GEN_CLIENTLOG FROM RDB$DATABASE"));
    // Sequences are 64-bit; the log's key column is not.
    const qint64 next = rows.value(0).value(0).toLongLong();
    // Zero, negatives and values such as 2147483648 cannot be stored in the int key, so they are
    // refused before any row is written.
    if (next <= 0 || next > std::numeric_limits<int>::max())
        throw kv::Error(QStringLiteral("A sequência dos logs de atualização (GEN_CLIENTLOG) está "
                                       "fora do intervalo das chaves: %1")
                            .arg(next));
    const int id = static_cast<int>(next);
    // A run this connection left open before starting another (its end could not be recorded:
    // the storage was away) ends here as interrupted.
    const std::optional<int> previous = ctx.session.openLogId;
    // The earlier log is closed in this same transaction, with a reason that says its end could
    // not be recorded.
    if (previous)
        releaseRun(ctx.db, ctx.tr, *previous,
                   QStringLiteral("Atualização interrompida: o fim da atualização não pôde ser "
                                  "registrado no servidor"));
    // p[1] is the registration (pIDUPD); the claim can throw and abort the whole call before the
    // CLIENTLOG row is inserted.
    claimRun(ctx, p[1].toInt(), id, now);
    fb::Statement &st = ctx.db.prepared(ctx.tr,
                     QStringLiteral("INSERT INTO CLIENTLOG (IDLOG, USUCOD, IDUPD, LOGDATAINICIO, "
                                    "LOGHORAINICIO) VALUES (?, ?, ?, ?, ?)"));
    st.execute({id, p[0], p[1], now.date(), now.time()});
    SessionState &session = ctx.session;
    RunHolder *runs = ctx.runs;
    // The session is captured by reference and the rest by value. The callback points the
    // connection at the new log and drops the previous run from the RunHolder.
    ctx.afterCommit.push_back([&session, runs, id, previous] {
        session.openLogId = id;
        if (runs && previous)
            runs->release(*previous);
    });
    return null();
}

QCborValue finaliza(RequestContext &ctx, const QVariantList &p)
{
    // Throws before any write when no run is open on this connection.
    const int id = openLog(ctx);
    const QDateTime now = serverNow();
    fb::Statement &st = ctx.db.prepared(ctx.tr,
                     QStringLiteral("UPDATE CLIENTLOG SET LOGPRIMEIRALINHA = ?, "
                                    "LOGULTIMALINHA = ?, LOGERRO = ?, LOGDATAFIM = ?, "
                                    "LOGHORAFIM = ? WHERE IDLOG = ?"));
    st.execute({p[0], p[1], p[2], now.date(), now.time(), id});
    // Removing the UPDRUN row is what frees the registration for other connections.
    ctx.db.prepared(ctx.tr, QStringLiteral("DELETE FROM UPDRUN WHERE IDLOG = ?")).execute({id});
    SessionState &session = ctx.session;
    RunHolder *runs = ctx.runs;
    // Clears the connection's open log and its in-memory claim through the same after-commit path
    // Iniciar uses.
    ctx.afterCommit.push_back([&session, runs, id] {
        session.openLogId.reset();
        if (runs)
            runs->release(id);
    });
    return null();
}

// The run log's properties: the column each reads and writes, and how a date-time value maps
// onto it (date part, time part or neither).
enum class Part { Integer, Date, Time };

std::function<QCborValue(RequestContext &, const QVariantList &)> logSetter(const QString &column,
                                                                            Part part)
{
    // The column name comes only from the fixed property table in the constructor, so the text
    // formatted into the statement is never client input.
    return [column, part](RequestContext &ctx, const QVariantList &p) {
        const int id = openLog(ctx);
        QVariant value = p[0];
        // Date columns keep only the date part of the incoming date-time and Time columns only its
        // time part; Integer values are stored as received.
        if (part == Part::Date)
            value = p[0].toDateTime().date();
        else if (part == Part::Time)
            value = p[0].toDateTime().time();
        // A fresh Statement is built on each call with the formatted text, instead of going
        // through ctx.db.prepared.
        fb::Statement st(ctx.db, ctx.tr,
                         QStringLiteral("UPDATE CLIENTLOG SET %1 = ? WHERE IDLOG = ?").arg(column));
        st.execute({value, id});
        return null();
    };
}

std::function<QCborValue(RequestContext &, const QVariantList &)> logGetter(const QString &column,
                                                                            Part part)
{
    return [column, part](RequestContext &ctx, const QVariantList &) {
        const int id = openLog(ctx);
        const auto rows = fb::selectAll(
            ctx.db, ctx.tr, QStringLiteral("SELECT %1 FROM CLIENTLOG WHERE IDLOG = ?").arg(column),
            {id});
        // A missing row or a NULL column both answer null.
        const QVariant v = rows.value(0).value(0);
        if (v.isNull())
            return null();
        // Dates and times return in the same shapes as GetData and GetHora: midnight of the date,
        // or the time on kDayZero.
        if (part == Part::Date)
            return wire::toWire(QDateTime(v.toDate(), QTime(0, 0)));
        if (part == Part::Time)
            return wire::toWire(QDateTime(kDayZero, v.toTime()));
        return QCborValue(v.toLongLong());
    };
}

// -- parameter checking ----------------------------------------------------------------------

QVariant convert(const ServerMethod &m, int index, const QCborValue &value)
{
    // Plain references, not a structured binding: the lambda below captures them.
    const QString &name = m.params[index].first;
    // The declared type decides which CBOR shape is accepted.
    const WireType type = m.params[index].second;
    // Always throws; the QVariant return type only lets each case write "return wrong()". The
    // message counts parameters from 1.
    auto wrong = [&]() -> QVariant {
        throw kv::Error(QStringLiteral("Parâmetro %1 (%2) de %3: esperado %4")
                            .arg(index + 1)
                            .arg(name, m.fullName(), wireTypeName(type)));
    };
    switch (type) {
    case WireType::Integer:
        // Integers must fit in int: 3000000000 is refused, not truncated.
        if (!value.isInteger() || value.toInteger() < std::numeric_limits<int>::min() ||
            value.toInteger() > std::numeric_limits<int>::max())
            return wrong();
        return static_cast<int>(value.toInteger());
    case WireType::String:
        if (!value.isString())
            return wrong();
        return value.toString();
    case WireType::Boolean:
        if (!value.isBool())
            return wrong();
        return value.toBool();
    case WireType::DateTime: {
        // A date-time must carry the wire's date-time tag; a bare number or string is refused.
        if (!value.isTag() || value.tag() != wire::kTagDateTime)
            return wrong();
        return wire::fromWire(value);
    }
    // Datasets and string lists are not inspected; the raw CBOR value is wrapped unchanged.
    case WireType::DataSet:
    case WireType::StringList:
        return QVariant::fromValue(value);
    // None is not a valid parameter type, so it falls through to the error.
    case WireType::None:
        break;
    }
    return wrong();
}

} // namespace

// The type names used in parameter error messages.
QString wireTypeName(WireType type)
{
    switch (type) {
    case WireType::None:
        return QStringLiteral("nada");
    case WireType::Integer:
        return QStringLiteral("Integer");
    case WireType::String:
        return QStringLiteral("string");
    case WireType::DateTime:
        return QStringLiteral("TDateTime");
    case WireType::Boolean:
        return QStringLiteral("Boolean");
    case WireType::DataSet:
        return QStringLiteral("TDataSet");
    case WireType::StringList:
        return QStringLiteral("TStringList");
    }
    return {};
}

// Closes the run's log only while it has no end date, so a log Finaliza already ended keeps its
// values, then deletes the run row.
void releaseRun(fb::Attachment &db, fb::Transaction &tr, int idlog, const QString &reason)
{
    const QDateTime now = serverNow();
    // The lines recorded since the run started are the ones it executed.
    fb::Statement &log = db.prepared(
        tr,
        QStringLiteral("UPDATE CLIENTLOG L SET LOGERRO = ?, LOGDATAFIM = ?, LOGHORAFIM = ?, "
                       "LOGPRIMEIRALINHA = (SELECT R.LINHAINICIO FROM UPDRUN R WHERE R.IDLOG = "
                       "L.IDLOG), LOGULTIMALINHA = (SELECT IIF(U.UPDLINHA > R.LINHAINICIO, "
                       "U.UPDLINHA, 0) FROM UPDRUN R JOIN UPDCLIENT U ON U.IDUPD = R.IDUPD "
                       "WHERE R.IDLOG = L.IDLOG) WHERE L.IDLOG = ? AND L.LOGDATAFIM IS NULL"));
    // An empty reason means the client connection ended mid-run.
    log.execute({reason.isEmpty()
                     ? QStringLiteral("Atualização interrompida: a conexão com a estação terminou "
                                      "antes do fim da atualização")
                     : reason,
                 now.date(), now.time(), idlog});
    db.prepared(tr, QStringLiteral("DELETE FROM UPDRUN WHERE IDLOG = ?")).execute({idlog});
}

// Names are trimmed and upper-cased before checking; the statement quotes them, so they must match
// the stored upper-case names.
int allocateKey(RequestContext &ctx, const QString &table, const QString &field)
{
    // The names end up inside the statement text, so they must be names the database knows.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
    const QString t = table.trimmed().toUpper();
    const QString f = field.trimmed().toUpper();
    if (!identifier.match(t).hasMatch() || !identifier.match(f).hasMatch())
        throw kv::Error(
            QStringLiteral("Nome de tabela ou campo inválido: %1.%2").arg(table, field));
    const auto meta =
        fb::selectAll(ctx.db, ctx.tr,
                      QStringLiteral("SELECT F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SCALE, 0) "
                                     "FROM RDB$RELATION_FIELDS RF "
                                     "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                     "WHERE RF.RDB$RELATION_NAME = ? AND RF.RDB$FIELD_NAME = ?"),
                      {t, f});
    if (meta.isEmpty())
        throw kv::Error(QStringLiteral("Tabela ou campo inexistente: %1.%2").arg(t, f));
    // The code accepts only these field type codes as integral, and only with a scale of 0.
    const int type = meta[0][0].toInt();
    const bool integral = (type == 7 || type == 8 || type == 16) && meta[0][1].toInt() == 0;
    if (!integral)
        throw kv::Error(QStringLiteral("O campo %1.%2 não é inteiro").arg(t, f));

    // An empty table gives 0.
    const auto highest = fb::selectAll(
        ctx.db, ctx.tr, QStringLiteral("SELECT COALESCE(MAX(\"%1\"), 0) FROM \"%2\"").arg(f, t));
    const qint64 max = highest.value(0).value(0).toLongLong();

    // The sequence is never rolled back, so a value it gave out is never given again, whatever
    // becomes of the transaction. Each step is an atomic increment, so concurrent callers always
    // receive different values; a step large enough lifts the value above the column's highest.
    auto step = [&](qint64 by) {
        return fb::selectAll(
                   ctx.db, ctx.tr,
                   QStringLiteral("SELECT GEN_ID(GEN_CHAVE, %1) FROM RDB$DATABASE").arg(by))
            .value(0)
            .value(0)
            .toLongLong();
    };
    // Example: with a column highest of 500, if step(1) returns 120 then step(381) moves the
    // sequence to 501. If step(1) already returns 501 or more, it is used as is.
    qint64 key = step(1);
    if (key <= max)
        key = step(max - key + 1);
    // A key past the int range is refused, since the result travels as Integer.
    if (key > std::numeric_limits<int>::max())
        throw kv::Error(QStringLiteral("Não há mais chaves livres para %1.%2").arg(t, f));
    return static_cast<int>(key);
}

// Registers every method with its class, name, parameter names and types, result type and handler;
// `read` also marks the method readOnly.
ServerMethods::ServerMethods()
{
    const auto I = WireType::Integer;
    const auto S = WireType::String;
    const auto D = WireType::DateTime;
    const auto B = WireType::Boolean;
    const auto T = WireType::DataSet;
    const auto L = WireType::StringList;
    const auto N = WireType::None;
    auto add = [this](const char *cls, const char *name, Params params, WireType result,
                      std::function<QCborValue(RequestContext &, const QVariantList &)> h) {
        m_methods.push_back({QString::fromLatin1(cls), QString::fromLatin1(name), std::move(params),
                             result, std::move(h)});
    };
    // A method that only reads.
    auto read = [&](const char *cls, const char *name, Params params, WireType result,
                    std::function<QCborValue(RequestContext &, const QVariantList &)> h) {
        add(cls, name, std::move(params), result, std::move(h));
        m_methods.back().readOnly = true;
    };
    const QString dataSet = QStringLiteral("DataSet");

    read("TDSCMDScript", "ValidaVersao", {{QStringLiteral("pVersaoCliente"), I}}, B, validaVersao);
    read("TDSCMDScript", "GetUltimaLinha", {{QStringLiteral("IDSIS"), I}}, I, getUltimaLinha);
    add("TDSCMDScript", "ExecutouLinha",
        {{QStringLiteral("IDUPD"), I}, {QStringLiteral("CMDSEQ"), I}}, N, executouLinha);
    // ExecutouLinha handles its own transactions, matching executouLinha, which passes no ctx.tr.
    m_methods.back().ownTransactions = true;
    add("TDSCMDScript", "PularLinha",
        {{QStringLiteral("CLICOD"), I},
         {QStringLiteral("CMDSEQ"), I},
         {QStringLiteral("IDSIS"), I},
         {QStringLiteral("USUCOD"), I},
         {QStringLiteral("strJustificativa"), S}},
        N, pularLinha);
    read("TDSCMDScript", "getDownload", {{QStringLiteral("pIDSIS"), I}}, L, getDownload);
    read("TDSCMDScript", "getUsuarioFTP", {}, S, emptyText);
    read("TDSCMDScript", "getSenhaFTP", {}, S, emptyText);
    // Four dataset hooks share the ignoring handler and one DataSet parameter.
    for (const char *name : {"SQLUpdateBeforeOpen", "sqlPulosBeforeOpen", "cdsPulosAfterInsert",
                             "sqlLinhaPorDataBeforeOpen"})
        read("TDSCMDScript", name, {{dataSet, T}}, N, ignoreDataSet);

    add("TDSFuncoes", "RetornaID", {{QStringLiteral("Tabela"), S}, {QStringLiteral("Campo"), S}}, I,
        retornaID);
    read("TDSFuncoes", "GetData", {}, D, getData);
    read("TDSFuncoes", "GetHora", {}, D, getHora);
    read("TDSFuncoes", "SQLControleBeforeOpen", {{dataSet, T}}, N, ignoreDataSet);

    add("TClientLog", "Iniciar", {{QStringLiteral("pUSUCOD"), I}, {QStringLiteral("pIDUPD"), I}}, N,
        iniciar);
    add("TClientLog", "Finaliza",
        {{QStringLiteral("pPrimeiraLInha"), I},
         {QStringLiteral("pUltimaLinha"), I},
         {QStringLiteral("PErro"), S}},
        N, finaliza);
    struct Property
    {
        const char *setter;
        const char *getter;
        const char *column;
        Part part;
    };
    // Each row yields a Set method taking Value and a Get method with no parameters over one
    // CLIENTLOG column. Integer columns travel as Integer and date or time columns as TDateTime.
    const Property properties[] = {
        {"SetUSUCOD", "getUSUCOD", "USUCOD", Part::Integer},
        {"SetIDUPD", "GetIDUPD", "IDUPD", Part::Integer},
        {"SetPrimeiraLinha", "GetPrimeiraLinha", "LOGPRIMEIRALINHA", Part::Integer},
        {"SetUltimaLinha", "GetUltimaLinha", "LOGULTIMALINHA", Part::Integer},
        {"SetDataInicio", "GetDataInicio", "LOGDATAINICIO", Part::Date},
        {"SetHoraInicio", "getHoraInicio", "LOGHORAINICIO", Part::Time},
        {"SetDataFim", "GetDataFim", "LOGDATAFIM", Part::Date},
        {"SetHoraFim", "GetHoraFim", "LOGHORAFIM", Part::Time},
    };
    for (const Property &pr : properties) {
        const WireType type = pr.part == Part::Integer ? I : D;
        const QString column = QString::fromLatin1(pr.column);
        add("TClientLog", pr.setter, {{QStringLiteral("Value"), type}}, N,
            logSetter(column, pr.part));
        read("TClientLog", pr.getter, {}, type, logGetter(column, pr.part));
    }
}

const ServerMethods &ServerMethods::standard()
{
    // A function-local static, so the table is built once, on first use, with initialization the
    // language makes thread-safe.
    static const ServerMethods methods;
    return methods;
}

const ServerMethod *ServerMethods::find(const QString &fullName) const
{
    // A linear search ignoring case; the first method whose full name matches wins.
    for (const ServerMethod &m : m_methods)
        if (m.fullName().compare(fullName, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

QCborValue ServerMethods::call(RequestContext &ctx, const QString &fullName,
                               const QCborArray &params) const
{
    const ServerMethod *m = find(fullName);
    if (!m)
        throw kv::Error(QStringLiteral("Método do servidor desconhecido: %1").arg(fullName));
    // The parameter count must match exactly; there are no optional parameters.
    if (params.size() != m->params.size())
        throw kv::Error(QStringLiteral("%1 espera %2 parâmetro(s), recebeu %3")
                            .arg(m->fullName())
                            .arg(m->params.size())
                            .arg(params.size()));
    QVariantList args;
    args.reserve(params.size());
    // Parameters are converted in order, and the first mismatch throws before the handler runs.
    for (int i = 0; i < params.size(); ++i)
        args.push_back(convert(*m, i, params.at(i)));
    return m->handler(ctx, args);
}

} // namespace updateserver
