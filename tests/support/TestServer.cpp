/*
 * Provides Update Servers for tests in two forms: TestServer runs one inside this process, and
 * ServerProcess runs the server program as a child. A TestServer writes UpdateServer.conf into a
 * private temporary folder, copies in a storage template or names a Firebird-server database,
 * builds the server and usually starts it; seeding then goes through admin requests over TCP or
 * through SQL run directly on the storage. storageTemplate() caches built storages by name, so
 * later tests only copy a file. ServerProcess runs one-shot commands, or keeps "serve" running
 * after polling its port until it answers.
 */
#include "support/TestServer.h"

#include "platform/wire/Client.h"
#include "support/TestDatabases.h"
#include "access/Criptograph.h"
#include "platform/dataset/Provider.h"
#include "platform/wire/DataCodec.h"
#include "updateserver/AccessControl.h"
#include "updateserver/Schema.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace support {

using updateserver::ServerConfig;

// Port 0 lets the system choose. The probe closes on return, so the port is free only at that
// moment.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw kv::Error(QStringLiteral("Nenhuma porta livre: ") + probe.errorString());
    return probe.serverPort();
}

namespace {

void copyFile(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite, so any old target is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw kv::Error(QStringLiteral("Não foi possível copiar %1 para %2").arg(from, to));
    // A copy keeps the source's permissions; the storage must stay writable.
    QFile::setPermissions(to, QFile::permissions(to) | QFile::WriteOwner | QFile::ReadOwner);
}

// The storage every server of this process starts from unless told otherwise: the database with
// the server's own tables, created once. Its commits are not forced to disk (nor those of every
// copy): a test storage need not survive a machine crash, and waiting for the disk at each of
// the many commits of a test run is most of its time.
QString plainStorage()
{
    // If creation throws, the static is not set and the next call builds again.
    static const QString file = [] {
        ServerConfig config;
        config.database = embeddedPath(QStringLiteral("storage-template"));
        fb::ConnectionSettings cs = config.connectionSettings();
        cs.forcedWrites = false;
        fb::Attachment db = fb::Attachment::create(cs);
        updateserver::ensureSchema(db);
        db.detach();
        return config.database;
    }();
    return file;
}

} // namespace

TestServer::TestServer(int minClientVersion, bool startNow, const QString &database,
                       const QStringList &settings)
    : m_dir(QDir::tempPath() + QStringLiteral("/kvserver-XXXXXX"))
{
    prepare(minClientVersion, database, QString(), settings);
    if (startNow)
        start();
}

TestServer::TestServer(const QString &storage, int minClientVersion)
    : m_dir(QDir::tempPath() + QStringLiteral("/kvserver-XXXXXX"))
{
    prepare(minClientVersion, QString(), storage, {});
    start();
}

void TestServer::prepare(int minClientVersion, const QString &database, const QString &storage,
                         const QStringList &settings)
{
    // QTemporaryDir reports a failed creation only through isValid(), so this is checked before
    // anything is written into it.
    if (!m_dir.isValid())
        throw kv::Error(QStringLiteral("Não foi possível criar a pasta temporária do servidor"));
    ServerConfig config;
    config.filePath = QDir(m_dir.path()).filePath(QStringLiteral("UpdateServer.conf"));
    config.port = 0; // any free port
    config.minClientVersion = minClientVersion;
    config.adminToken = updateserver::newAdminToken();
    // A given database is used as named, with nothing copied; otherwise the template is copied to
    // the storage path the config derives.
    if (!database.isEmpty())
        config.database = database;
    else
        copyFile(storage.isEmpty() ? plainStorage() : storage, config.databaseString());
    QFile f(config.filePath);
    if (!f.open(QIODevice::WriteOnly))
        throw kv::Error(QStringLiteral("Não foi possível gravar ") + config.filePath);
    f.write(QStringLiteral("database=%1\nminClientVersion=%2\nadminToken=%3\n")
                .arg(config.database)
                .arg(minClientVersion)
                .arg(config.adminToken)
                .toUtf8());
    if (config.storageIsRemote()) {
        // The provider users live in the Firebird server's security database, shared by every
        // test storage there: one password for all of them.
        config.userControlPassword = QStringLiteral("kvtest-uc");
        config.comboCliPassword = QStringLiteral("kvtest-cc");
        f.write(QStringLiteral("userControlPassword=%1\ncomboCliPassword=%2\n")
                    .arg(config.userControlPassword, config.comboCliPassword)
                    .toUtf8());
    }
    for (const QString &line : settings)
        f.write(line.toUtf8() + '\n');
    f.close();
    // Extra lines take effect only by reloading the file, since the in-memory config never saw
    // them. The port is then reset to 0, so a free one is still chosen even if a line named a
    // port.
    if (!settings.isEmpty()) {
        config = ServerConfig::load(config.filePath);
        config.port = 0;
    }
    m_server = std::make_unique<updateserver::UpdateServer>(config);
}

TestServer::~TestServer()
{
    m_server->stop();
}

void TestServer::start()
{
    m_server->start(QHostAddress::LocalHost);
    // The config file names the port actually used, for programs that read it (the CLI).
    QFile f(configPath());
    if (f.open(QIODevice::Append))
        f.write(QStringLiteral("port=%1\n").arg(port()).toUtf8());
}

void TestServer::stop()
{
    m_server->stop();
}

quint16 TestServer::port() const
{
    return m_server->port();
}

fb::Attachment TestServer::attachStorage() const
{
    return updateserver::attachStorage(config());
}

QVector<QVariantList> TestServer::queryStorage(const QString &sql, const QVariantList &params) const
{
    fb::Attachment db = attachStorage();
    fb::Transaction tr = db.startTransaction(true);
    return fb::selectAll(db, tr, sql, params);
}

void TestServer::executeOnStorage(const QString &sql, const QVariantList &params) const
{
    fb::Attachment db = attachStorage();
    fb::Transaction tr = db.startTransaction();
    fb::Statement(db, tr, sql).execute(params);
    tr.commit();
}

QCborMap TestServer::admin(const QString &command, const QCborArray &args) const
{
    // Each command opens its own client connection to this server's port and sends the token from
    // the config.
    wire::Client client;
    client.connectToServer(QStringLiteral("127.0.0.1"), port());
    return client.request(wire::AdminRequest{config().adminToken, command, args}).toMap();
}

void TestServer::addSystem(int idsis, const QString &name) const
{
    admin(QStringLiteral("system.add"), {idsis, name});
}

void TestServer::addCustomer(int clicod, const QString &name) const
{
    admin(QStringLiteral("customer.add"), {clicod, name, QCborValue(), QCborValue()});
}

QVector<int> TestServer::appendScript(int idsis, const QStringList &texts,
                                      const QString &author) const
{
    QCborArray lines;
    for (const QString &t : texts)
        lines.append(t);
    const QCborMap r =
        admin(QStringLiteral("script.append"),
              {idsis, lines, author.isNull() ? QCborValue(QCborValue::Null) : QCborValue(author)});
    QVector<int> numbers;
    // A reply without "numbers" gives an empty array, and so an empty vector.
    for (const QCborValue &n : r.value(QStringLiteral("numbers")).toArray())
        numbers << static_cast<int>(n.toInteger());
    return numbers;
}

int TestServer::addRegistration(int clicod, int idsis, const QString &alias,
                                const QString &connection, const QString &path) const
{
    const QCborMap r = admin(QStringLiteral("registration.add"),
                             {clicod, idsis, alias, connection,
                              path.isNull() ? QCborValue(QCborValue::Null) : QCborValue(path)});
    return static_cast<int>(r.value(QStringLiteral("IDUPD")).toInteger());
}

void TestServer::writeClientConf(const QString &folder, int clicod) const
{
    QFile f(QDir(folder).filePath(QStringLiteral("Client.Conf")));
    if (!f.open(QIODevice::WriteOnly))
        throw kv::Error(QStringLiteral("Não foi possível gravar Client.Conf em ") + folder);
    f.write(QStringLiteral("Clicod=%1\nHostName=127.0.0.1\nport=%2\n")
                .arg(clicod)
                .arg(port())
                .toUtf8());
}

void TestServer::saveStorage(const QString &file)
{
    // A remote storage is a database on the Firebird server, not a file this process can copy.
    if (config().storageIsRemote())
        throw kv::Error(QStringLiteral("Só o armazenamento embutido pode ser copiado"));
    // Stopping ends every connection, so no attachment of this process holds the file any more.
    m_server->stop();
    copyFile(databasePath(), file);
}

QString storageTemplate(const QString &name, const std::function<void(TestServer &)> &build,
                        const QString &base)
{
    // The cache is keyed by name alone: a second call with the same name returns the first file,
    // whatever build or base it passes.
    static QHash<QString, QString> built;
    const auto found = built.constFind(name);
    if (found != built.constEnd())
        return *found;
    const QString file = embeddedPath(QStringLiteral("template-") + name);
    {
        TestServer server(base);
        build(server);
        server.saveStorage(file);
    }
    built.insert(name, file);
    return file;
}

void createAccessTables(const updateserver::ServerConfig &config)
{
    fb::Attachment db = updateserver::attachStorage(config);
    {
        fb::Transaction tr = db.startTransaction(true);
        // Any access table already present counts as done, so repeated calls, such as from
        // loggedInClient(), change nothing.
        if (updateserver::existingAccessTables(db, tr) > 0)
            return;
    }
    // Stored in the same encrypted form that logIn() sends, so the login query can match it.
    const QString adm = TCriptograph::Encrypt(QStringLiteral("840917"), 2958);
    for (const QString &sql : updateserver::accessControlCreationStatements()) {
        // Each statement gets its own transaction and is committed at once, so later statements
        // see the tables that earlier ones made.
        fb::Transaction tr = db.startTransaction();
        // The named password marker becomes a positional one, and the encrypted value is passed as
        // its parameter.
        if (sql.contains(QLatin1String(":USUSENHA"))) {
            QString text = sql;
            fb::Statement(db, tr, text.replace(QLatin1String(":USUSENHA"), QLatin1String("?")))
                .execute({adm});
        } else if (sql != QLatin1String("COMMIT;")) {
            db.execute(tr, sql);
        }
        if (tr.isActive())
            tr.commit();
    }
    {
        fb::Transaction tr = db.startTransaction();
        db.execute(tr, QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'N' "
                                      "WHERE USUCOD = 1"));
        tr.commit();
    }
    updateserver::applyProviderGrants(db, config, false);
}

void TestServer::createAccessTables() const
{
    support::createAccessTables(config());
}

QString TestServer::logIn(wire::Client &client, const QString &login, const QString &password)
{
    // The password is encrypted the same way createAccessTables() stored it, so ADM with its
    // default password matches a row.
    ds::Params params{{QStringLiteral("USUSENHA"), ds::FieldType::Text,
                       TCriptograph::Encrypt(password, 2958)},
                      {QStringLiteral("USULOGIN"), ds::FieldType::Text, login}};
    const QCborValue packet = client.request(wire::OpenRequest{
        QStringLiteral("TDSUsuario"), QStringLiteral("dspUserControl"),
        wire::encodeParams(params),
        QStringLiteral(
            "SELECT USUCOD FROM UCUSUARIO WHERE USUSENHA = :USUSENHA and USULOGIN = :USULOGIN")});
    // Exactly one row means the login and password matched; zero rows or several rows are refused.
    if (wire::decodePacket(packet).rows.size() != 1)
        throw kv::Error(QStringLiteral("Login de %1 recusado pelo servidor").arg(login));
    return client.sessionToken();
}

std::unique_ptr<wire::Client> TestServer::loggedInClient() const
{
    // Makes the tables first, which does nothing when any already exist, so ADM can log in on a
    // fresh storage.
    createAccessTables();
    auto client = std::make_unique<wire::Client>();
    client->connectToServer(QStringLiteral("127.0.0.1"), port());
    logIn(*client);
    return client;
}

// ---------------------------------------------------------------------------------------------

ServerProcess::ServerProcess()
    : m_dir(QDir::tempPath() + QStringLiteral("/kvserverproc-XXXXXX"))
    , m_port(freePort())
{
}

// Delegates so the temporary folder and free port are still set up; only the config path changes.
ServerProcess::ServerProcess(const QString &configPath)
    : ServerProcess()
{
    m_configPath = configPath;
}

ServerProcess::~ServerProcess()
{
    // Only a child still running is killed, and the wait is bounded at ten seconds.
    if (m_serve && m_serve->state() != QProcess::NotRunning) {
        m_serve->kill();
        m_serve->waitForFinished(10'000);
    }
}

QString ServerProcess::program()
{
    return QStringLiteral(KV_UPDATE_SERVER_PROGRAM);
}

QString ServerProcess::configPath() const
{
    if (!m_configPath.isEmpty())
        return m_configPath;
    return QDir(m_dir.path()).filePath(QStringLiteral("UpdateServer.conf"));
}

ServerProcess::Result ServerProcess::run(const QStringList &arguments, int timeoutMs) const
{
    QProcess p;
    p.start(program(), QStringList{QStringLiteral("--config"), configPath()} + arguments);
    Result r;
    // On timeout the child is killed and its output is still collected. The error text then starts
    // with the timeout note, followed by whatever the child wrote to stderr.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(não terminou em %1 ms) ").arg(timeoutMs);
    }
    // A crash or a kill reports -1 instead of an exit code, so a timed-out run gives -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

void ServerProcess::createAccessTables() const
{
    support::createAccessTables(ServerConfig::load(configPath()));
}

ServerProcess::Result ServerProcess::init() const
{
    return run({QStringLiteral("init")});
}

namespace {

// Runs in the child between fork and exec: closes the database files this process has open. The
// embedded engine locks a database file for its process with a lock the child would share
// through the inherited descriptor, so that this process could not open the file again once it
// closed it.
void closeDatabaseFiles()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    // The standard streams 0 to 2 and the handle of this listing itself are skipped, so the
    // directory is not closed while it is being read.
    const int own = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == own)
            continue;
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink writes no terminator, so one byte is kept free for the one set below. A target
        // shorter than four characters cannot end in ".fdb".
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n < 4)
            continue;
        target[n] = '\0';
        // For example, "/tmp/x/storage-1a2b.fdb" is closed, while a log file is left open.
        if (std::strcmp(target + n - 4, ".fdb") == 0)
            ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

void ServerProcess::start()
{
    m_serve = std::make_unique<QProcess>();
    // The modifier runs in the child after fork, so only the child's copies of the descriptors
    // close; this process keeps its database files open.
    m_serve->setChildProcessModifier(closeDatabaseFiles);
    m_serve->start(program(), {QStringLiteral("--config"), configPath(), QStringLiteral("--port"),
                               QString::number(m_port), QStringLiteral("serve")});
    if (!m_serve->waitForStarted(10'000))
        throw kv::Error(QStringLiteral("korvane-update-server não iniciou: ") +
                        m_serve->errorString());
    // The program may start well before it listens, so connecting is retried every 50 ms for up to
    // 30 s. A child that has exited ends the loop early, and both failures throw with its stderr.
    QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        wire::Client probe;
        probe.setTimeouts(1000, 5000);
        try {
            // A successful connect is taken as ready. A refused one raises TransportError, and the
            // loop tries again.
            probe.connectToServer(QStringLiteral("127.0.0.1"), m_port);
            return;
        } catch (const wire::TransportError &) {
        }
        if (m_serve->state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    throw kv::Error(QStringLiteral("korvane-update-server não atendeu na porta %1: %2")
                        .arg(m_port)
                        .arg(QString::fromUtf8(m_serve->readAllStandardError())));
}

void ServerProcess::kill()
{
    // After this, m_serve is empty, so pid() reports 0 and stop() returns a default Result.
    if (!m_serve)
        return;
    m_serve->kill();
    m_serve->waitForFinished(30'000);
    m_serve.reset();
}

void ServerProcess::suspend()
{
    // SIGSTOP cannot be caught, so the child halts at once until resume() sends SIGCONT.
    if (m_serve)
        ::kill(static_cast<pid_t>(m_serve->processId()), SIGSTOP);
}

void ServerProcess::resume()
{
    if (m_serve)
        ::kill(static_cast<pid_t>(m_serve->processId()), SIGCONT);
}

ServerProcess::Result ServerProcess::stop()
{
    Result r;
    if (!m_serve)
        return r;
    ::kill(static_cast<pid_t>(m_serve->processId()), SIGTERM);
    if (!m_serve->waitForFinished(30'000)) {
        m_serve->kill();
        m_serve->waitForFinished();
    }
    r.exitCode = m_serve->exitStatus() == QProcess::NormalExit ? m_serve->exitCode() : -1;
    r.out = QString::fromUtf8(m_serve->readAllStandardOutput());
    r.err = QString::fromUtf8(m_serve->readAllStandardError());
    m_serve.reset();
    return r;
}

} // namespace support
