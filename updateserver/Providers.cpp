/*
 * Builds the Update Server's dataset providers and the SQL handling they share. Named :parameters
 * are rewritten to positional markers and bound by name. Selects are streamed row by row, either
 * into a packet or straight into the request's encoded result, under a row bound. Client deltas
 * become INSERT, UPDATE and DELETE statements against one table that has a primary key.
 * QueryProvider runs a fixed select and may write to one table, ClientStatementProvider runs the
 * client's own text, and registerProviders files both under their class and provider names.
 */
#include "updateserver/Providers.h"

#include "platform/wire/DataCodec.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace updateserver {

namespace {

const QString kTDSCmdScript = QStringLiteral("TDSCmdScript");

// ---------------------------------------------------------------------------------------------
// Table knowledge

QStringList primaryKey(fb::Attachment &db, fb::Transaction &tr, const QString &table)
{
    // Gives the key columns in index order. An empty list means the table has no primary key,
    // which applyDelta refuses. TRIM strips the blank padding that the system table's fixed-length
    // names carry.
    const auto rows = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C "
                       "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
                       "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
                       "ORDER BY S.RDB$FIELD_POSITION"),
        {table});
    QStringList keys;
    for (const auto &r : rows)
        keys << r[0].toString();
    return keys;
}

QSet<QString> tableColumns(fb::Attachment &db, fb::Transaction &tr, const QString &table)
{
    // Gives the names trimmed, as the system table stores them. applyDelta looks up upper-cased
    // delta field names in this set, and an empty set means no such table.
    const auto rows = fb::selectAll(
        db, tr,
        QStringLiteral(
            "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ?"),
        {table});
    QSet<QString> cols;
    for (const auto &r : rows)
        cols << r[0].toString();
    return cols;
}

// The one table every column of a select comes from; the apply of a client statement writes
// there.
QString tableOfSelect(fb::Attachment &db, fb::Transaction &tr, const QString &sql)
{
    // The statement is only prepared, never run, so the column descriptors alone name each
    // column's source relation.
    const PositionalSql ps = positionalParams(sql);
    fb::Statement st(db, tr, ps.text);
    QString table;
    for (const fb::Column &c : st.columns()) {
        // A computed column has an empty relation, and a join has columns from two relations;
        // either refuses the apply.
        if (c.relation.isEmpty() || (!table.isEmpty() && c.relation != table))
            throw kv::Error(QStringLiteral("Não é possível gravar as alterações: a consulta não "
                                           "lê uma única tabela"));
        table = c.relation;
    }
    // Reached only when the select describes no columns at all.
    if (table.isEmpty())
        throw kv::Error(QStringLiteral("Não é possível gravar as alterações: a consulta não lê "
                                       "nenhuma tabela"));
    return table;
}

QString quoted(const QString &name)
{
    // Doubles each embedded double quote so that any name becomes a single delimited identifier,
    // for example a"b becomes "a""b". Delimited identifiers keep their case, which is why callers
    // upper-case delta field names before quoting them.
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// ---------------------------------------------------------------------------------------------
// Providers

// A fixed query with named parameters; optionally writes back to one table.
class QueryProvider : public Provider
{
public:
    // An empty table makes the provider read-only. requiredOverride names columns to report as
    // required even when the engine describes them as nullable, as dspLinhaPorData does for its
    // computed CMDSEQ.
    QueryProvider(QString sql, QString table = {}, QSet<QString> requiredOverride = {})
        : m_sql(std::move(sql))
        , m_table(std::move(table))
        , m_required(std::move(requiredOverride))
    {
    }

    bool readOnly() const override { return m_table.isEmpty(); }

    QCborValue open(RequestContext &ctx, const wire::OpenRequest &request) const override
    {
        // writeSelect puts the encoded rows into ctx.encodedResult, so the value returned here is
        // empty. m_required marks its named fields required.
        writeSelect(ctx, m_sql, wire::decodeParams(request.params), ctx.config.maxResultRows,
                    m_required);
        return {};
    }

    QCborValue apply(RequestContext &ctx, const wire::ApplyRequest &request) const override
    {
        // Without a table, the base class refusal is raised rather than the delta being ignored.
        if (m_table.isEmpty())
            return Provider::apply(ctx, request);
        return wire::encodeApplyResult(applyDelta(
            ctx.db, ctx.tr, m_table, wire::decodeDelta(request.delta), request.maxErrors));
    }

private:
    QString m_sql;
    QString m_table;
    QSet<QString> m_required;
};

// Runs the statements the client sends: selects return their rows, other statements run without
// a result, and changes to rows of a select go back to the table it read. The session runs them
// on an attachment of the provider's own Firebird user, so the engine decides what they may
// reach; here only the kind of statement is checked, as the engine reports it once prepared.
class ClientStatementProvider : public Provider
{
public:
    // With readOnlyAccess, execute and apply fall back to the base class refusals, while open
    // still runs selects.
    ClientStatementProvider(QString account, bool readOnlyAccess)
        : m_account(std::move(account))
        , m_readOnly(readOnlyAccess)
    {
    }

    bool readOnly() const override { return m_readOnly; }
    QString account() const override { return m_account; }

    QCborValue open(RequestContext &ctx, const wire::OpenRequest &request) const override
    {
        if (request.commandText.trimmed().isEmpty())
            throw kv::Error(QStringLiteral("Nenhum comando SQL foi informado"));
        writeSelect(ctx, request.commandText, wire::decodeParams(request.params),
                    ctx.config.maxResultRows);
        return {};
    }

    QCborValue execute(RequestContext &ctx, const wire::ExecuteRequest &request) const override
    {
        if (m_readOnly)
            return Provider::execute(ctx, request);
        if (request.commandText.trimmed().isEmpty())
            throw kv::Error(QStringLiteral("Nenhum comando SQL foi informado"));
        const ds::Params params = wire::decodeParams(request.params);
        // The text is rewritten to positional markers before it is prepared. The prepare can raise
        // on bad SQL before the kind check runs.
        const PositionalSql ps = positionalParams(request.commandText);
        fb::Statement st(ctx.db, ctx.tr, ps.text);
        // The kind is the one the engine reports after preparing, not one parsed from the text, so
        // comments or letter case in the text do not affect it. Only the four DML kinds pass. A
        // select passes too, but its rows are never fetched.
        switch (st.kind()) {
        case fb::Statement::Kind::Select:
        case fb::Statement::Kind::Insert:
        case fb::Statement::Kind::Update:
        case fb::Statement::Kind::Delete:
            break;
        default:
            throw kv::Error(QStringLiteral("Comando não permitido: este provedor executa apenas "
                                           "SELECT, INSERT, UPDATE e DELETE"));
        }
        // Binding comes after the kind check, so a refused statement reports its refusal before
        // any missing parameter.
        st.execute(bindParams(ps.names, params));
        // The answer is always a CBOR null. The number of affected rows is not returned.
        return QCborValue(QCborValue::Null);
    }

    QCborValue apply(RequestContext &ctx, const wire::ApplyRequest &request) const override
    {
        if (m_readOnly)
            return Provider::apply(ctx, request);
        // The delta goes back to the single table that the select in request.commandText reads.
        const QString table = tableOfSelect(ctx.db, ctx.tr, request.commandText);
        return wire::encodeApplyResult(
            applyDelta(ctx.db, ctx.tr, table, wire::decodeDelta(request.delta), request.maxErrors));
    }

private:
    QString m_account;
    bool m_readOnly;
};

} // namespace

// ---------------------------------------------------------------------------------------------

PositionalSql positionalParams(const QString &sql)
{
    PositionalSql out;
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        // A doubled quote inside a literal, as in 'a''b', is read as two adjacent literals, 'a'
        // and 'b', which copies the same characters.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end + 1;
            out.text += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            // The newline is left to the next pass of the loop, which copies it as ordinary text.
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? n : end;
            out.text += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out.text += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char(':') && i + 1 < n &&
                   (sql[i + 1].isLetter() || sql[i + 1] == QLatin1Char('_'))) {
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_') ||
                             sql[j] == QLatin1Char('$')))
                ++j;
            out.names << sql.mid(i + 1, j - i - 1);
            out.text += QLatin1Char('?');
            // Leaves i on the name's last character, so the loop's ++i resumes just after it.
            i = j - 1;
        } else {
            out.text += c;
        }
    }
    return out;
}

// Builds the values in the order of names, so a name used twice is bound twice. A name that
// ds::findParam does not find raises kv::Error before the statement runs.
QVariantList bindParams(const QStringList &names, const ds::Params &params)
{
    QVariantList values;
    values.reserve(names.size());
    for (const QString &name : names) {
        const ds::Param *p = ds::findParam(params, name);
        if (!p)
            throw kv::Error(QStringLiteral("Parâmetro não informado: ") + name);
        values.push_back(p->value);
    }
    return values;
}

// Maps engine column descriptors to the data layer's field types. A negative scale marks a scaled
// decimal, so NUMERIC(9,2) stored as Long becomes Double while an unscaled Long stays Integer.
// Boolean maps to Integer, which matches eachRow turning bool values into 1 or 0. Only the two
// text types carry a size, in characters.
QVector<ds::FieldDef> fieldDefs(const QVector<fb::Column> &columns)
{
    QVector<ds::FieldDef> defs;
    defs.reserve(columns.size());
    for (const fb::Column &c : columns) {
        ds::FieldDef f;
        f.name = c.name;
        f.required = !c.nullable;
        switch (c.type) {
        case fb::SqlType::Short:
        case fb::SqlType::Long:
        case fb::SqlType::Boolean:
            f.type = c.scale < 0 ? ds::FieldType::Double : ds::FieldType::Integer;
            break;
        case fb::SqlType::Int64:
            f.type = c.scale < 0 ? ds::FieldType::Double : ds::FieldType::BigInt;
            break;
        case fb::SqlType::Float:
        case fb::SqlType::Double:
            f.type = ds::FieldType::Double;
            break;
        case fb::SqlType::Text:
            f.type = ds::FieldType::FixedText;
            f.size = c.charLength;
            break;
        case fb::SqlType::Varying:
            f.type = ds::FieldType::Text;
            f.size = c.charLength;
            break;
        case fb::SqlType::Date:
            f.type = ds::FieldType::Date;
            break;
        case fb::SqlType::Time:
            f.type = ds::FieldType::Time;
            break;
        case fb::SqlType::Timestamp:
            f.type = ds::FieldType::Timestamp;
            break;
        // Blobs, and every type without its own mapping, become Memo, and applyDelta keeps Memo
        // fields out of its row match.
        case fb::SqlType::Blob:
        case fb::SqlType::Other:
            f.type = ds::FieldType::Memo;
            break;
        }
        defs.push_back(f);
    }
    return defs;
}

namespace {

// Runs a select, hands its columns to `fields` and then each row to `row` as it is fetched;
// refuses any other kind of statement, and more than `maxRows` rows (0: no bound) while they are
// being fetched, before they are all in memory.
template <typename Fields, typename Row>
void eachRow(fb::Attachment &db, fb::Transaction &tr, const QString &sql,
             const ds::Params &params, int maxRows, Fields &&fields, Row &&row)
{
    // Prepares before binding, so the kind check and the field list come from the engine before
    // any row is fetched. fields is called even when the select returns no rows.
    const PositionalSql ps = positionalParams(sql);
    fb::Statement st(db, tr, ps.text);
    if (st.kind() != fb::Statement::Kind::Select)
        throw kv::Error(QStringLiteral("Comando não permitido: apenas consultas (SELECT) "
                                       "retornam registros"));
    fields(fieldDefs(st.columns()));
    st.open(bindParams(ps.names, params));
    qint64 count = 0;
    while (st.fetch()) {
        // The bound is checked on the fetch after it is reached, so exactly maxRows rows pass.
        // With maxRows 100, 100 rows reach row and the 101st fetch raises.
        if (maxRows > 0 && count >= maxRows)
            throw kv::Error(QStringLiteral("A consulta retorna mais de %1 registros; "
                                           "restrinja a consulta")
                                .arg(maxRows));
        ++count;
        QVariantList values = st.row();
        // Sends booleans as 1 or 0, to match the Integer type that fieldDefs gives them.
        for (QVariant &v : values)
            if (v.typeId() == QMetaType::Bool)
                v = v.toBool() ? 1 : 0;
        row(std::move(values));
    }
    st.close();
}

} // namespace

ds::DataPacket selectPacket(fb::Attachment &db, fb::Transaction &tr, const QString &sql,
                            const ds::Params &params, int maxRows)
{
    // Collects every row in memory as one ds::DataPacket, while writeSelect encodes rows as they
    // arrive.
    ds::DataPacket packet;
    eachRow(
        db, tr, sql, params, maxRows,
        [&](QVector<ds::FieldDef> fields) { packet.fields = std::move(fields); },
        [&](QVariantList values) { packet.rows.push_back(ds::Record(values)); });
    return packet;
}

void writeSelect(RequestContext &ctx, const QString &sql, const ds::Params &params, int maxRows,
                 const QSet<QString> &required)
{
    // The writer can only be built once the fields are known, hence the optional. eachRow raises
    // before calling fields when the statement is not a select, and calls fields before any row,
    // so the writer exists wherever it is used.
    std::optional<wire::PacketWriter> writer;
    eachRow(
        ctx.db, ctx.tr, sql, params, maxRows,
        [&](QVector<ds::FieldDef> fields) {
            // Matching is exact, against the engine's column name, and can only raise a field to
            // required, never clear it.
            for (ds::FieldDef &f : fields)
                if (required.contains(f.name))
                    f.required = true;
            writer.emplace(fields);
        },
        [&](const QVariantList &values) { writer->addRow(values); });
    // The encoded packet becomes the request's result, which is why the providers' open returns an
    // empty value.
    ctx.encodedResult = writer->take();
}

ds::ApplyResult applyDelta(fb::Attachment &db, fb::Transaction &tr, const QString &table,
                           const ds::Delta &delta, int maxErrors)
{
    // Both catalogue lookups run in the caller's transaction. An unknown table, or one without a
    // primary key, is refused before any row is touched.
    const QSet<QString> columns = tableColumns(db, tr, table);
    if (columns.isEmpty())
        throw kv::Error(QStringLiteral("Tabela desconhecida: ") + table);
    if (primaryKey(db, tr, table).isEmpty())
        throw kv::Error(
            QStringLiteral("A tabela ") + table +
            QStringLiteral(" não tem chave primária; as alterações não podem ser gravadas"));

    // The delta's fields that are columns of the table; memos do not take part in the match.
    QVector<int> written;
    // Delta fields are matched to columns by upper-cased name. Fields the table lacks, such as
    // computed or aliased columns of the select, are left out of every statement.
    QVector<int> matched;
    for (int i = 0; i < delta.fields.size(); ++i) {
        if (!columns.contains(delta.fields[i].name.toUpper()))
            continue;
        written << i;
        if (delta.fields[i].type != ds::FieldType::Memo)
            matched << i;
    }

    // Builds the optimistic match on the row's original values. A null original becomes IS NULL,
    // since = NULL never matches. Any other value adds a ? and appends its value after the SET
    // values already in values, which keeps markers and values in the same order.
    const auto whereOriginal = [&](const ds::DeltaRow &row, QVariantList &values) {
        QStringList conds;
        for (int i : matched) {
            const QVariant &v = row.original.value(i);
            const QString col = quoted(delta.fields[i].name.toUpper());
            if (v.isNull()) {
                conds << col + QStringLiteral(" IS NULL");
            } else {
                conds << col + QStringLiteral(" = ?");
                values << v;
            }
        }
        return conds.join(QStringLiteral(" AND "));
    };

    ds::ApplyResult result;
    // Each delta row gets an outcome at its own index. Rows after a stop keep the outcome that
    // resize gave them.
    result.rows.resize(delta.rows.size());
    int failures = 0;
    bool stopped = false;
    for (int r = 0; r < delta.rows.size(); ++r) {
        const ds::DeltaRow &row = delta.rows[r];
        QString sql;
        QVariantList values;
        switch (row.kind) {
        case ds::ChangeKind::Insert: {
            QStringList cols, marks;
            // Every written field goes in, nulls included, and an insert counts as applied
            // whenever its statement does not raise.
            for (int i : written) {
                cols << quoted(delta.fields[i].name.toUpper());
                marks << QStringLiteral("?");
                values << row.current.value(i);
            }
            sql = QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") +
                  cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                  marks.join(QStringLiteral(", ")) + QLatin1Char(')');
            break;
        }
        case ds::ChangeKind::Modify: {
            QStringList sets;
            for (int i : written) {
                // A field is set only when its value or its nullness changed. Comparing isNull as
                // well keeps a change between null and a value that compares equal to it.
                if (row.current.value(i) == row.original.value(i) &&
                    row.current.value(i).isNull() == row.original.value(i).isNull())
                    continue;
                sets << quoted(delta.fields[i].name.toUpper()) + QStringLiteral(" = ?");
                values << row.current.value(i);
            }
            // A modified row with nothing changed is answered Applied without touching the table.
            if (sets.isEmpty()) {
                result.rows[r].status = ds::RowStatus::Applied;
                continue;
            }
            sql = QStringLiteral("UPDATE ") + quoted(table) + QStringLiteral(" SET ") +
                  sets.join(QStringLiteral(", "));
            const QString where = whereOriginal(row, values);
            if (!where.isEmpty())
                sql += QStringLiteral(" WHERE ") + where;
            break;
        }
        case ds::ChangeKind::Delete: {
            sql = QStringLiteral("DELETE FROM ") + quoted(table);
            const QString where = whereOriginal(row, values);
            if (!where.isEmpty())
                sql += QStringLiteral(" WHERE ") + where;
            break;
        }
        }
        ds::RowOutcome refused{ds::RowStatus::Failed, QString(), ds::Refusal::Other};
        try {
            fb::Statement st(db, tr, sql);
            st.execute(values);
            // For an update or delete, any count other than one means the original values no
            // longer matched exactly one row, so the row is reported RowChanged.
            if (row.kind == ds::ChangeKind::Insert || st.affectedRows() == 1) {
                result.rows[r].status = ds::RowStatus::Applied;
                continue;
            }
            refused.refusal = ds::Refusal::RowChanged;
        } catch (const fb::Error &e) {
            // A row another transaction changed while this one waited for it counts as changed
            // by somebody else, like one that no longer matches its original values.
            refused.refusal = e.isUpdateConflict() ? ds::Refusal::RowChanged
                              : e.isDuplicateKey() ? ds::Refusal::DuplicateKey
                                                   : ds::Refusal::Other;
            refused.message = e.message();
        } catch (const std::exception &e) {
            refused.message = kv::messageOf(e);
        }
        // RowChanged always carries the data layer's fixed message in place of the engine's text,
        // so both ways of detecting a change read the same to the client.
        if (refused.refusal == ds::Refusal::RowChanged)
            refused.message = QLatin1String(ds::kRowChangedMessage);
        result.rows[r] = refused;
        ++failures;
        // A negative maxErrors never stops the loop. Otherwise the first failure beyond maxErrors
        // stops it: with 0, the first failure stops it, and with 2, the third.
        if (maxErrors >= 0 && failures > maxErrors) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        // Too many refusals: nothing of this apply is kept.
        tr.rollback();
        // Rows the rollback undid are reported NotApplied. Failed rows keep their refusal, and
        // rows never reached keep their initial outcome.
        for (ds::RowOutcome &o : result.rows)
            if (o.status == ds::RowStatus::Applied)
                o.status = ds::RowStatus::NotApplied;
    }
    return result;
}

void registerProviders(ProviderRegistry &registry)
{
    const auto add = [&](const QString &cls, const QString &name,
                         std::shared_ptr<const Provider> p) {
        registry.add(cls, name, std::move(p));
    };
    // Every script provider shares one class name. Lookups ignore case, so the client may spell
    // the class and provider names in any case.
    add(kTDSCmdScript, QStringLiteral("dspGridUpdate"),
        std::make_shared<QueryProvider>(QStringLiteral(
            "SELECT U.IDUPD, U.IDSIS, S.SISNOME, U.UPDSTR, U.UPDDATA, U.UPDHORA, U.UPDLINHA, "
            "U.UPDAPELIDO, U.UPDAPELIDO AS UPDAPELIDO_1 FROM UPDCLIENT U "
            "JOIN CADSIS S ON S.IDSIS = U.IDSIS WHERE U.CLICOD = :CLICOD ORDER BY U.IDUPD")));
    add(kTDSCmdScript, QStringLiteral("DSPUPDClient"),
        std::make_shared<QueryProvider>(
            QStringLiteral("SELECT IDUPD, IDSIS, UPDLINHA, UPDDATA, UPDHORA, CLICOD, UPDSTR, "
                           "UPDAPELIDO, UPDPATH FROM UPDCLIENT WHERE IDUPD = :IDUPD"),
            QStringLiteral("UPDCLIENT")));
    add(kTDSCmdScript, QStringLiteral("dspUpdate"),
        std::make_shared<QueryProvider>(QStringLiteral(
            "SELECT IDSIS, CMDSEQ, CMDTEXT, CMDDATA, USUNOME, CMDHORA FROM CMDSCRIPT "
            "WHERE IDSIS = :IDSIS AND CMDSEQ > :ULTIMALINHA ORDER BY CMDSEQ")));
    add(kTDSCmdScript, QStringLiteral("dspUPDUltimaLinha"),
        std::make_shared<QueryProvider>(
            QStringLiteral("SELECT IDUPD, UPDLINHA FROM UPDCLIENT WHERE IDUPD = :idupd")));
    add(kTDSCmdScript, QStringLiteral("dspComboCadSis"),
        std::make_shared<QueryProvider>(
            QStringLiteral("SELECT IDSIS, SISNOME FROM CADSIS ORDER BY SISNOME")));
    add(kTDSCmdScript, QStringLiteral("dspCadSisDownload"),
        std::make_shared<QueryProvider>(QStringLiteral(
            "SELECT DOWLOCAL FROM CADSISDOWNLOAD WHERE IDSIS = :IDSIS ORDER BY IDDOW")));
    // The first line dated on or after DATA, minus one; with no such line, the last line (every
    // line is older than the date); no row for a system without lines.
    add(kTDSCmdScript, QStringLiteral("dspLinhaPorData"),
        std::make_shared<QueryProvider>(
            QStringLiteral(
                "SELECT CAST(COALESCE((SELECT MIN(L.CMDSEQ) FROM CMDSCRIPT L WHERE L.IDSIS = "
                ":IDSIS AND L.CMDDATA >= :DATA) - 1, MAX(CMDSEQ)) AS INTEGER) AS CMDSEQ "
                "FROM CMDSCRIPT WHERE IDSIS = :IDSIS HAVING COUNT(*) > 0"),
            QString(), QSet<QString>{QStringLiteral("CMDSEQ")}));
    // dspUserControl runs client statements read-write under its own account. dspComboCli runs
    // them under another account and read-only, so it answers open and refuses execute and apply.
    add(QStringLiteral("TDSUsuario"), QStringLiteral("dspUserControl"),
        std::make_shared<ClientStatementProvider>(ServerConfig::kUserControlUser, false));
    add(QStringLiteral("TDSQuilSetup"), QStringLiteral("dspComboCli"),
        std::make_shared<ClientStatementProvider>(ServerConfig::kComboCliUser, true));
}

} // namespace updateserver
