/*
 * Makes and removes the Firebird databases that tests use. Embedded ones are uniquely named files
 * in one temporary folder per process; server ones sit in a shared data folder and are reached
 * through localhost connection strings. serverAvailable() is a plain TCP probe of the server port.
 * Both creators attach with create and detach at once, so the caller gets only the name back.
 */
#include "support/TestDatabases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

static QTemporaryDir &tempDir()
{
    // A function-local static, so the folder is made on first use and removed during static
    // destruction at exit; every embedded database of the run shares it.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kvtest-XXXXXX"));
    return dir;
}

QString embeddedPath(const QString &name)
{
    // Eight characters of a random UUID keep repeated names apart, for example
    // "orders-1a2b3c4d.fdb".
    return tempDir().filePath(name + QLatin1Char('-') +
                              QUuid::createUuid().toString(QUuid::Id128).left(8) +
                              QStringLiteral(".fdb"));
}

QString createEmbeddedDatabase(const QString &name, const QString &defaultCharset)
{
    fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(embeddedPath(name));
    cs.charset = defaultCharset;
    cs.forcedWrites = false; // a scratch database
    fb::Attachment att = fb::Attachment::create(cs);
    att.detach();
    return cs.database;
}

bool serverAvailable()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3050);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only whether connect succeeds matters; a refused or unreachable port reads as no server, and
    // the socket is closed either way.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

QString serverDataDir()
{
    // Computed once per process. If the initializer throws, the static stays uninitialized and the
    // next call tries again.
    static const QString dir = [] {
        QString d = qEnvironmentVariable("KV_FB_SERVER_DIR");
        if (d.isEmpty())
            d = QStringLiteral("/tmp/korvane-fb-data");
        if (!QFileInfo(d).isDir()) {
            // Sticky and writable by all, like /tmp: the server runs as its own user.
            if (!QDir().mkpath(d) || ::chmod(QFile::encodeName(d).constData(), 01777) != 0)
                throw kv::Error(QStringLiteral("Não foi possível criar a pasta %1 para os bancos "
                                               "de teste do servidor Firebird")
                                    .arg(d));
        }
        return d;
    }();
    return dir;
}

QString serverDatabaseString(const QString &name)
{
    return QStringLiteral("localhost:") + serverDataDir() + QLatin1Char('/') + name +
           QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QStringLiteral(".fdb");
}

QString createServerDatabase(const QString &name, const QString &defaultCharset)
{
    fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(serverDatabaseString(name));
    cs.charset = defaultCharset;
    cs.forcedWrites = false; // a scratch database
    try {
        fb::Attachment::create(cs).detach();
    } catch (const fb::Error &e) {
        throw kv::Error(QStringLiteral("O servidor Firebird de 127.0.0.1:3050 não criou %1 (a "
                                       "pasta %2 precisa aceitar gravações do usuário do "
                                       "servidor; ./test.sh a prepara): %3")
                            .arg(cs.database, serverDataDir(), e.message()));
    }
    return cs.database;
}

void dropDatabases(const QStringList &connections)
{
    for (const QString &db : connections) {
        try {
            // Errors are swallowed per database, so one failure does not stop the rest from being
            // dropped.
            fb::Attachment::attach(fb::ConnectionSettings::fixed(db)).dropDatabase();
        } catch (...) {
        }
    }
}

} // namespace support
