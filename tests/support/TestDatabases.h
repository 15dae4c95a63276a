#pragma once

#include "platform/firebird/Firebird.h"

#include <QString>
#include <QTemporaryDir>
#include <QTest>

namespace support {

// Embedded test databases live in a temporary folder of the test process, removed at exit.
QString embeddedPath(const QString &name);
// Creates an empty embedded database (dialect 3) and returns its path.
QString createEmbeddedDatabase(const QString &name, const QString &defaultCharset = {});

// The Firebird server on 127.0.0.1:3050 that test.sh starts, with the fixed credentials.
bool serverAvailable();
// Folder the server writes its test databases into: $KV_FB_SERVER_DIR (scripts/fbserver.sh sets
// it), otherwise /tmp/korvane-fb-data, made open to every user (as /tmp is) when missing so that
// a server already running as another user can write there.
QString serverDataDir();
// A fresh "localhost:/folder/name-N.fdb" connection string on the server (not yet created).
QString serverDatabaseString(const QString &name);
// Creates a fresh database (dialect 3) on the server and returns its connection string; the test
// drops it. Raises with what to check when the server cannot create it.
QString createServerDatabase(const QString &name, const QString &defaultCharset = {});
// Drops each of the databases named by `connections`, on the server or embedded; one that is
// gone already or cannot be dropped is left as it is.
void dropDatabases(const QStringList &connections);

} // namespace support

// Tests that need the Firebird server: skip without it, but fail loudly under CI.
#define KV_REQUIRE_FIREBIRD_SERVER()                                                               \
    do {                                                                                           \
        if (!support::serverAvailable()) {                                                         \
            if (!qEnvironmentVariableIsEmpty("CI"))                                                \
                QFAIL("Firebird server on 127.0.0.1:3050 does not answer (test.sh starts it)");    \
            QSKIP("Firebird server on 127.0.0.1:3050 does not answer; run through test.sh");       \
        }                                                                                          \
    } while (0)
