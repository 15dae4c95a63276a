/*
 * Reads, creates and completes the server's name=value configuration file and turns it into
 * connection settings. load parses the file line by line, matching names without regard to case,
 * and stops at the first malformed, repeated or unknown entry. init writes a file of defaults when
 * none exists, adds any missing secret while keeping the other lines, then loads it again.
 * installedLayout decides whether the default file and database sit in the install folders or
 * beside the program. storageIsRemote decides whether the database string goes to Firebird as
 * given or is resolved against the configuration's folder.
 */
#include "updateserver/ServerConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QHostAddress>
#include <QSaveFile>

#include <map>

namespace updateserver {

namespace {

const QString kFileName = QStringLiteral("UpdateServer.conf");

// Each error names the file and the 1-based line, and throwing means load never returns a partly
// read configuration.
[[noreturn]] void badLine(const QString &path, int line, const QString &what)
{
    throw kv::Error(QStringLiteral("%1, linha %2: %3").arg(path).arg(line).arg(what));
}

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kv::Error(QStringLiteral("Não foi possível ler %1: %2").arg(path, f.errorString()));
    // CRLF becomes LF so a file edited on Windows splits into the same lines; the empty piece
    // after a final newline is dropped, so "a=1\n" gives one line and rewriting the file adds no
    // blank line.
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

void writeLines(const QString &path, const QStringList &lines)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw kv::Error(
            QStringLiteral("Não foi possível gravar %1: %2").arg(path, f.errorString()));
    for (const QString &line : lines)
        f.write(line.toUtf8() + '\n');
    if (!f.commit())
        throw kv::Error(
            QStringLiteral("Não foi possível gravar %1: %2").arg(path, f.errorString()));
    // The file holds a secret: only its owner may read it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// The numeric limits, by their lower-case name.
const std::map<QString, int ServerConfig::*> &limitKeys()
{
    // Members are reached through pointers to members, so load checks each of these limits in the
    // same way. The names are lower case because load lower-cases every key before looking it up.
    static const std::map<QString, int ServerConfig::*> keys{
        {QStringLiteral("idletimeout"), &ServerConfig::idleTimeoutSeconds},
        {QStringLiteral("readtimeout"), &ServerConfig::readTimeoutSeconds},
        {QStringLiteral("maxconnectionsperaddress"), &ServerConfig::maxConnectionsPerAddress},
        {QStringLiteral("maxconnections"), &ServerConfig::maxConnections},
        {QStringLiteral("workers"), &ServerConfig::workers},
        {QStringLiteral("requesttimelimit"), &ServerConfig::requestTimeLimitSeconds},
        {QStringLiteral("maxresultrows"), &ServerConfig::maxResultRows},
    };
    return keys;
}

bool isComment(const QString &trimmed)
{
    // Only whole lines count as comments: in "port=1 # web" the value is "1 # web", which is not a
    // valid port.
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'));
}

bool samePath(const QString &a, const QString &b)
{
    // Compares absolute paths without resolving links, so two names for one file through a link
    // count as different.
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

std::optional<InstalledLayout> installedLayout()
{
    // The build gives the install folders (KV_INSTALL_…, from the CMake install prefix).
    const QString programDir =
        QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString binDir = QFileInfo(QStringLiteral(KV_INSTALL_BINDIR)).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist; the empty check keeps two empty
    // paths from counting as a match.
    if (programDir.isEmpty() || programDir != binDir)
        return std::nullopt;
    return InstalledLayout{QStringLiteral(KV_INSTALL_CONFDIR), QStringLiteral(KV_INSTALL_DATADIR)};
}

namespace {

// The storage init writes into a new configuration: beside the configuration, or, for the
// installed server's own configuration, in its data folder.
QString defaultDatabaseFor(const QString &configPath)
{
    const ServerConfig defaults;
    if (const auto layout = installedLayout();
        layout && samePath(configPath, QDir(layout->configFolder).filePath(kFileName)))
        return QDir(layout->dataFolder).filePath(defaults.database);
    return defaults.database;
}

} // namespace

QString ServerConfig::defaultFilePath()
{
    if (const auto layout = installedLayout())
        return QDir(layout->configFolder).filePath(kFileName);
    // Outside an installation the file is looked for beside the program.
    return QDir(QCoreApplication::applicationDirPath()).filePath(kFileName);
}

ServerConfig ServerConfig::load(const QString &path)
{
    ServerConfig c;
    // filePath is set before the existence check, so a missing file still yields defaults whose
    // folder() is where the file would be.
    c.filePath = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo::exists(path))
        return c;

    const QStringList lines = readLines(path);
    // The keys kept here are lower-cased, so "Port" after "port" is reported as repeated.
    QStringList seen;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString trimmed = lines[i].trimmed();
        if (isComment(trimmed))
            continue;
        // Only the first '=' separates name from value: "password=a=b" gives the password "a=b".
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq < 0)
            badLine(path, lineNo,
                    QStringLiteral("esperado nome=valor, encontrado \"%1\"").arg(trimmed));
        const QString key = trimmed.left(eq).trimmed().toLower();
        const QString value = trimmed.mid(eq + 1).trimmed();
        if (seen.contains(key))
            badLine(path, lineNo, QStringLiteral("\"%1\" repetido").arg(key));
        seen << key;
        if (key == QLatin1String("port")) {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            // toUInt rejects signs and text; 0 and anything above 65535 are refused as well.
            if (!ok || port == 0 || port > 65535)
                badLine(path, lineNo,
                        QStringLiteral("porta inválida \"%1\" (de 1 a 65535)").arg(value));
            c.port = static_cast<quint16>(port);
        } else if (key == QLatin1String("database")) {
            if (value.isEmpty())
                badLine(path, lineNo, QStringLiteral("database vazio"));
            c.database = value;
        } else if (key == QLatin1String("user")) {
            c.user = value;
        } else if (key == QLatin1String("password")) {
            c.password = value;
        } else if (key == QLatin1String("minclientversion")) {
            bool ok = false;
            const int v = value.toInt(&ok);
            if (!ok)
                badLine(
                    path, lineNo,
                    QStringLiteral("minClientVersion deve ser um número inteiro, encontrado \"%1\"")
                        .arg(value));
            c.minClientVersion = v;
        } else if (key == QLatin1String("admintoken")) {
            c.adminToken = value;
        } else if (key == QLatin1String("statusport")) {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                badLine(path, lineNo,
                        QStringLiteral("statusPort inválido \"%1\" (de 1 a 65535)").arg(value));
            c.statusPort = static_cast<quint16>(port);
        } else if (key == QLatin1String("statuslisten")) {
            QHostAddress address;
            // Only "localhost" is accepted as a name; any other value must be an IP address
            // literal.
            if (value.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
                address = QHostAddress::LocalHost;
            else if (!address.setAddress(value))
                badLine(path, lineNo,
                        QStringLiteral("statusListen deve ser um endereço IP, encontrado \"%1\"")
                            .arg(value));
            c.statusListen = address;
        } else if (key == QLatin1String("statustoken")) {
            c.statusToken = value;
        } else if (key == QLatin1String("listen")) {
            // An empty value is allowed and is kept as it is.
            if (!value.isEmpty() && QHostAddress(value).isNull())
                badLine(path, lineNo,
                        QStringLiteral("listen deve ser um endereço IP, encontrado \"%1\"")
                            .arg(value));
            c.listen = value;
        } else if (key == QLatin1String("adminfromnetwork")) {
            // yes and no are matched without regard to case, so "YES" turns the setting on.
            const QString v = value.toLower();
            if (v != QLatin1String("yes") && v != QLatin1String("no"))
                badLine(path, lineNo,
                        QStringLiteral("adminFromNetwork deve ser yes ou no, encontrado \"%1\"")
                            .arg(value));
            c.adminFromNetwork = v == QLatin1String("yes");
        } else if (key == QLatin1String("usercontrolpassword")) {
            c.userControlPassword = value;
        } else if (key == QLatin1String("comboclipassword")) {
            c.comboCliPassword = value;
        } else if (const auto it = limitKeys().find(key); it != limitKeys().end()) {
            bool ok = false;
            const int v = value.toInt(&ok);
            // Zero and negative values are refused, so "workers=0" stops the load.
            if (!ok || v <= 0)
                badLine(path, lineNo,
                        QStringLiteral("%1 deve ser um número inteiro positivo, encontrado \"%2\"")
                            .arg(trimmed.left(eq).trimmed(), value));
            c.*(it->second) = v;
        } else {
            badLine(path, lineNo,
                    QStringLiteral("nome desconhecido \"%1\"").arg(trimmed.left(eq).trimmed()));
        }
    }
    return c;
}

ServerConfig ServerConfig::init(const QString &path, bool *created)
{
    const bool exists = QFileInfo::exists(path);
    // created reports whether this call wrote the file.
    if (created)
        *created = !exists;
    if (!exists) {
        const QString dir = QFileInfo(path).absolutePath();
        // mkpath also creates any missing parent folders.
        if (!QDir().mkpath(dir))
            throw kv::Error(QStringLiteral("Não foi possível criar a pasta %1").arg(dir));
        const ServerConfig d;
        // A new file holds the defaults and a freshly generated adminToken; its database line
        // points into the data folder when the path is the installed configuration's.
        writeLines(path, {QStringLiteral("# Configuração do Korvane Update Server"),
                          QStringLiteral("port=%1").arg(d.port),
                          QStringLiteral("# endereço em que escuta (vazio: todos)"),
                          QStringLiteral("listen="),
                          QStringLiteral("# arquivo local (embarcado) ou servidor:caminho"),
                          QStringLiteral("database=%1").arg(defaultDatabaseFor(path)),
                          QStringLiteral("user=%1").arg(d.user),
                          QStringLiteral("password=%1").arg(d.password),
                          QStringLiteral("minClientVersion=%1").arg(d.minClientVersion),
                          QStringLiteral("adminToken=%1").arg(newAdminToken())});
    }
    ServerConfig current = load(path); // a malformed file is reported, never overwritten
    // Settings that must hold a secret get a new one when they are missing or empty.
    QList<QPair<QString, QString>> missing;
    // adminToken is always required; the two provider passwords are added only when the storage is
    // remote, since providerSettings uses them for the provider users.
    if (current.adminToken.isEmpty())
        missing << qMakePair(QStringLiteral("adminToken"), newAdminToken());
    if (current.storageIsRemote()) {
        if (current.userControlPassword.isEmpty())
            missing << qMakePair(QStringLiteral("userControlPassword"), newAdminToken());
        if (current.comboCliPassword.isEmpty())
            missing << qMakePair(QStringLiteral("comboCliPassword"), newAdminToken());
    }
    if (missing.isEmpty())
        return current;
    QStringList lines = readLines(path);
    for (const auto &[name, value] : missing) {
        bool replaced = false;
        // Every matching line is rewritten under the canonical name, so "ADMINTOKEN=" becomes
        // "adminToken=<token>"; comments and all other lines stay as they were.
        for (QString &line : lines) {
            const QString trimmed = line.trimmed();
            if (isComment(trimmed))
                continue;
            const QString key = trimmed.left(trimmed.indexOf(QLatin1Char('='))).trimmed();
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                line = name + QLatin1Char('=') + value;
                replaced = true;
            }
        }
        if (!replaced)
            lines << name + QLatin1Char('=') + value;
    }
    writeLines(path, lines);
    // Loading again validates what was just written and returns exactly what the file now holds.
    return load(path);
}

bool ServerConfig::storageIsRemote() const
{
    // "host:path" (or "host/port:path"): a colon before any slash.
    const qsizetype colon = database.indexOf(QLatin1Char(':'));
    // "srv:/data/u.fdb" has the colon at 3 and no slash in "srv", so it is remote; "data/u.fdb"
    // has no colon and stays local, and a colon at position 0 never counts.
    return colon > 0 && !database.left(colon).contains(QLatin1Char('/'));
}

QString ServerConfig::folder() const
{
    return QFileInfo(filePath).absolutePath();
}

QString ServerConfig::databaseString() const
{
    if (storageIsRemote())
        return database;
    // A relative local path is resolved against the configuration's folder, not the working
    // directory.
    return QDir(folder()).absoluteFilePath(database);
}

const QString ServerConfig::kUserControlUser = QStringLiteral("KV_USERCONTROL");
const QString ServerConfig::kComboCliUser = QStringLiteral("KV_COMBOCLI");

fb::ConnectionSettings ServerConfig::providerSettings(const QString &providerUser) const
{
    fb::ConnectionSettings cs = connectionSettings();
    // Provider settings are the main ones with only the user and password changed.
    cs.user = providerUser;
    // The embedded engine takes the user name as given; a Firebird server checks the password.
    if (providerUser == kUserControlUser)
        cs.password = userControlPassword;
    else if (providerUser == kComboCliUser)
        cs.password = comboCliPassword;
    if (cs.password.isEmpty())
        cs.password = QStringLiteral("-");
    return cs;
}

fb::ConnectionSettings ServerConfig::connectionSettings() const
{
    fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(databaseString());
    cs.user = user;
    cs.password = password;
    // No role is used, and UTF8 is asked for, the character set the storage is created with.
    cs.role.clear();
    cs.charset = QStringLiteral("UTF8");
    return cs;
}

QString newAdminToken()
{
    QString token;
    // Four 32-bit values from the system generator, each as 8 zero-padded hex digits, give a
    // 32-character token; 0xAB becomes "000000ab".
    for (int i = 0; i < 4; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                          QLatin1Char('0'));
    return token;
}

} // namespace updateserver
