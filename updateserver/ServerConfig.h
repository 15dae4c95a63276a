#pragma once

#include "platform/core/Error.h"
#include "platform/firebird/Firebird.h"

#include <QHostAddress>
#include <QString>

#include <optional>

namespace updateserver {

// The settings of one Update Server, read from UpdateServer.conf: lines "name=value" (names
// without regard to case, blanks around both trimmed), "#" starting a comment line.
//
//   port=211                 TCP port the server listens on
//   database=UpdateServer.fdb  storage: a file path (embedded; relative to the config's folder)
//                            or "host:path" on a Firebird server
//   user=sysdba / password=plumtrees   credentials for the storage
//   minClientVersion=3       lowest client version ValidaVersao accepts
//   adminToken=...           secret the vendor's admin commands must present
//   statusPort=8211          port of the read-only status pages (HTTP); absent: no status pages
//   statusListen=127.0.0.1   address the status pages listen on (loopback unless told otherwise)
//   statusToken=...          secret a browser or monitoring program must present to read them
//   listen=0.0.0.0           address to listen on (any address by default)
//   adminFromNetwork=no      admin commands only from this machine (loopback) unless "yes"
//   userControlPassword=, comboCliPassword=   passwords of the Firebird users the client
//                            statements run as, on a Firebird server storage ("init" makes them)
//   idleTimeout=600          seconds a connection may stay silent before it is closed
//   readTimeout=30           seconds to receive the rest of a frame once it has started
//   maxConnectionsPerAddress=16   connections one client address may hold at once
//   maxConnections=4096      connections open at once (lowered to what the descriptor limit
//                            allows)
//   workers=16               threads that run requests; also the most attachments per account
//   requestTimeLimit=600     seconds one request may run before its statement is cancelled
//   maxResultRows=1000000    rows one query may return
struct ServerConfig
{
    static constexpr quint16 kDefaultPort = 211;
    static constexpr int kDefaultMinClientVersion = 3;

    QString filePath; // the file these settings belong to (it may not exist yet)
    quint16 port = kDefaultPort;
    QString database = QStringLiteral("UpdateServer.fdb");
    QString user = QStringLiteral("sysdba");
    QString password = QStringLiteral("plumtrees");
    int minClientVersion = kDefaultMinClientVersion;
    QString adminToken;
    std::optional<quint16> statusPort; // 0: any free port (tests)
    QHostAddress statusListen = QHostAddress(QHostAddress::LocalHost);
    QString statusToken;
    QString listen;                 // empty: any address
    bool adminFromNetwork = false;  // admin commands accepted from other machines
    QString userControlPassword;    // Firebird server storage only
    QString comboCliPassword;
    int idleTimeoutSeconds = 600;
    int readTimeoutSeconds = 30;
    int maxConnectionsPerAddress = 16;
    int maxConnections = 4096;
    int workers = 16;
    int requestTimeLimitSeconds = 600;
    int maxResultRows = 1'000'000;

    // The Firebird users the client-statement providers attach as: they hold only the grants
    // their provider needs, so the engine itself limits what a client statement can reach.
    static const QString kUserControlUser; // dspUserControl: the access-control tables
    static const QString kComboCliUser;    // dspComboCli: reading CADCLI

    // UpdateServer.conf beside the program; for a server installed by its package, the one in
    // the system's configuration folder (/etc/korvane-update).
    static QString defaultFilePath();

    // Reads `path`. A missing file gives the defaults (with no admin token); a malformed one
    // raises kv::Error naming the file, the line and what is wrong.
    static ServerConfig load(const QString &path);

    // Creates `path` with the defaults and a new admin token, or adds a token to an existing file
    // that has none, keeping its other lines. Returns the settings now in the file; `created`
    // tells whether the file was new.
    static ServerConfig init(const QString &path, bool *created = nullptr);

    // The storage's database string: a relative file path is taken from the config's folder;
    // a "host:path" string is used as written.
    QString databaseString() const;
    bool storageIsRemote() const;
    // Attachment settings for the storage (UTF8), as its owner.
    fb::ConnectionSettings connectionSettings() const;
    // The same storage attached as one of the provider users.
    fb::ConnectionSettings providerSettings(const QString &providerUser) const;
    // Folder of the config file.
    QString folder() const;
};

// The folders of a server installed by its package: configuration in /etc/korvane-update, data
// (the embedded database) in /var/lib/korvane-update. Known only when the program runs from the
// folder it was installed into; a program run from a build tree has none.
struct InstalledLayout
{
    QString configFolder;
    QString dataFolder;
};
std::optional<InstalledLayout> installedLayout();

// A new random admin token (32 hexadecimal digits).
QString newAdminToken();

} // namespace updateserver
