/*
 * Provides an in-memory data provider for tests, holding field definitions and rows. Each call
 * records the last provider name and params, and open and apply also record the command, so tests
 * can inspect them. open returns the rows that pass an optional where predicate, or throws when
 * openError is set. execute only logs the command. apply replays a delta against the stored rows,
 * with per-key refusals and rollback once a maxErrors limit is exceeded.
 */
#include "TableProvider.h"

#include "platform/core/Error.h"

TableProvider::TableProvider(QVector<ds::FieldDef> f, QVector<QVariantList> r)
    : fields(std::move(f))
    , rows(std::move(r))
{
}

// Linear scan that treats the first column as the key; returns an empty list when no row matches.
QVariantList TableProvider::rowWithKey(int key) const
{
    for (const QVariantList &row : rows)
        if (row.at(0).toInt() == key)
            return row;
    return {};
}

ds::DataPacket TableProvider::open(const QString &providerName, const ds::Params &params,
                                   const QString &commandText)
{
    // Recording happens before the error check, so a failing open still counts and leaves its
    // arguments visible.
    ++opens;
    lastProviderName = providerName;
    lastParams = params;
    lastCommand = commandText;
    if (!openError.isEmpty())
        throw kv::Error(openError);
    ds::DataPacket packet;
    packet.fields = fields;
    for (const QVariantList &row : rows)
        if (!where || where(row, params))
            packet.rows.push_back(row);
    return packet;
}

void TableProvider::execute(const QString &providerName, const ds::Params &params,
                            const QString &commandText)
{
    lastProviderName = providerName;
    lastParams = params;
    executed << commandText;
}

ds::ApplyResult TableProvider::apply(const QString &providerName, const ds::Params &params,
                                     const QString &commandText, const ds::Delta &delta,
                                     int maxErrors)
{
    lastProviderName = providerName;
    lastParams = params;
    lastCommand = commandText;
    deltas << delta;

    // Snapshot kept so that exceeding maxErrors can undo every change already made in this call.
    const QVector<QVariantList> before = rows;
    ds::ApplyResult result;
    result.rows.resize(delta.rows.size());
    int refused = 0;
    for (qsizetype k = 0; k < delta.rows.size(); ++k) {
        const ds::DeltaRow &d = delta.rows[k];
        // Inserts are identified by their new values; modifies and deletes by the original row.
        // The key is column 0.
        const QVariantList &keyed = d.kind == ds::ChangeKind::Insert ? d.current : d.original;
        // A message in refusals for this key fails the row with kind Other and leaves rows
        // untouched.
        QString refusal = refusals.value(keyed.at(0).toInt());
        ds::Refusal kind = ds::Refusal::Other;
        if (refusal.isEmpty()) {
            // indexOf compares whole rows, so an original that differs in any column from the
            // stored row is reported as RowChanged.
            const qsizetype at = rows.indexOf(keyed);
            switch (d.kind) {
            case ds::ChangeKind::Insert:
                if (!rowWithKey(keyed.at(0).toInt()).isEmpty()) {
                    refusal = QStringLiteral("violation of PRIMARY KEY constraint");
                    kind = ds::Refusal::DuplicateKey;
                } else
                    rows.push_back(d.current);
                break;
            case ds::ChangeKind::Modify:
                if (at < 0) {
                    refusal = QLatin1String(ds::kRowChangedMessage);
                    kind = ds::Refusal::RowChanged;
                } else
                    rows[at] = d.current;
                break;
            case ds::ChangeKind::Delete:
                if (at < 0) {
                    refusal = QLatin1String(ds::kRowChangedMessage);
                    kind = ds::Refusal::RowChanged;
                } else
                    rows.remove(at);
                break;
            }
        }
        if (refusal.isEmpty()) {
            result.rows[k].status = ds::RowStatus::Applied;
            continue;
        }
        result.rows[k] = {ds::RowStatus::Failed, refusal, kind};
        // A negative maxErrors means no limit. With maxErrors 0 the first refusal rolls back; with
        // 1 the second one does.
        if (maxErrors >= 0 && ++refused > maxErrors) {
            rows = before; // too many refusals: nothing is written
            // Rows that had succeeded are marked NotApplied because the rollback has undone them.
            for (ds::RowOutcome &o : result.rows)
                if (o.status == ds::RowStatus::Applied)
                    o.status = ds::RowStatus::NotApplied;
            break;
        }
    }
    return result;
}
