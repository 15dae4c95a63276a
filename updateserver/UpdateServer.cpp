#include "updateserver/UpdateServer.h"

#include "updateserver/Providers.h"

#include "platform/wire/Client.h"
#include "platform/wire/Frame.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerMethods.h"
#include "updateserver/Session.h"
#include "updateserver/StatusHttp.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <list>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace updateserver {

namespace {

// How long a session waits for a slow client to take its answer before giving up on it.
constexpr int kWriteTimeoutMs = 5 * 60'000;

bool send(QTcpSocket &socket, QByteArray frame)
{
    // Handed to the socket a slice at a time, so that a large answer is not copied whole into
    // the socket's buffer; the frame itself goes as soon as it is sent.
    constexpr qsizetype kSlice = 1 << 20;
    QDeadlineTimer deadline(kWriteTimeoutMs);
    for (qsizetype at = 0; at < frame.size(); at += kSlice) {
        socket.write(frame.constData() + at, qMin(kSlice, frame.size() - at));
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                return false;
    }
    return true;
}

} // namespace

class SessionThread;

struct UpdateServer::Impl
{
    UpdateServer &owner;
    mutable QMutex mutex;
    bool stopping = false;
    quint16 port = 0;
    std::list<std::unique_ptr<SessionThread>> sessions; // guarded by mutex
    std::unique_ptr<QThread> listenerThread;
    std::unique_ptr<StatusHttp> status;
    std::unique_ptr<QThread> watchdog;
    LoginThrottle throttle;

    explicit Impl(UpdateServer &o)
        : owner(o)
    {
    }
    void accept(qintptr fd);
    void reapFinished(); // with mutex held
    void watch();        // cancels requests whose client left or whose time ran out
};

class SessionThread : public QThread
{
public:
    SessionThread(UpdateServer::Impl &server, qintptr fd, QHostAddress peer)
        : m_server(server)
        , m_fd(fd)
        , m_peer(std::move(peer))
    {
    }

    const QHostAddress &peer() const { return m_peer; }

    // With the server's mutex held: wakes a session blocked on its socket so it ends, and
    // cancels the statement it may be running.
    void interrupt()
    {
        if (!m_closed)
            ::shutdown(static_cast<int>(m_fd), SHUT_RDWR);
        if (m_session)
            m_session->cancel();
    }

    // With the server's mutex held: cancels the running request when its client has gone or its
    // time limit has passed.
    void checkRequest()
    {
        if (m_closed || !m_session || !m_busy)
            return;
        bool cancel = m_deadline.hasExpired();
        if (!cancel) {
            // The client closed its side (or reset the connection) while its request runs.
            pollfd p{static_cast<int>(m_fd), POLLRDHUP, 0};
            cancel = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        }
        if (cancel && !m_cancelled) {
            m_cancelled = true;
            m_session->cancel();
        }
    }

protected:
    void run() override
    {
        QTcpSocket socket;
        if (!socket.setSocketDescriptor(m_fd)) {
            markClosed();
            ::close(static_cast<int>(m_fd));
            return;
        }
        // A client gone without a word (its machine off, the network cut) must not hold its run
        // of a registration for hours.
        wire::enableKeepAlive(m_fd);
        serve(socket);
        markClosed();
        socket.abort();
    }

private:
    void markClosed()
    {
        QMutexLocker lock(&m_server.mutex);
        m_closed = true;
        m_session = nullptr;
    }

    void serve(QTcpSocket &socket)
    {
        const ServerConfig &config = m_server.owner.config();
        Session session(config, m_server.owner.providers(), ServerMethods::standard(),
                        m_server.port, m_peer, &m_server.throttle);
        {
            QMutexLocker lock(&m_server.mutex);
            m_session = &session;
        }
        // The watchdog must stop seeing the session before it goes.
        struct Forget
        {
            SessionThread &t;
            ~Forget()
            {
                QMutexLocker lock(&t.m_server.mutex);
                t.m_session = nullptr;
            }
        } forget{*this};
        // Only a connection that may send admin commands (they carry whole scripts) may send
        // the largest frames.
        wire::FrameReader reader(session.adminAllowed() ? wire::kMaxFrameSize
                                                        : wire::kMaxClientRequestSize);
        QDeadlineTimer frameDeadline(QDeadlineTimer::Forever);
        for (;;) {
            QByteArray payload;
            switch (reader.next(payload)) {
            case wire::FrameReader::Status::Complete: {
                {
                    QMutexLocker lock(&m_server.mutex);
                    m_busy = true;
                    m_cancelled = false;
                    m_deadline.setRemainingTime(qint64(config.requestTimeLimitSeconds) * 1000);
                }
                QCborMap answer = session.handle(payload);
                bool cancelled = false;
                {
                    QMutexLocker lock(&m_server.mutex);
                    m_busy = false;
                    cancelled = m_cancelled;
                }
                if (cancelled && answer.value(QStringLiteral("ok")).toBool() == false)
                    answer.insert(QStringLiteral("error"),
                                  QStringLiteral("Requisição cancelada: excedeu o tempo limite "
                                                 "de %1 s ou o cliente desconectou")
                                      .arg(config.requestTimeLimitSeconds));
                if (!send(socket, session.frame(answer)))
                    return;
                frameDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
                continue;
            }
            case wire::FrameReader::Status::TooLarge:
                refuse(socket, reader.refusedLength(), reader.maxFrameSize());
                return;
            case wire::FrameReader::Status::Incomplete:
                break;
            }
            // A silent connection is closed after the idle time; once a frame has started, the
            // rest of it must arrive within the read time.
            int waitMs = config.idleTimeoutSeconds * 1000;
            if (reader.buffered() > 0) {
                if (frameDeadline.isForever())
                    frameDeadline.setRemainingTime(qint64(config.readTimeoutSeconds) * 1000);
                waitMs = static_cast<int>(frameDeadline.remainingTime());
                if (waitMs <= 0)
                    return;
            }
            if (!socket.waitForReadyRead(waitMs))
                return; // the client left, stayed silent too long, or the server is stopping
            reader.append(socket.readAll());
        }
    }

    // A frame above the bound cannot be skipped safely: the client gets the reason, then the
    // connection ends. The rest of what it sent is read and dropped for a moment, so that
    // closing does not reset the connection before the client has read the answer.
    void refuse(QTcpSocket &socket, qint64 length, qint64 bound)
    {
        send(socket, wire::encodeFrame(wire::encodeError(
                         -1, QStringLiteral("Mensagem de %1 bytes excede o limite "
                                            "de %2 bytes; conexão encerrada")
                                 .arg(length)
                                 .arg(bound))));
        ::shutdown(static_cast<int>(m_fd), SHUT_WR);
        QDeadlineTimer deadline(2000);
        while (!deadline.hasExpired() &&
               socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            socket.readAll();
    }

    UpdateServer::Impl &m_server;
    qintptr m_fd;
    QHostAddress m_peer;
    // Guarded by the server's mutex:
    bool m_closed = false;
    Session *m_session = nullptr;
    bool m_busy = false;
    bool m_cancelled = false;
    QDeadlineTimer m_deadline;
};

// Looks at the running requests a few times a second.
class WatchdogThread : public QThread
{
public:
    explicit WatchdogThread(UpdateServer::Impl &server)
        : m_server(server)
    {
    }

protected:
    void run() override
    {
        for (;;) {
            {
                QMutexLocker lock(&m_server.mutex);
                if (m_server.stopping)
                    return;
                for (auto &s : m_server.sessions)
                    s->checkRequest();
            }
            QThread::msleep(200);
        }
    }

private:
    UpdateServer::Impl &m_server;
};

namespace {

class Listener : public QTcpServer
{
public:
    explicit Listener(UpdateServer::Impl &server)
        : m_server(server)
    {
    }

protected:
    void incomingConnection(qintptr fd) override { m_server.accept(fd); }

private:
    UpdateServer::Impl &m_server;
};

class ListenerThread : public QThread
{
public:
    ListenerThread(UpdateServer::Impl &server, QHostAddress address, quint16 port)
        : m_server(server)
        , m_address(std::move(address))
        , m_port(port)
    {
    }
    std::future<QString> listening() { return m_result.get_future(); }

protected:
    void run() override
    {
        Listener listener(m_server);
        if (!listener.listen(m_address, m_port)) {
            QString reason = listener.errorString();
            if (m_port < 1024 && listener.serverError() == QAbstractSocket::SocketAccessError)
                reason +=
                    QStringLiteral(" (portas abaixo de 1024 exigem privilégio de "
                                   "administrador; use --port ou port= no UpdateServer.conf)");
            m_result.set_value(
                QStringLiteral("Não foi possível escutar na porta %1: %2").arg(m_port).arg(reason));
            return;
        }
        {
            QMutexLocker lock(&m_server.mutex);
            m_server.port = listener.serverPort();
        }
        m_result.set_value(QString());
        exec();
    }

private:
    UpdateServer::Impl &m_server;
    QHostAddress m_address;
    quint16 m_port;
    std::promise<QString> m_result;
};

} // namespace

void UpdateServer::Impl::reapFinished()
{
    for (auto it = sessions.begin(); it != sessions.end();) {
        if ((*it)->isFinished()) {
            (*it)->wait();
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void UpdateServer::Impl::accept(qintptr fd)
{
    QMutexLocker lock(&mutex);
    if (stopping) {
        ::close(static_cast<int>(fd));
        return;
    }
    reapFinished();
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    QHostAddress peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        peer = QHostAddress(reinterpret_cast<const sockaddr *>(&addr));
    int fromPeer = 0;
    for (const auto &s : sessions)
        if (!s->isFinished() && s->peer().isEqual(peer))
            ++fromPeer;
    QString refusal;
    if (sessions.size() >= static_cast<size_t>(UpdateServer::kMaxConnections))
        refusal = QStringLiteral("Servidor ocupado: %1 conexões abertas; tente novamente mais "
                                 "tarde")
                      .arg(sessions.size());
    else if (fromPeer >= owner.config().maxConnectionsPerAddress)
        refusal = QStringLiteral("Conexões demais deste endereço (%1); tente novamente mais tarde")
                      .arg(fromPeer);
    if (!refusal.isEmpty()) {
        // No thread for one more: the client learns why instead of waiting for nothing.
        const QByteArray frame = wire::encodeFrame(wire::encodeError(-1, refusal));
        [[maybe_unused]] const auto sent =
            ::send(static_cast<int>(fd), frame.constData(), frame.size(), MSG_NOSIGNAL);
        ::close(static_cast<int>(fd));
        return;
    }
    sessions.push_back(std::make_unique<SessionThread>(*this, fd, peer));
    sessions.back()->start();
}

UpdateServer::UpdateServer(ServerConfig config)
    : m_config(std::move(config))
    , d(std::make_unique<Impl>(*this))
{
    registerProviders(m_providers);
}

UpdateServer::~UpdateServer()
{
    stop();
}

void UpdateServer::start(const QHostAddress &requested)
{
    if (isRunning())
        throw kv::Error(QStringLiteral("O servidor já está em execução"));
    openStorage(m_config).detach();
    if (m_config.statusPort) {
        auto status = std::make_unique<StatusHttp>(m_config);
        status->start();
        d->status = std::move(status);
    }

    // listen= in the configuration names the address unless the caller chose one.
    QHostAddress address = requested;
    if (address == QHostAddress(QHostAddress::Any) && !m_config.listen.isEmpty())
        address = QHostAddress(m_config.listen);
    auto thread = std::make_unique<ListenerThread>(*d, address, m_config.port);
    std::future<QString> result = thread->listening();
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = false;
    }
    thread->start();
    const QString error = result.get();
    if (!error.isEmpty()) {
        thread->wait();
        d->status.reset();
        throw kv::Error(error);
    }
    d->listenerThread = std::move(thread);
    d->watchdog = std::make_unique<WatchdogThread>(*d);
    d->watchdog->start();
}

quint16 UpdateServer::port() const
{
    QMutexLocker lock(&d->mutex);
    return d->listenerThread ? d->port : 0;
}

bool UpdateServer::isRunning() const
{
    return d->listenerThread != nullptr;
}

void UpdateServer::stop()
{
    d->status.reset();
    if (!d->listenerThread)
        return;
    d->listenerThread->quit();
    d->listenerThread->wait();
    d->listenerThread.reset();

    std::list<std::unique_ptr<SessionThread>> sessions;
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
        for (auto &s : d->sessions)
            s->interrupt();
        sessions.swap(d->sessions);
        d->port = 0;
    }
    if (d->watchdog) {
        d->watchdog->wait();
        d->watchdog.reset();
    }
    for (auto &s : sessions)
        s->wait();
}

quint16 UpdateServer::statusPort() const
{
    return d->status ? d->status->port() : 0;
}

int UpdateServer::connectionCount() const
{
    QMutexLocker lock(&d->mutex);
    int n = 0;
    for (const auto &s : d->sessions)
        if (!s->isFinished())
            ++n;
    return n;
}

} // namespace updateserver
