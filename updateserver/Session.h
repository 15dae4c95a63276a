#pragma once

#include "platform/firebird/Firebird.h"
#include "platform/wire/Protocol.h"
#include "updateserver/AttachmentPool.h"
#include "updateserver/ProviderRegistry.h"
#include "updateserver/RequestContext.h"
#include "updateserver/ServerConfig.h"

#include <QByteArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <atomic>
#include <map>

namespace updateserver {

class LineRecorder;
class RunHolder;
class ServerMethods;

// Failed logins counted per client address, shared by every connection of a server: after a few
// failures the address is refused for a while, longer after each further failure (up to a cap),
// so that guessing passwords is slow while an ordinary typo costs nothing. A success clears the
// count.
class LoginThrottle
{
public:
    static constexpr int kFreeFailures = 3;
    static constexpr int kFirstDelayMs = 500;
    static constexpr int kMaxDelayMs = 10'000;
    // Addresses remembered at most; past it, those quiet for a while are forgotten first.
    static constexpr int kMaxAddresses = 10'000;

    LoginThrottle();

    // How long the address is still refused: the wait its failures have earned, counted from
    // the last one.
    int retryAfterMs(const QHostAddress &address) const;
    void failed(const QHostAddress &address);
    void succeeded(const QHostAddress &address);

private:
    struct Failures
    {
        int count = 0;
        qint64 lastMs = 0;
    };
    int delayFor(int count) const;

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    QHash<QString, Failures> m_failures;
};

// One client connection's requests: its login, its run-log state, and the routing of each request
// to a server method, a provider or an admin command, each in its own read-committed transaction
// on an attachment taken from the server's pools for that request only (as the storage's owner
// for the server's fixed statements, as each client-statement provider's user for its
// statements). Between requests a connection holds no attachment; the update run it has open is
// held for it by the server process (RunHolder) until it ends the run or the connection ends.
//
// A connection is anonymous until a login succeeds on it (the client's login query, or "resume"
// with a session token); until then it is answered only what the client sends before logging
// in: ValidaVersao, the table probes, the creation of the access-control tables at the first
// start, and the login query.
class Session
{
public:
    Session(const ServerConfig &config, const ProviderRegistry &providers,
            const ServerMethods &methods, AttachmentPools &pools, RunHolder *runs,
            quint16 listeningPort, QHostAddress peer = {}, LoginThrottle *throttle = nullptr,
            LineRecorder *lines = nullptr);
    // The connection has ended: a run it left open is closed as interrupted.
    ~Session();

    // Answers one frame's payload. Never raises: every failure, including a payload that does not
    // decode, becomes an error answer carrying its message.
    QCborMap handle(const QByteArray &payload);
    // The frame of `answer`, the answer handle() just gave (or that answer with its error text
    // changed). A result the request wrote while fetching it goes into the frame as it was
    // written; an answer too large to send becomes an error answer saying so.
    QByteArray frame(const QCborMap &answer);

    // Whether admin commands are taken from this connection's address.
    bool adminAllowed() const;

    // From any thread: cancels the statement the connection is running right now, if any.
    void cancel();

    // Code of the logged-in user; 0 while anonymous.
    int usucod() const { return m_state.usucod; }

private:
    QCborValue dispatch(const wire::Request &request);
    fb::Attachment &storage();
    fb::Attachment &attachmentAs(const QString &account);
    void dropDeadStorage() noexcept;
    void releaseAttachments() noexcept;
    template <typename F>
    QCborValue inTransaction(fb::Attachment &db, bool readOnly, F &&body,
                             bool ownTransactions = false);

    QCborValue clientStatement(const Provider &p, const wire::Request &request);
    QCborValue firstStart(const wire::Request &request, bool allTablesExisted);
    QCborValue login(const Provider &p, const wire::OpenRequest &request);
    QCborValue resume(const wire::ResumeRequest &request);
    void checkPasswordChange(const wire::Request &request, bool *passwordChanged);
    void requireLogin() const;

    const ServerConfig &m_config;
    const ProviderRegistry &m_providers;
    const ServerMethods &m_methods;
    quint16 m_listeningPort;
    QHostAddress m_peer;
    LoginThrottle *m_throttle;
    AttachmentPools &m_pools;
    RunHolder *m_runs;
    LineRecorder *m_lines;
    // The attachments the current request runs on, by account ("" for the storage's owner).
    std::map<QString, AttachmentPool::Lease> m_leases;
    SessionState m_state;
    QString m_newSessionToken; // to send with the current answer
    wire::EncodedResult m_encodedResult; // the current answer's result, already written

    // Guards m_leases while a request may be cancelled from another thread.
    mutable QMutex m_cancelMutex;
};

} // namespace updateserver
