/*
 * Reads the status pages' figures from the storage with SQL and turns the result rows into the
 * structures declared in StatusData.h. The private helpers feed the public loaders.
 * registrations() builds one statement for the registrations and their last runs, merges in the
 * per-system script ends that scriptEnds() fetches separately, and decodes run columns through
 * runFrom() and the shared kRunColumns list, so those column positions must stay in step.
 * Registration::pending() and state() derive the overview's verdict from the loaded fields, and
 * sortMostBehindFirst() orders rows by pending(). Every loader issues only SELECT statements
 * inside the caller's transaction.
 */
#include "updateserver/StatusData.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace updateserver::status {

namespace {

// Joins a stored date column and time column into one value. A null date gives an invalid
// QDateTime, which the structures treat as not set (a run not yet ended, an empty script). A null
// time with a valid date falls back to midnight.
QDateTime at(const QVariant &date, const QVariant &time)
{
    if (date.isNull())
        return {};
    return QDateTime(date.toDate(), time.isNull() ? QTime(0, 0) : time.toTime());
}

// Keeps SQL NULL apart from zero, which toInt() alone would merge. Used for a run's first and last
// line, either of which may be absent.
std::optional<int> optionalInt(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toInt();
}

// The first line of an error text: what fits in a table cell.
QString firstLine(const QString &text)
{
    // Cuts at whichever of CR or LF comes first, so "abc\r\ndef" gives "abc". A text without a
    // line break is returned whole, and an empty text stays empty.
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? text : text.left(end);
}

// Per-system script figures: the number of lines and the highest line number. Both stay 0 for a
// system with no script.
struct ScriptEnd
{
    int size = 0;
    int last = 0;
};

// The size and the last line of every system's script, in one statement.
QHash<int, ScriptEnd> scriptEnds(fb::Attachment &db, fb::Transaction &tr)
{
    // Keyed by system id. registrations() looks each system up with value(), which yields a zero
    // ScriptEnd for an id that is not in the hash.
    QHash<int, ScriptEnd> ends;
    // Both figures come from correlated subqueries per system. The highest CMDSEQ is read with
    // FIRST 1 over a descending order; it is NULL when the script is empty, which toInt() turns
    // into 0.
    const auto rows = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT S.IDSIS,"
                       " (SELECT COUNT(*) FROM CMDSCRIPT X WHERE X.IDSIS = S.IDSIS),"
                       " (SELECT FIRST 1 X.CMDSEQ FROM CMDSCRIPT X WHERE X.IDSIS = S.IDSIS"
                       "  ORDER BY X.IDSIS DESC, X.CMDSEQ DESC)"
                       " FROM CADSIS S"));
    for (const QVariantList &r : rows)
        ends.insert(r[0].toInt(), {r[1].toInt(), r[2].toInt()});
    return ends;
}

bool tableExists(fb::Attachment &db, fb::Transaction &tr, const QString &name)
{
    // Any returned row from the relations catalogue means the table exists. The caller passes the
    // name in upper case, as Firebird stores unquoted names.
    return !fb::selectAll(db, tr,
                          QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"),
                          {name})
                .isEmpty();
}

// Decodes nine consecutive columns starting at `first`: the eight of kRunColumns, then one error
// column that each caller places right after them. In registrations() the run starts at column 9,
// so the error is column 17; in loadRegistration() it starts at 0, so the error is column 8.
Run runFrom(const QVariantList &r, int first)
{
    Run run;
    run.id = r[first].toInt();
    run.user = r[first + 1].toInt();
    run.started = at(r[first + 2], r[first + 3]);
    run.ended = at(r[first + 4], r[first + 5]);
    run.firstLine = optionalInt(r[first + 6]);
    run.lastLine = optionalInt(r[first + 7]);
    run.error = r[first + 8].toString();
    return run;
}

// Shared by registrations() and loadRegistration() so that both read runs in the layout runFrom()
// expects. Adding a column here shifts the error index in both places.
const QString kRunColumns =
    QStringLiteral("L.IDLOG, L.USUCOD, L.LOGDATAINICIO, L.LOGHORAINICIO, L.LOGDATAFIM, "
                   "L.LOGHORAFIM, L.LOGPRIMEIRALINHA, L.LOGULTIMALINHA");

// The registrations' columns, and each one's last run; `where` narrows the registrations.
QVector<Registration> registrations(fb::Attachment &db, fb::Transaction &tr, const QString &where,
                                    const QVariantList &params)
{
    // The last run's error is cut in the statement: only its first line is shown, and reading
    // thousands of whole texts would cost more than the page.
    const QString sql =
        QStringLiteral(
            "SELECT R.IDUPD, R.CLICOD, R.CLINOME, R.UPDAPELIDO, R.IDSIS, R.SISNOME, R.UPDLINHA,"
            " R.UPDDATA, R.UPDHORA, %1, CAST(SUBSTRING(L.LOGERRO FROM 1 FOR 300) AS VARCHAR(300))"
            " FROM (SELECT U.IDUPD, U.CLICOD, C.CLINOME, U.UPDAPELIDO, U.IDSIS, S.SISNOME,"
            "  U.UPDLINHA, U.UPDDATA, U.UPDHORA,"
            "  (SELECT FIRST 1 X.IDLOG FROM CLIENTLOG X WHERE X.IDUPD = U.IDUPD"
            "   ORDER BY X.IDUPD DESC, X.IDLOG DESC) AS ULTIMOLOG"
            "  FROM UPDCLIENT U JOIN CADSIS S ON S.IDSIS = U.IDSIS"
            "  LEFT JOIN CADCLI C ON C.CLICOD = U.CLICOD %2) R"
            " LEFT JOIN CLIENTLOG L ON L.IDLOG = R.ULTIMOLOG")
            .arg(kRunColumns, where);
    // Fetched in a separate statement before the main one, then merged in memory by system id
    // instead of being computed for every registration row.
    const QHash<int, ScriptEnd> ends = scriptEnds(db, tr);
    QVector<Registration> out;
    // The `?` placeholders inside `where` are bound from `params`. An empty `where` with no params
    // reads every registration.
    fb::Statement st(db, tr, sql);
    st.open(params);
    while (st.fetch()) {
        const QVariantList r = st.row();
        Registration g;
        g.id = r[0].toInt();
        g.customerCode = r[1].toInt();
        g.customer = r[2].toString();
        g.alias = r[3].toString();
        g.systemId = r[4].toInt();
        g.system = r[5].toString();
        g.line = r[6].toInt();
        g.stamped = at(r[7], r[8]);
        const ScriptEnd end = ends.value(g.systemId);
        g.scriptSize = end.size;
        g.scriptLast = end.last;
        // The last run's id (column 9) is NULL only when the LEFT JOIN found no run. A
        // registration that was never run therefore keeps lastRun empty.
        if (!r[9].isNull()) {
            Run run = runFrom(r, 9);
            // The statement already cut the error to 300 characters; this keeps only its first
            // line.
            run.error = firstLine(run.error);
            g.lastRun = run;
        }
        out << g;
    }
    return out;
}

} // namespace

int Registration::pending() const
{
    // Script lines are numbered one after another, so the lines after `line` are counted by
    // their numbers.
    return std::clamp(scriptLast - line, 0, scriptSize);
}

// A registration with no run at all is judged by pending() alone.
State Registration::state() const
{
    if (lastRun && lastRun->inProgress())
        return State::Running;
    if (lastRun && lastRun->failed())
        return State::Failed;
    return pending() > 0 ? State::Behind : State::UpToDate;
}

QVector<SystemSummary> loadSystems(fb::Attachment &db, fb::Transaction &tr)
{
    // The inner query computes each system's line count and highest line number. The LEFT JOIN
    // then fetches that highest line's date and time, which are NULL for an empty script. A
    // registration counts as at the end when its line is at least the highest number, or at least
    // 0 for an empty script, which makes every registration of an empty script count.
    const auto rows = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT T.IDSIS, T.SISNOME, T.LINHAS, T.ULTIMA, L.CMDDATA, L.CMDHORA,"
                       " (SELECT COUNT(*) FROM UPDCLIENT U WHERE U.IDSIS = T.IDSIS),"
                       " (SELECT COUNT(*) FROM UPDCLIENT U WHERE U.IDSIS = T.IDSIS"
                       "  AND U.UPDLINHA >= COALESCE(T.ULTIMA, 0))"
                       " FROM (SELECT S.IDSIS, S.SISNOME,"
                       "  (SELECT COUNT(*) FROM CMDSCRIPT X WHERE X.IDSIS = S.IDSIS) AS LINHAS,"
                       "  (SELECT FIRST 1 X.CMDSEQ FROM CMDSCRIPT X WHERE X.IDSIS = S.IDSIS"
                       "   ORDER BY X.IDSIS DESC, X.CMDSEQ DESC) AS ULTIMA"
                       "  FROM CADSIS S) T"
                       " LEFT JOIN CMDSCRIPT L ON L.IDSIS = T.IDSIS AND L.CMDSEQ = T.ULTIMA"
                       " ORDER BY T.IDSIS"));
    QVector<SystemSummary> out;
    for (const QVariantList &r : rows) {
        SystemSummary s;
        s.id = r[0].toInt();
        s.name = r[1].toString();
        s.lines = r[2].toInt();
        s.lastLine = r[3].toInt();
        s.lastLineAt = at(r[4], r[5]);
        s.registrations = r[6].toInt();
        s.atEnd = r[7].toInt();
        out << s;
    }
    return out;
}

QVector<Registration> loadRegistrations(fb::Attachment &db, fb::Transaction &tr)
{
    // An empty narrowing clause with no parameters selects every registration.
    return registrations(db, tr, QString(), {});
}

std::optional<RegistrationDetail> loadRegistration(fb::Attachment &db, fb::Transaction &tr, int id)
{
    // Reuses the overview's statement, narrowed to one id, so the detail shows the same last run
    // and script end. An unknown id yields no row and therefore nullopt.
    QVector<Registration> found = registrations(db, tr, QStringLiteral("WHERE U.IDUPD = ?"), {id});
    if (found.isEmpty())
        return std::nullopt;
    RegistrationDetail d;
    d.registration = found.front();
    const Registration &g = d.registration;

    // Counted separately because the run list below stops at kMaxRuns. On an empty result,
    // value(0) gives an invalid variant, which becomes 0.
    d.runsTotal =
        fb::selectAll(db, tr, QStringLiteral("SELECT COUNT(*) FROM CLIENTLOG WHERE IDUPD = ?"),
                      {id})
            .value(0)
            .value(0)
            .toInt();
    // Newest first by run id, at most kMaxRuns, and with the whole error text instead of the
    // overview's first line.
    const auto runs = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT FIRST %1 %2, L.LOGERRO FROM CLIENTLOG L WHERE L.IDUPD = ?"
                       " ORDER BY L.IDUPD DESC, L.IDLOG DESC")
            .arg(RegistrationDetail::kMaxRuns)
            .arg(kRunColumns),
        {id});
    for (const QVariantList &r : runs)
        d.runs << runFrom(r, 0);

    // Skips are recorded for a customer's system; a skip's author is a user of the
    // access-control tables, which exist once the first client has started.
    const bool users = tableExists(db, tr, QStringLiteral("UCUSUARIO"));
    // When UCUSUARIO is absent, the name column is a typed NULL and no join is added, so the
    // column positions are the same either way.
    const auto skips = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT P.CMDSEQ, P.PULJUSTIFICATIVA, P.USUCOD, P.PULDATA, P.PULHORA, %1"
                       " FROM CMDPULO P %2 WHERE P.CLICOD = ? AND P.IDSIS = ?"
                       " ORDER BY P.CLICOD, P.IDSIS, P.CMDSEQ")
            .arg(users ? QStringLiteral("U.USUNOME") : QStringLiteral("CAST(NULL AS VARCHAR(50))"),
                 users ? QStringLiteral("LEFT JOIN UCUSUARIO U ON U.USUCOD = P.USUCOD")
                       : QString()),
        {g.customerCode, g.systemId});
    for (const QVariantList &r : skips) {
        Skip s;
        s.line = r[0].toInt();
        s.justification = r[1].toString();
        // A blank or NULL name falls back to the user's code alone, as in "usuário 7"; otherwise
        // the author reads "Name (7)". Every author takes the fallback when UCUSUARIO is absent.
        const QString name = r[5].toString().trimmed();
        s.author = name.isEmpty() ? QStringLiteral("usuário %1").arg(r[2].toInt())
                                  : QStringLiteral("%1 (%2)").arg(name).arg(r[2].toInt());
        s.at = at(r[3], r[4]);
        d.skips << s;
    }

    // Lists the script rows actually present after the registration's line, in ascending order and
    // at most kMaxPending. pending(), by contrast, counts by line numbers.
    const auto pending = fb::selectAll(
        db, tr,
        QStringLiteral("SELECT FIRST %1 CMDSEQ, CMDDATA, CMDHORA, USUNOME, CMDTEXT FROM CMDSCRIPT"
                       " WHERE IDSIS = ? AND CMDSEQ > ? ORDER BY IDSIS, CMDSEQ")
            .arg(RegistrationDetail::kMaxPending),
        {g.systemId, g.line});
    for (const QVariantList &r : pending)
        d.pending << PendingLine{r[0].toInt(), at(r[1], r[2]), r[3].toString(), r[4].toString()};
    return d;
}

QVector<DayRuns> loadRunsPerDay(fb::Attachment &db, fb::Transaction &tr, const QDate &today,
                                int days)
{
    // The window ends on today and spans `days` days: with days 30, first is 29 days before today.
    const QDate first = today.addDays(-(days - 1));
    QVector<DayRuns> out;
    // Every day gets a zero entry up front, so days without runs still appear, in order.
    for (int i = 0; i < days; ++i)
        out << DayRuns{first.addDays(i), 0, 0};
    // Only ended runs are counted. A run whose error text is NULL or empty counts as succeeded,
    // because the CASE falls to its ELSE branch when the length test is not true.
    const auto rows =
        fb::selectAll(db, tr,
                      QStringLiteral("SELECT LOGDATAINICIO,"
                                     " SUM(CASE WHEN OCTET_LENGTH(LOGERRO) > 0 THEN 0 ELSE 1 END),"
                                     " SUM(CASE WHEN OCTET_LENGTH(LOGERRO) > 0 THEN 1 ELSE 0 END)"
                                     " FROM CLIENTLOG WHERE LOGDATAINICIO BETWEEN ? AND ?"
                                     " AND LOGDATAFIM IS NOT NULL GROUP BY LOGDATAINICIO"),
                      {first, today});
    for (const QVariantList &r : rows) {
        // The row's position in the window; the bounds check drops any day outside it instead of
        // writing past the vector.
        const qint64 i = first.daysTo(r[0].toDate());
        if (i >= 0 && i < days) {
            out[i].succeeded = r[1].toInt();
            out[i].failed = r[2].toInt();
        }
    }
    return out;
}

RunTotals loadRunTotals(fb::Attachment &db, fb::Transaction &tr)
{
    // Totals over every ended run, split the same way as in loadRunsPerDay(). With no rows the
    // sums are NULL, and value() on absent entries also gives 0.
    const QVariantList r =
        fb::selectAll(db, tr,
                      QStringLiteral("SELECT"
                                     " SUM(CASE WHEN OCTET_LENGTH(LOGERRO) > 0 THEN 0 ELSE 1 END),"
                                     " SUM(CASE WHEN OCTET_LENGTH(LOGERRO) > 0 THEN 1 ELSE 0 END)"
                                     " FROM CLIENTLOG WHERE LOGDATAFIM IS NOT NULL"))
            .value(0);
    return {r.value(0).toLongLong(), r.value(1).toLongLong()};
}

void sortMostBehindFirst(QVector<Registration> &rows)
{
    // The final tie-break on id makes the order total. Customers compare by locale, while aliases
    // compare by plain string order. pending() is recomputed on every comparison.
    std::stable_sort(rows.begin(), rows.end(), [](const Registration &a, const Registration &b) {
        if (a.pending() != b.pending())
            return a.pending() > b.pending();
        const int byCustomer = QString::localeAwareCompare(a.customer, b.customer);
        if (byCustomer != 0)
            return byCustomer < 0;
        if (a.alias != b.alias)
            return a.alias < b.alias;
        return a.id < b.id;
    });
}

} // namespace updateserver::status
