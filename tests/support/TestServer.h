#pragma once

#include "platform/firebird/Firebird.h"
#include "platform/wire/Client.h"
#include "updateserver/ServerConfig.h"
#include "updateserver/UpdateServer.h"

#include <QCborArray>
#include <QCborMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace support {

// An Update Server for one test, running in this process on a free loopback port, with its own
// embedded storage and config (UpdateServer.conf with an admin token) in a temporary folder.
// The storage starts as a fresh copy of a storage template (see storageTemplate()), so every
// server starts from a known state without paying for the database and its tables each time.
// The server runs on threads of its own, so the test may block on its thread while talking to
// it. Everything goes when the object goes.
class TestServer
{
public:
    // `minClientVersion` is what ValidaVersao accepts from. With `startNow` false, providers may
    // be registered on server().providers() before start(). `database` replaces the embedded
    // file, for a storage on the Firebird server ("localhost:/path"), created when missing; such
    // a database is left for the test to drop. The embedded storage starts with the server's own
    // tables and nothing in them. `settings` are further UpdateServer.conf lines
    // ("idleTimeout=1").
    explicit TestServer(int minClientVersion = updateserver::ServerConfig::kDefaultMinClientVersion,
                        bool startNow = true, const QString &database = QString(),
                        const QStringList &settings = {});
    // A started server whose embedded storage starts as a copy of the template file `storage`.
    explicit TestServer(const QString &storage,
                        int minClientVersion = updateserver::ServerConfig::kDefaultMinClientVersion);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    void start();
    void stop();

    quint16 port() const;
    const updateserver::ServerConfig &config() const { return m_server->config(); }
    updateserver::UpdateServer &server() { return *m_server; }
    QString folder() const { return m_dir.path(); }
    QString configPath() const { return config().filePath; }
    QString databasePath() const { return config().databaseString(); }

    // A direct attachment to the storage (UTF8). The embedded engine lets this process attach
    // beside the server's own attachments.
    fb::Attachment attachStorage() const;
    // Rows of a query on the storage, and a statement run on it, each in a transaction of its
    // own through an attachment of this process.
    QVector<QVariantList> queryStorage(const QString &sql, const QVariantList &params = {}) const;
    void executeOnStorage(const QString &sql, const QVariantList &params = {}) const;

    // An admin command through the server over TCP, with the token; raises the server's error.
    QCborMap admin(const QString &command, const QCborArray &args = {}) const;

    // Seeding through the admin commands.
    void addSystem(int idsis, const QString &name) const;
    void addCustomer(int clicod, const QString &name) const;
    // Returns the numbers the lines were given.
    QVector<int> appendScript(int idsis, const QStringList &texts,
                              const QString &author = QString()) const;
    int addRegistration(int clicod, int idsis, const QString &alias, const QString &connection,
                        const QString &path = QString()) const;

    // Writes Client.Conf into `folder` naming this server (HostName=127.0.0.1, its port).
    void writeClientConf(const QString &folder, int clicod) const;

    // Stops the server and copies its embedded storage to `file`.
    void saveStorage(const QString &file);

    // The access-control tables, made with the statements the client sends at its first start,
    // with user ADM (password 840917) no longer obliged to change the password. The server
    // grants its provider user on them at its next start, or at once through start().
    void createAccessTables() const;

    // Logs `client` in with the client's own login query; returns the session token of the
    // answer. Raises kv::Error when the server does not let the user in.
    static QString logIn(wire::Client &client, const QString &login = QStringLiteral("ADM"),
                         const QString &password = QStringLiteral("840917"));
    // A client connected to this server and logged in as ADM; the access-control tables are
    // made first when they are missing.
    std::unique_ptr<wire::Client> loggedInClient() const;

private:
    void prepare(int minClientVersion, const QString &database, const QString &storage,
                 const QStringList &settings);

    QTemporaryDir m_dir;
    std::unique_ptr<updateserver::UpdateServer> m_server;
};

// The korvane-update-server program run as a separate process, with its own config and embedded
// storage in a temporary folder and a free port. init() runs "init"; start() runs "serve" and
// waits until it answers; stop() ends it with SIGTERM.
class ServerProcess
{
public:
    ServerProcess();
    // Serves an existing config (and so its storage), for instance a TestServer's whose storage
    // is on the Firebird server; init() is then not needed.
    explicit ServerProcess(const QString &configPath);
    ~ServerProcess();

    static QString program();

    QString folder() const { return m_dir.path(); }
    QString configPath() const;
    quint16 port() const { return m_port; }
    // Process id of "serve" while it runs (0 otherwise).
    qint64 pid() const { return m_serve ? m_serve->processId() : 0; }

    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Runs the program to its end with `arguments` after "--config <configPath>".
    Result run(const QStringList &arguments, int timeoutMs = 60'000) const;

    Result init() const;
    // The access-control tables with ADM able to log in (see TestServer); only while the program
    // is not serving, since its embedded storage is then free.
    void createAccessTables() const;
    void start();
    // Returns the exit code of "serve" and what it printed.
    Result stop();
    // Kills "serve" at once (SIGKILL), as a crash would, and waits for it to end.
    void kill();
    // Suspends "serve" (SIGSTOP) as a hung process would be: its connections stay up and its
    // machine still accepts new ones, but nothing answers. resume() lets it go on (SIGCONT).
    void suspend();
    void resume();

private:
    QTemporaryDir m_dir;
    QString m_configPath; // empty: the config in m_dir
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_serve;
};

// The access-control tables in the storage of `config`, made with the statements the client
// sends at its first start, with user ADM (password 840917) no longer obliged to change it.
void createAccessTables(const updateserver::ServerConfig &config);

// A TCP port on the loopback interface that nothing listens on right now.
quint16 freePort();

// A storage template of this test process, by name: built the first time it is asked for, by
// `build` run on a TestServer whose storage starts from the template `base` (empty: the server's
// own tables only), and saved once `build` returns; later calls return the saved file. Test
// programs keep here what most of their cases start from (systems, customers, the access-control
// tables), so each case gets it as a file copy instead of building it again.
QString storageTemplate(const QString &name, const std::function<void(TestServer &)> &build,
                        const QString &base = QString());

} // namespace support
