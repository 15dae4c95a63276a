#pragma once

#include "platform/firebird/Firebird.h"
#include "updateserver/ServerConfig.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace updateserver {

// What the Update Server knows of the client's access-control tables: their names, the exact
// statements the client sends to create and seed them at its first start, the login query, and
// the Firebird users and grants that limit what client statements can reach.

// The eight access-control tables, upper case.
const QStringList &accessControlTables();

// How many of the eight exist in the storage.
int existingAccessTables(fb::Attachment &db, fb::Transaction &tr);

// The statements the client sends to create and seed the access-control tables, in order; the
// seed of user ADM takes its enciphered password as the parameter USUSENHA.
QStringList accessControlCreationStatements();

// The statements the client sends while it creates the access-control tables.
enum class FirstStartStatement {
    None,     // not one of them
    Creation, // a table, a constraint or a seed row, or "COMMIT;"
    Counter   // raising the user and profile counters of an older CONTROLE table
};
FirstStartStatement firstStartStatement(const QString &sql);

// "SELECT 'EXISTE' AS EXISTE FROM <table> WHERE 1=2" for one of the eight tables.
bool isTableProbe(const QString &sql);

// The login query of the client, exactly, with its two parameters USUSENHA and USULOGIN.
bool isLoginQuery(const QString &sql);

// With `createUsers`, creates (or sets the password of) the provider users on a Firebird server
// storage, with the configured passwords. Then grants each its provider's reach: SELECT, INSERT, UPDATE, DELETE on every existing
// access-control table for dspUserControl's user, SELECT on CADCLI for dspComboCli's. Granting
// again what is already granted changes nothing, so this runs at every start and after the
// client creates its tables.
void applyProviderGrants(fb::Attachment &owner, const ServerConfig &config, bool createUsers);

// The statements a user who must change the password may send on the connection where it logged
// in, with `usucod` its own code: reading its own row, profiles and individual permissions, the
// names of profiles and functions, whether a login is taken, and rewriting what the password
// change saves. Whitespace is not significant.
bool allowedWhileChangingPassword(const QString &sql, int usucod);

// The statement text with every run of blanks made one space and both ends trimmed.
QString normalizedSql(const QString &sql);

} // namespace updateserver
