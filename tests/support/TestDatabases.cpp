#include "support/TestDatabases.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

static QTemporaryDir &tempDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kvtest-XXXXXX"));
    return dir;
}

QString embeddedPath(const QString &name)
{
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
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

QString serverDataDir()
{
    const QString dir = qEnvironmentVariable("KV_FB_SERVER_DIR");
    return dir.isEmpty() ? QStringLiteral("/tmp/kvfb-data") : dir;
}

QString serverDatabaseString(const QString &name)
{
    return QStringLiteral("localhost:") + serverDataDir() + QLatin1Char('/') + name +
           QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QStringLiteral(".fdb");
}

} // namespace support
