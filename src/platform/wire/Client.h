#pragma once

#include "platform/core/Error.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"

#include <QCborValue>
#include <QString>

#include <functional>
#include <memory>

class QElapsedTimer;
class QTcpSocket;

namespace wire {

// Keep-alive probes on a connected TCP socket, on both ends of a connection to the Update
// Server: a peer gone without a word is noticed within kKeepAliveIdleS + kKeepAliveProbes *
// kKeepAliveIntervalS seconds.
constexpr int kKeepAliveIdleS = 10;
constexpr int kKeepAliveIntervalS = 5;
constexpr int kKeepAliveProbes = 6;
void enableKeepAlive(qintptr socketDescriptor);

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
    // An answer that takes longer than this has the server asked, on a second connection,
    // whether it answers at all; it must within kDefaultLivenessAnswerMs. A server that works
    // on a long request (a statement waiting on a lock) answers at once; a process that stopped
    // (suspended, hung) does not, although its machine still keeps the TCP connection up.
    static constexpr int kDefaultLivenessAfterMs = 5'000;
    static constexpr int kDefaultLivenessAnswerMs = 10'000;
    // How often the wait hook is called while a request waits for its answer.
    static constexpr int kWaitSliceMs = 100;

    // Told, about every kWaitSliceMs while a request waits for its answer, how long it has
    // waited (`over` false); and once more, `over` true, when that wait ends, whichever way.
    // Called on the thread of the request, which it may use to keep a window alive; it must not
    // send a request of its own.
    using WaitHook = std::function<void(qint64 waitedMs, bool over)>;

    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Raises TransportError with a Portuguese reason when the server cannot be reached.
    void connectToServer(const QString &host, quint16 port);
    void disconnectFromServer();
    bool isConnected() const;
    // Opened by connectToServer and not closed on purpose since: requests may be sent, even
    // while the connection is down, since the next request makes it again.
    bool isOpen() const { return m_wanted; }

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    void setTimeouts(int connectMs, int answerMs);
    // When the server is asked whether it still answers, and how long it has to; 0 for
    // `afterMs` never asks (a request then waits for the answer timeout alone).
    void setLivenessCheck(int afterMs, int answerMs);
    // Replaces the wait hook (none by default) and returns the one it replaces.
    WaitHook setWaitHook(WaitHook hook);

    // Sends one request and returns the result of its answer. Raises ServerError carrying the
    // server's message for an error answer, TransportError when the connection fails (the
    // connection is then closed), ProtocolError for an answer that makes no sense.
    //
    // A connection that was open and has dropped is made again once, on its own: the new
    // connection first takes back the login with the session token the server last gave (when
    // it gave one), then the request is sent again. A request the server had already carried
    // out before the connection dropped is therefore carried out twice; the requests of an
    // update run are made so that this does no harm.
    QCborValue request(const Request &request);

    // How many times the connection has been made again on its own since connectToServer.
    // Whatever the server kept for the old connection (an open run log, a run in progress) was
    // released when it dropped.
    int reconnections() const { return m_reconnections; }
    // The latest session token an answer carried; empty when none did.
    QString sessionToken() const { return m_session; }

private:
    void open();
    void drop();
    QCborValue send(const Request &request);
    // Sends one framed request and returns its decoded answer.
    Answer exchange(const QByteArray &frame, qint64 expectedId);
    [[noreturn]] void fail(const QString &message);
    QString address() const;
    // Waits up to `ms` for the answer's next bytes, telling the wait hook; false when none came.
    bool waitForAnswer(int ms, qint64 waitedMs);
    // Whether the server answers a ping on a connection of its own within the liveness time.
    // A connection refused is no verdict (a server that stops listening while it finishes its
    // requests): true.
    bool serverAnswers(const QElapsedTimer &waited);

    std::unique_ptr<QTcpSocket> m_socket;
    FrameReader m_reader;
    QString m_host;
    quint16 m_port = 0;
    qint64 m_nextId = 1;
    bool m_wanted = false; // connected by connectToServer and not disconnected on purpose since
    int m_reconnections = 0;
    QString m_session;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    int m_answerTimeoutMs = kDefaultAnswerTimeoutMs;
    int m_livenessAfterMs = kDefaultLivenessAfterMs;
    int m_livenessAnswerMs = kDefaultLivenessAnswerMs;
    WaitHook m_waitHook;
    bool m_waitReported = false; // the hook was told of the current wait
    bool m_inRequest = false;
};

} // namespace wire
