#include "platform/wire/Client.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

Answer Client::exchange(const QByteArray &frame, qint64 expectedId,
                        const ResultReader *readResult)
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

    QByteArray payload;
    for (;;) {
        const FrameReader::Status status = m_reader.next(payload);
        if (status == FrameReader::Status::Complete)
            break;
        if (status == FrameReader::Status::TooLarge)
            fail(QStringLiteral("Resposta do servidor %1 excede o limite de %2 bytes")
                     .arg(address())
                     .arg(kMaxFrameSize));
        if (m_socket->bytesAvailable() == 0 &&
            !m_socket->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            if (m_socket->state() != QAbstractSocket::ConnectedState ||
                m_socket->error() == QAbstractSocket::RemoteHostClosedError)
                fail(QStringLiteral("A conexão com o servidor %1 foi perdida: %2")
                         .arg(address(), reasonOf(*m_socket)));
            fail(QStringLiteral("O servidor %1 não respondeu em %2 segundos")
                     .arg(address())
                     .arg(m_answerTimeoutMs / 1000));
        }
        m_reader.append(m_socket->readAll());
    }

    Answer answer;
    if (readResult) {
        // Errors of the result itself are the caller's; the envelope's mean the stream is not
        // what the protocol says.
        bool inResult = false;
        try {
            PayloadReader reader(std::move(payload));
            answer = decodeAnswer(reader, [&](PayloadReader &p) {
                inResult = true;
                (*readResult)(p);
                inResult = false;
            });
        } catch (const kv::Error &e) {
            if (inResult)
                throw;
            fail(e.message());
        }
    } else {
        try {
            answer = decodeAnswer(decodePayload(payload));
        } catch (const kv::Error &e) {
            fail(e.message());
        }
    }
    // An answer without an id is the server's reply to a request it could not read at all.
    if (answer.id != expectedId && answer.id != -1)
        fail(QStringLiteral("Resposta fora de ordem do servidor %1").arg(address()));
    if (!answer.session.isEmpty())
        m_session = answer.session;
    return answer;
}

QCborValue Client::send(const Request &request, const ResultReader *readResult)
{
    const qint64 id = m_nextId++;
    const QByteArray frame = encodeFrame(encodeRequest(request, id));
    const Answer answer = exchange(frame, id, readResult);
    if (!answer.session.isEmpty())
        m_session = answer.session;
    if (!answer.ok)
        throw ServerError(answer.error);
    return answer.result;
}

QCborValue Client::sendAgainOnLoss(const Request &request, const ResultReader *readResult)
{
    try {
        return send(request, readResult);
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
        send(ResumeRequest{m_session}, nullptr);
    return send(request, readResult);
}

QCborValue Client::request(const Request &request)
{
    return sendAgainOnLoss(request, nullptr);
}

void Client::request(const Request &request, const ResultReader &readResult)
{
    sendAgainOnLoss(request, &readResult);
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
