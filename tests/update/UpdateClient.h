#pragma once

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "platform/wire/Client.h"
#include "server/uDMConexao.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"
#include "update/WindowRunObserver.h"
#include "update/uDMCmdScript.h"
#include "updateserver/ServerConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace updatetest {

// The client's modules as start-up makes them (connection, access control, update module),
// connected to the Update Server on 127.0.0.1:`port` for customer `clicod`, with a logged-in
// user whose code is `usucod`.
struct Client
{
    Client(quint16 port, int clicod, int usucod = 0)
    {
        QFile conf(QDir(dir.path()).filePath(QStringLiteral("Client.Conf")));
        if (!conf.open(QIODevice::WriteOnly))
            throw kv::Error(QStringLiteral("Client.Conf não pôde ser gravado"));
        conf.write(QStringLiteral("Clicod=%1\nHostName=127.0.0.1\nport=%2\n")
                       .arg(clicod)
                       .arg(port)
                       .toUtf8());
        conf.close();
        conexao = std::make_unique<TDMConexao>(dir.path());
        {
            // A refused connection is reported in a box: recorded here, never left on screen.
            support::ScriptedUi boxes;
            if (!conexao->DataModuleCreate())
                throw kv::Error(QStringLiteral("O cliente não conectou ao Update Server: ") +
                                boxes.texts().join(QLatin1Char(' ')));
        }
        // The connection acts as the logged-in user from here on.
        support::TestServer::logIn(conexao->SQLCUpdate.client());
        usuario = std::make_unique<TDMUsuario>(*conexao);
        user = std::make_unique<TUsuario>(&usuario->UserControl1);
        user->USUCOD = usucod;
        usuario->UserControl1.setUsuarioAtivo(user.get());
        dm = std::make_unique<TDMCmdScript>(*conexao, *usuario);
    }
    ~Client() { usuario->UserControl1.setUsuarioAtivo(nullptr); }

    QTemporaryDir dir;
    std::unique_ptr<TDMConexao> conexao;
    std::unique_ptr<TDMUsuario> usuario;
    std::unique_ptr<TUsuario> user;
    std::unique_ptr<TDMCmdScript> dm;
};

// The Update Server program as a process of its own whose clock reads seven hours away from
// this process's local time, so that the server's date and time can be told from the
// workstation's. Seeded through its admin commands over TCP.
class ShiftedClockServer
{
public:
    ShiftedClockServer()
    {
        const auto init = m_proc.init();
        if (init.exitCode != 0)
            throw kv::Error(QStringLiteral("init do servidor falhou: ") + init.err);
        m_proc.createAccessTables();
        const int localHours = QDateTime::currentDateTime().offsetFromUtc() / 3600;
        m_hours = localHours >= 0 ? localHours - 7 : localHours + 7;
        // The child takes the environment at start; this process gets its own TZ back at once.
        const QByteArray oldTz = qgetenv("TZ");
        const bool hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", QByteArray("KVT") + QByteArray::number(-m_hours));
        try {
            m_proc.start();
        } catch (...) {
            hadTz ? qputenv("TZ", oldTz) : qunsetenv("TZ");
            throw;
        }
        hadTz ? qputenv("TZ", oldTz) : qunsetenv("TZ");
        m_token = updateserver::ServerConfig::load(m_proc.configPath()).adminToken;
        m_admin.connectToServer(QStringLiteral("127.0.0.1"), m_proc.port());
    }

    quint16 port() const { return m_proc.port(); }

    // The server's wall-clock reading now (a date and a time of day, marked UTC so that no
    // time zone rule of this process changes it).
    QDateTime now() const
    {
        const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(m_hours * 3600);
        return QDateTime(t.date(), t.time(), Qt::UTC);
    }

    QCborMap admin(const QString &command, const QCborArray &args)
    {
        return m_admin.request(wire::AdminRequest{m_token, command, args}).toMap();
    }
    int addRegistration(int clicod, int idsis, const QString &target)
    {
        return int(admin(QStringLiteral("registration.add"), {clicod, idsis, QStringLiteral("Loja"),
                                                              target, QStringLiteral("/opt/loja")})
                       .value(QStringLiteral("IDUPD"))
                       .toInteger());
    }

private:
    support::ServerProcess m_proc;
    int m_hours = 0;
    QString m_token;
    wire::Client m_admin;
};

// This process's wall-clock reading now, marked UTC like ShiftedClockServer::now().
inline QDateTime workstationNow()
{
    const QDateTime t = QDateTime::currentDateTime();
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

// A date and time of day as a wall-clock reading marked UTC.
inline QDateTime wallClock(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC);
}

} // namespace updatetest
