#pragma once

#include "platform/core/Error.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"

#include <QCborValue>
#include <QString>

#include <memory>

class QTcpSocket;

namespace wire {

// The connection could not be made, was lost, or the server did not answer in time.
class TransportError : public kv::Error
{
public:
    using kv::Error::Error;
};

// The server answered the request with an error; the message is the server's own text.
class ServerError : public kv::Error
{
public:
    using kv::Error::Error;
};

// A blocking client of the Update Server: one request at a time, each waiting for its answer.
// Made for the GUI thread, where every server call blocks until the server answers; also usable
// from any other single thread (the socket belongs to the thread that connects).
class Client
{
public:
    static constexpr int kDefaultConnectTimeoutMs = 15'000;
    // Generous: a request may wait on a database lock held by another client.
    static constexpr int kDefaultAnswerTimeoutMs = 10 * 60'000;

    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Raises TransportError with a Portuguese reason when the server cannot be reached.
    void connectToServer(const QString &host, quint16 port);
    void disconnectFromServer();
    bool isConnected() const;

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    void setTimeouts(int connectMs, int answerMs);

    // Sends one request and returns the result of its answer. Raises ServerError carrying the
    // server's message for an error answer, TransportError when the connection fails (the
    // connection is then closed), ProtocolError for an answer that makes no sense.
    QCborValue request(const Request &request);

    // The latest session token a server answer carried (empty before a login succeeded).
    QString sessionToken() const { return m_session; }

private:
    // Sends one framed request and returns its decoded answer.
    Answer exchange(const QByteArray &frame, qint64 expectedId);
    [[noreturn]] void fail(const QString &message);
    QString address() const;

    std::unique_ptr<QTcpSocket> m_socket;
    FrameReader m_reader;
    QString m_host;
    QString m_session;
    quint16 m_port = 0;
    qint64 m_nextId = 1;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    int m_answerTimeoutMs = kDefaultAnswerTimeoutMs;
};

} // namespace wire
