#include "platform/wire/Client.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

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
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, port);
    if (!socket->waitForConnected(m_connectTimeoutMs)) {
        const QString reason = reasonOf(*socket);
        socket->abort();
        throw TransportError(
            QStringLiteral("Não foi possível conectar ao servidor %1: %2").arg(address(), reason));
    }
    m_socket = std::move(socket);
    m_reader = FrameReader();
}

void Client::disconnectFromServer()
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
    disconnectFromServer();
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

QCborValue Client::request(const Request &request)
{
    const qint64 id = m_nextId++;
    const QByteArray frame = encodeFrame(encodeRequest(request, id));
    const Answer answer = exchange(frame, id);
    if (!answer.ok)
        throw ServerError(answer.error);
    return answer.result;
}

} // namespace wire
