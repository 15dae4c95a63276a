#pragma once

#include "platform/dataset/Provider.h"
#include "platform/firebird/Firebird.h"
#include "updateserver/ProviderRegistry.h"
#include "updateserver/RequestContext.h"

#include <QSet>
#include <QStringList>

namespace updateserver {

// Registers every provider the Update Server offers: the fixed providers of TDSCmdScript and the
// client-statement providers of TDSUsuario and TDSQuilSetup.
void registerProviders(ProviderRegistry &registry);

// A statement with ":NAME" parameters turned into positional "?" ones, with the name of each
// position (a name may appear more than once). Quoted text and comments are left alone.
struct PositionalSql
{
    QString text;
    QStringList names;
};
PositionalSql positionalParams(const QString &sql);

// The values of `names`, in order, from the request's named parameters (matched without regard
// to case); a missing one is an error naming it.
QVariantList bindParams(const QStringList &names, const ds::Params &params);

// Field definitions from Firebird's column metadata: NOT NULL is required; CHAR and VARCHAR keep
// their size in characters; scaled integers are decimals; text blobs are memos.
QVector<ds::FieldDef> fieldDefs(const QVector<fb::Column> &columns);

// Runs a select and returns its packet; refuses any other kind of statement, and a result of
// more than `maxRows` rows (0: no bound) while it is being fetched.
ds::DataPacket selectPacket(fb::Attachment &db, fb::Transaction &tr, const QString &sql,
                            const ds::Params &params, int maxRows = 0);

// Runs a select as selectPacket does, writing its packet into `ctx.encodedResult` row by row as
// the rows are fetched, so that the whole result never exists as rows or as a tree. Fields named
// in `required` are marked required.
void writeSelect(RequestContext &ctx, const QString &sql, const ds::Params &params, int maxRows,
                 const QSet<QString> &required = {});

// Writes a delta back to `table`: inserts, and updates and deletes that match the row on its
// original values, so a row changed by somebody else since it was read is refused. `maxErrors`
// -1 writes all it can; n >= 0 stops once more than n rows are refused and writes nothing (the
// transaction is rolled back).
ds::ApplyResult applyDelta(fb::Attachment &db, fb::Transaction &tr, const QString &table,
                           const ds::Delta &delta, int maxErrors);

} // namespace updateserver
