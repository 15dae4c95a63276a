#include "platform/wire/Client.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wire {

namespace {

QString reasonOf(const QTcpSocket &socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo de espera esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("rede inacessível");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("o servidor encerrou a conexão");
    default:
        return socket.errorString();
    }
}

// A socket descriptor closed when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A non-blocking TCP connection begun towards `address`; -1 when it cannot even begin (then a
// refused connection). Sets `connected` when it was made at once.
int beginConnect(const QHostAddress &address, quint16 port, bool &connected)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in;
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof *in6;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) {
        connected = true;
    } else if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Client::Client() = default;

Client::~Client()
{
    disconnectFromServer();
}

QString Client::address() const
{
    return QStringLiteral("\"%1\" na porta %2").arg(m_host).arg(m_port);
}

void Client::setTimeouts(int connectMs, int answerMs)
{
    m_connectTimeoutMs = connectMs;
    m_answerTimeoutMs = answerMs;
}

void Client::setLivenessCheck(int afterMs, int answerMs)
{
    m_livenessAfterMs = afterMs;
    m_livenessAnswerMs = answerMs;
}

Client::WaitHook Client::setWaitHook(WaitHook hook)
{
    std::swap(hook, m_waitHook);
    return hook;
}

void Client::connectToServer(const QString &host, quint16 port)
{
    disconnectFromServer();
    m_host = host;
    m_port = port;
    m_reconnections = 0;
    m_session.clear();
    open();
    m_wanted = true;
}

void Client::open()
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(m_host, m_port);
    if (!socket->waitForConnected(m_connectTimeoutMs)) {
        const QString reason = reasonOf(*socket);
        socket->abort();
        throw TransportError(
            QStringLiteral("Não foi possível conectar ao servidor %1: %2").arg(address(), reason));
    }
    enableKeepAlive(socket->socketDescriptor());
    m_socket = std::move(socket);
    m_reader = FrameReader();
}

void Client::disconnectFromServer()
{
    m_wanted = false;
    drop();
}

void Client::drop()
{
    if (!m_socket)
        return;
    m_socket->abort();
    m_socket.reset();
    m_reader = FrameReader();
}

bool Client::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Client::fail(const QString &message)
{
    // After a failed exchange the stream's position is unknown: a late answer must never be
    // taken for the answer of a later request, so the connection is dropped.
    drop();
    throw TransportError(message);
}

Answer Client::exchange(const QByteArray &frame, qint64 expectedId)
{
    if (!isConnected()) {
        if (m_socket)
            fail(QStringLiteral("A conexão com o servidor %1 foi perdida: %2")
                     .arg(address(), reasonOf(*m_socket)));
        throw TransportError(QStringLiteral("Não há conexão aberta com o servidor"));
    }

    m_socket->write(frame);
    QDeadlineTimer deadline(m_answerTimeoutMs);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                fail(QStringLiteral("A conexão com o servidor %1 foi perdida: %2")
                         .arg(address(), reasonOf(*m_socket)));
            fail(QStringLiteral("O servidor %1 não recebeu a requisição em %2 segundos")
                     .arg(address())
                     .arg(m_answerTimeoutMs / 1000));
        }
    }

    // The wait for the answer goes in short slices, so that the wait hook can keep a window
    // alive and a server that stopped answering at all is noticed long before the timeout.
    QElapsedTimer waited;
    waited.start();
    qint64 nextCheckMs = m_livenessAfterMs;
    struct WaitEnd
    {
        Client &client;
        ~WaitEnd()
        {
            if (client.m_waitReported && client.m_waitHook) {
                client.m_waitReported = false;
                client.m_waitHook(-1, true);
            }
            client.m_waitReported = false;
        }
    } waitEnd{*this};
    QByteArray payload;
    for (;;) {
        const FrameReader::Status status = m_reader.next(payload);
        if (status == FrameReader::Status::Complete)
            break;
        if (status == FrameReader::Status::TooLarge)
            fail(QStringLiteral("Resposta do servidor %1 excede o limite de %2 bytes")
                     .arg(address())
                     .arg(kMaxFrameSize));
        const auto slice = [&deadline] {
            return deadline.isForever()
                       ? kWaitSliceMs
                       : static_cast<int>(std::min<qint64>(kWaitSliceMs, deadline.remainingTime()));
        };
        while (!waitForAnswer(slice(), waited.elapsed())) {
            if (m_socket->state() != QAbstractSocket::ConnectedState ||
                m_socket->error() == QAbstractSocket::RemoteHostClosedError)
                fail(QStringLiteral("A conexão com o servidor %1 foi perdida: %2")
                         .arg(address(), reasonOf(*m_socket)));
            if (deadline.hasExpired())
                fail(QStringLiteral("O servidor %1 não respondeu em %2 segundos")
                         .arg(address())
                         .arg(m_answerTimeoutMs / 1000));
            if (m_livenessAfterMs > 0 && waited.elapsed() >= nextCheckMs) {
                if (!serverAnswers(waited))
                    fail(QStringLiteral("O servidor %1 parou de responder: nenhuma resposta em "
                                        "%2 segundos, nem a uma consulta por outra conexão")
                             .arg(address())
                             .arg(waited.elapsed() / 1000));
                nextCheckMs = waited.elapsed() + m_livenessAfterMs;
            }
        }
        m_reader.append(m_socket->readAll());
    }

    Answer answer;
    try {
        answer = decodeAnswer(decodePayload(payload));
    } catch (const kv::Error &e) {
        fail(e.message());
    }
    // An answer without an id is the server's reply to a request it could not read at all.
    if (answer.id != expectedId && answer.id != -1)
        fail(QStringLiteral("Resposta fora de ordem do servidor %1").arg(address()));
    if (!answer.session.isEmpty())
        m_session = answer.session;
    return answer;
}

bool Client::waitForAnswer(int ms, qint64 waitedMs)
{
    if (m_waitHook && waitedMs >= kWaitSliceMs) {
        m_waitReported = true;
        m_waitHook(waitedMs, false);
    }
    // The hook may have let the socket's own events read what arrived.
    if (m_socket->bytesAvailable() > 0)
        return true;
    return ms > 0 && m_socket->waitForReadyRead(ms);
}

bool Client::serverAnswers(const QElapsedTimer &waited)
{
    // Straight on the operating system's socket, so that the wait goes in slices like the
    // answer's, without an event loop: any byte back is an answer.
    bool connected = false;
    Descriptor probe{beginConnect(m_socket->peerAddress(), m_socket->peerPort(), connected)};
    if (probe.fd < 0)
        return true;
    const QByteArray frame = encodeFrame(encodeRequest(PingRequest{}, 0));
    qsizetype sent = 0;
    QDeadlineTimer deadline(m_livenessAnswerMs);
    while (!deadline.hasExpired()) {
        if (m_waitHook) {
            m_waitReported = true;
            m_waitHook(waited.elapsed(), false);
        }
        pollfd p{probe.fd, short(connected && sent == frame.size() ? POLLIN : POLLOUT), 0};
        const int slice = static_cast<int>(std::min<qint64>(kWaitSliceMs, deadline.remainingTime()));
        if (::poll(&p, 1, slice) <= 0)
            continue;
        if (!connected) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                return true; // refused: no verdict
            connected = true;
            continue;
        }
        if (sent < frame.size()) {
            const ssize_t n = ::send(probe.fd, frame.constData() + sent, size_t(frame.size() - sent),
                                     MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return true;
            sent += std::max<ssize_t>(n, 0);
            continue;
        }
        char byte = 0;
        if (::recv(probe.fd, &byte, 1, 0) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return true; // an answer, or the server closed the connection: it is running
    }
    return false;
}

QCborValue Client::send(const Request &request)
{
    const qint64 id = m_nextId++;
    const QByteArray frame = encodeFrame(encodeRequest(request, id));
    const Answer answer = exchange(frame, id);
    if (!answer.session.isEmpty())
        m_session = answer.session;
    if (!answer.ok)
        throw ServerError(answer.error);
    return answer.result;
}

QCborValue Client::request(const Request &request)
{
    // A wait hook that lets events through could have an event handler ask for more.
    if (m_inRequest)
        throw TransportError(QStringLiteral("Uma requisição ao servidor %1 já está em andamento")
                                 .arg(address()));
    m_inRequest = true;
    struct Leave
    {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{m_inRequest};
    try {
        return send(request);
    } catch (const TransportError &lost) {
        if (!m_wanted)
            throw;
        // Once: a connection that cannot be made again ends in the error that lost it.
        try {
            open();
        } catch (const TransportError &) {
            throw lost;
        }
    }
    ++m_reconnections;
    if (!m_session.isEmpty())
        send(ResumeRequest{m_session});
    return send(request);
}

void enableKeepAlive(qintptr descriptor)
{
    // A peer that vanishes without closing the connection (its machine off, the network cut) is
    // noticed by the operating system's probes within about 40 s: idle 10 s, then 6 probes 5 s
    // apart. A peer that is alive answers the probes even while it works on a long request (a
    // statement waiting on a database lock), so such a request is never cut short.
    const int fd = static_cast<int>(descriptor);
    const int on = 1, idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS,
              count = kKeepAliveProbes;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace wire
