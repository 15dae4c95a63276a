#include "updateserver/UpdateServer.h"

#include "updateserver/Providers.h"

#include "platform/wire/Client.h"
#include "platform/wire/Frame.h"
#include "updateserver/AttachmentPool.h"
#include "updateserver/LineRecorder.h"
#include "updateserver/RunHolder.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerMethods.h"
#include "updateserver/Session.h"
#include "updateserver/StatusHttp.h"

#include <QHash>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace updateserver {

namespace {

// How long a client may take to receive its answer before the connection is given up.
constexpr qint64 kWriteTimeoutMs = 5 * 60'000;
// How long what a refused client still sends is read and dropped before closing, so that the
// close does not reset the connection before the client has read the reason.
constexpr qint64 kDrainMs = 2000;
// How often the time limits are looked at.
constexpr int kTickMs = 100;
// Descriptors kept apart from client connections: the storage's attachments (on a Firebird
// server each is a socket), the status pages, the listener and what the libraries open.
constexpr int kReservedDescriptors = 64;
// Accounts the requests run as: the storage's owner and the two provider users.
constexpr int kAccounts = 3;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Raises the soft open-files limit to the hard one (the most an unprivileged process may take)
// and returns the limit now in force.
int raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(1) << 30)
        return 1 << 30;
    return static_cast<int>(limit.rlim_cur);
}

// A socket bound to `address` and `port`, non-blocking, not yet listening (the caller listens
// once it is ready to serve). "Any" takes IPv6 and IPv4 alike where the system has IPv6.
int listenOn(const QHostAddress &address, quint16 port, QString *error)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    bool dualStack = false;
    const auto v4 = [&](quint32 ip) {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(ip);
        length = sizeof *a;
        family = AF_INET;
    };
    const auto v6 = [&](const Q_IPV6ADDR &ip) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, &ip, sizeof ip);
        length = sizeof *a;
        family = AF_INET6;
    };
    if (address == QHostAddress(QHostAddress::Any)) {
        v6(QHostAddress(QHostAddress::AnyIPv6).toIPv6Address());
        dualStack = true;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        v6(address.toIPv6Address());
    } else {
        v4(address.toIPv4Address());
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && dualStack) {
        // No IPv6 here: any IPv4 address.
        v4(INADDR_ANY);
        dualStack = false;
        fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        *error = systemError(errno);
        return -1;
    }
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (dualStack)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        const int e = errno;
        ::close(fd);
        *error = systemError(e);
        if (port < 1024 && e == EACCES)
            *error += QStringLiteral(" (portas abaixo de 1024 exigem privilégio de "
                                     "administrador; use --port ou port= no UpdateServer.conf)");
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
}

// A fixed set of threads running queued jobs in order.
class WorkerPool
{
public:
    void start(int count)
    {
        m_stopping = false;
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    void submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }
    // Runs what is queued, then ends the threads.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto &t : m_threads)
            t.join();
        m_threads.clear();
    }
    int threadCount() const { return static_cast<int>(m_threads.size()); }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

// One client connection, owned by the connection thread. While a request runs (Busy) a worker
// uses the session; the connection thread touches it only to cancel that request.
struct Connection
{
    enum class State { Reading, Busy, Writing, Draining };

    int fd = -1;
    QHostAddress peer;
    QString peerKey;
    std::unique_ptr<Session> session;
    wire::FrameReader reader;
    State state = State::Reading;
    QByteArray out;
    qsizetype written = 0;
    bool closeAfterWrite = false; // the answer is a refusal: drain and close once it is sent
    bool closed = false;          // the descriptor is closed; the session goes once idle
    bool watched = false;         // registered with epoll
    quint32 events = 0;
    qint64 idleDeadline = 0;
    qint64 frameDeadline = 0; // 0: no frame started
    qint64 writeDeadline = 0;
    qint64 requestDeadline = 0;
    std::atomic<bool> cancelled{false};
};

using ConnectionPtr = std::shared_ptr<Connection>;

} // namespace

struct UpdateServer::Impl
{
    UpdateServer &owner;
    std::atomic<int> connections{0};
    std::atomic<quint16> port{0};
    int maxConnections = 0;
    int descriptorLimit = 0;
    std::unique_ptr<StatusHttp> status;
    LoginThrottle throttle;
    std::unique_ptr<AttachmentPools> pools;
    std::unique_ptr<RunHolder> runs;
    LineRecorder lines;
    WorkerPool workers;

    // Connection thread.
    std::thread thread;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    int spareFd = -1; // given up to answer a client when the process is out of descriptors
    std::atomic<bool> stopRequested{false};
    bool stopping = false;
    std::unordered_map<int, ConnectionPtr> open; // by descriptor
    QHash<QString, int> perAddress;
    int busy = 0;

    // Answers finished by the workers, for the connection thread.
    std::mutex doneMutex;
    std::vector<std::pair<ConnectionPtr, QByteArray>> done;

    explicit Impl(UpdateServer &o)
        : owner(o)
    {
    }

    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }

    void run();
    void acceptAll();
    void refuse(int fd, const QString &reason);
    void onEvent(const ConnectionPtr &c, quint32 events);
    void readFrom(const ConnectionPtr &c);
    void nextFrame(const ConnectionPtr &c);
    void startRequest(const ConnectionPtr &c, QByteArray payload);
    void finishRequests();
    void flush(const ConnectionPtr &c);
    void sendThenClose(const ConnectionPtr &c, const QString &reason);
    void watch(const ConnectionPtr &c, quint32 events);
    void unwatch(const ConnectionPtr &c);
    void close(const ConnectionPtr &c);
    void retire(const ConnectionPtr &c);
    void cancel(const ConnectionPtr &c);
    void tick(qint64 now);
    void beginStop();
};

void UpdateServer::Impl::watch(const ConnectionPtr &c, quint32 events)
{
    if (c->watched && c->events == events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c->fd;
    ::epoll_ctl(epollFd, c->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
    c->watched = true;
    c->events = events;
}

void UpdateServer::Impl::unwatch(const ConnectionPtr &c)
{
    if (!c->watched)
        return;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
    c->watched = false;
}

void UpdateServer::Impl::run()
{
    std::vector<epoll_event> events(256);
    qint64 lastTick = nowMs();
    for (;;) {
        if (stopping && busy == 0)
            break;
        const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), kTickMs);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd) {
                quint64 count = 0;
                [[maybe_unused]] const auto r = ::read(wakeFd, &count, sizeof count);
                finishRequests();
                if (stopRequested && !stopping)
                    beginStop();
            } else if (fd == listenFd) {
                acceptAll();
            } else if (const auto it = open.find(fd); it != open.end()) {
                const ConnectionPtr c = it->second; // close() may erase the entry
                onEvent(c, events[i].events);
            }
        }
        const qint64 now = nowMs();
        if (now - lastTick >= kTickMs) {
            lastTick = now;
            tick(now);
        }
    }
}

void UpdateServer::Impl::acceptAll()
{
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&addr), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
                // Out of descriptors: the spare one makes room to tell the client, then is
                // taken again.
                ::close(spareFd);
                const int late = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (late >= 0)
                    refuse(late, QStringLiteral("Servidor ocupado: sem descritores de arquivo "
                                                "livres; tente novamente mais tarde"));
                spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            return; // EAGAIN: nothing more waiting
        }
        const QHostAddress peer(reinterpret_cast<const sockaddr *>(&addr));
        const QString key = peer.toString();
        const int fromPeer = perAddress.value(key);
        if (static_cast<int>(open.size()) >= maxConnections) {
            refuse(fd, QStringLiteral("Servidor ocupado: %1 conexões abertas; tente novamente "
                                      "mais tarde")
                           .arg(open.size()));
            continue;
        }
        if (fromPeer >= owner.config().maxConnectionsPerAddress) {
            refuse(fd, QStringLiteral("Conexões demais deste endereço (%1); tente novamente "
                                      "mais tarde")
                           .arg(fromPeer));
            continue;
        }
        // A client gone without a word (its machine off, the network cut) must not hold its run
        // of a registration for hours.
        wire::enableKeepAlive(fd);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->peer = peer;
        c->peerKey = key;
        c->session = std::make_unique<Session>(owner.config(), owner.providers(),
                                               ServerMethods::standard(), *pools, runs.get(),
                                               port.load(), peer, &throttle, &lines);
        // Only a connection that may send admin commands (they carry whole scripts) may send
        // the largest frames.
        c->reader = wire::FrameReader(c->session->adminAllowed() ? wire::kMaxFrameSize
                                                                 : wire::kMaxClientRequestSize);
        c->idleDeadline = nowMs() + qint64(owner.config().idleTimeoutSeconds) * 1000;
        open.emplace(fd, c);
        ++perAddress[key];
        connections.store(static_cast<int>(open.size()));
        watch(c, EPOLLIN | EPOLLRDHUP);
    }
}

void UpdateServer::Impl::refuse(int fd, const QString &reason)
{
    // No session for one more: the client learns why instead of waiting for nothing.
    const QByteArray frame = wire::encodeFrame(wire::encodeError(-1, reason));
    [[maybe_unused]] const auto sent =
        ::send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void UpdateServer::Impl::onEvent(const ConnectionPtr &c, quint32 events)
{
    switch (c->state) {
    case Connection::State::Busy:
        // The client closed its side (or reset the connection) while its request runs: the
        // statement is cancelled. Not watched again until the answer is ready.
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            unwatch(c);
            cancel(c);
        }
        return;
    case Connection::State::Writing:
        if (events & (EPOLLHUP | EPOLLERR))
            close(c);
        else
            flush(c);
        return;
    case Connection::State::Reading:
    case Connection::State::Draining:
        readFrom(c);
        return;
    }
}

void UpdateServer::Impl::readFrom(const ConnectionPtr &c)
{
    char buffer[64 * 1024];
    // Enough for one turn; the rest waits for the next, so one busy client does not starve the
    // others.
    for (int turn = 0; turn < 16; ++turn) {
        const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (c->state == Connection::State::Draining)
                continue;
            c->reader.append(QByteArray(buffer, n));
            if (n < static_cast<ssize_t>(sizeof buffer))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close(c); // the client left (or the connection failed)
        return;
    }
    if (c->state == Connection::State::Reading) {
        c->idleDeadline = nowMs() + qint64(owner.config().idleTimeoutSeconds) * 1000;
        nextFrame(c);
    }
}

void UpdateServer::Impl::nextFrame(const ConnectionPtr &c)
{
    QByteArray payload;
    switch (c->reader.next(payload)) {
    case wire::FrameReader::Status::Complete:
        startRequest(c, std::move(payload));
        return;
    case wire::FrameReader::Status::TooLarge:
        // A frame above the bound cannot be skipped safely: the client gets the reason, then
        // the connection ends.
        sendThenClose(c, QStringLiteral("Mensagem de %1 bytes excede o limite de %2 bytes; "
                                        "conexão encerrada")
                             .arg(c->reader.refusedLength())
                             .arg(c->reader.maxFrameSize()));
        return;
    case wire::FrameReader::Status::Incomplete:
        // Once a frame has started, the rest of it must arrive within the read time.
        if (c->reader.buffered() == 0)
            c->frameDeadline = 0;
        else if (c->frameDeadline == 0)
            c->frameDeadline = nowMs() + qint64(owner.config().readTimeoutSeconds) * 1000;
        return;
    }
}

// The answer to a ping, which the connection thread gives at once: a client waiting long for an
// answer asks on another connection whether the server is still there, and must hear back even
// while every worker is busy. Empty for any other request.
static QByteArray pingAnswer(const QByteArray &payload)
{
    if (payload.size() > 64)
        return {};
    try {
        const QCborValue value = wire::decodePayload(payload, wire::kMaxRequestItems);
        if (std::holds_alternative<wire::PingRequest>(wire::decodeRequest(value)))
            return wire::encodeFrame(
                wire::encodeResult(wire::requestId(value), QCborValue(QCborValue::Null)));
    } catch (const std::exception &) {
        // Not a ping: the session answers it (and explains what is wrong with it).
    }
    return {};
}

void UpdateServer::Impl::startRequest(const ConnectionPtr &c, QByteArray payload)
{
    if (QByteArray pong = pingAnswer(payload); !pong.isEmpty()) {
        c->state = Connection::State::Writing;
        c->out = std::move(pong);
        c->written = 0;
        c->writeDeadline = nowMs() + kWriteTimeoutMs;
        flush(c);
        return;
    }
    c->state = Connection::State::Busy;
    c->frameDeadline = 0;
    c->cancelled = false;
    c->requestDeadline = nowMs() + qint64(owner.config().requestTimeLimitSeconds) * 1000;
    ++busy;
    // Only a hang-up is of interest until the answer is ready.
    watch(c, EPOLLRDHUP);
    const int limit = owner.config().requestTimeLimitSeconds;
    workers.submit([this, c, limit, payload = std::move(payload)] {
        QCborMap answer = c->session->handle(payload);
        if (c->cancelled && answer.value(QStringLiteral("ok")).toBool() == false)
            answer.insert(QStringLiteral("error"),
                          QStringLiteral("Requisição cancelada: excedeu o tempo limite de %1 s "
                                         "ou o cliente desconectou")
                              .arg(limit));
        // The session's frame carries a result it wrote while fetching (a large data packet).
        QByteArray frame = c->session->frame(answer);
        {
            std::lock_guard lock(doneMutex);
            done.emplace_back(c, std::move(frame));
        }
        wake();
    });
}

void UpdateServer::Impl::finishRequests()
{
    std::vector<std::pair<ConnectionPtr, QByteArray>> finished;
    {
        std::lock_guard lock(doneMutex);
        finished.swap(done);
    }
    for (auto &[c, frame] : finished) {
        --busy;
        if (c->closed) {
            retire(c);
            continue;
        }
        c->state = Connection::State::Writing;
        c->out = std::move(frame);
        c->written = 0;
        c->writeDeadline = nowMs() + kWriteTimeoutMs;
        flush(c);
    }
}

void UpdateServer::Impl::flush(const ConnectionPtr &c)
{
    while (c->written < c->out.size()) {
        const ssize_t n = ::send(c->fd, c->out.constData() + c->written,
                                 static_cast<size_t>(c->out.size() - c->written),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(c, EPOLLOUT);
            return;
        }
        close(c);
        return;
    }
    c->out = QByteArray();
    c->written = 0;
    if (c->closeAfterWrite) {
        ::shutdown(c->fd, SHUT_WR);
        c->state = Connection::State::Draining;
        c->writeDeadline = nowMs() + kDrainMs;
        watch(c, EPOLLIN | EPOLLRDHUP);
        return;
    }
    if (stopping) {
        close(c);
        return;
    }
    c->state = Connection::State::Reading;
    c->idleDeadline = nowMs() + qint64(owner.config().idleTimeoutSeconds) * 1000;
    watch(c, EPOLLIN | EPOLLRDHUP);
    // A request the client sent before this answer is already here.
    nextFrame(c);
}

void UpdateServer::Impl::sendThenClose(const ConnectionPtr &c, const QString &reason)
{
    c->state = Connection::State::Writing;
    c->closeAfterWrite = true;
    c->out = wire::encodeFrame(wire::encodeError(-1, reason));
    c->written = 0;
    c->writeDeadline = nowMs() + kWriteTimeoutMs;
    c->reader = wire::FrameReader(0);
    flush(c);
}

void UpdateServer::Impl::close(const ConnectionPtr &c)
{
    if (c->closed)
        return;
    unwatch(c);
    open.erase(c->fd);
    ::close(c->fd);
    c->closed = true;
    if (--perAddress[c->peerKey] <= 0)
        perAddress.remove(c->peerKey);
    connections.store(static_cast<int>(open.size()));
    if (c->state == Connection::State::Busy)
        cancel(c); // its session goes once the worker has finished with it
    else
        retire(c);
}

void UpdateServer::Impl::retire(const ConnectionPtr &c)
{
    // Ending a session may write to the storage (a run left open is closed as interrupted):
    // a worker does it.
    workers.submit([c] { c->session.reset(); });
}

void UpdateServer::Impl::cancel(const ConnectionPtr &c)
{
    if (c->cancelled.exchange(true))
        return;
    c->session->cancel();
}

void UpdateServer::Impl::tick(qint64 now)
{
    std::vector<ConnectionPtr> expired;
    for (const auto &[fd, c] : open) {
        switch (c->state) {
        case Connection::State::Busy:
            if (now >= c->requestDeadline && !c->cancelled)
                cancel(c);
            break;
        case Connection::State::Reading:
            // A silent connection is closed after the idle time; a started frame must be
            // complete within the read time.
            if (c->frameDeadline ? now >= c->frameDeadline : now >= c->idleDeadline)
                expired.push_back(c);
            break;
        case Connection::State::Writing:
        case Connection::State::Draining:
            if (now >= c->writeDeadline)
                expired.push_back(c);
            break;
        }
    }
    for (const auto &c : expired)
        close(c);
}

void UpdateServer::Impl::beginStop()
{
    stopping = true;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
    std::vector<ConnectionPtr> all;
    all.reserve(open.size());
    for (const auto &[fd, c] : open)
        all.push_back(c);
    // Requests in progress are cancelled; their answers end the loop once all are in.
    for (const auto &c : all)
        close(c);
}

// ---------------------------------------------------------------------------------------------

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

    // The descriptors bound how many clients can be served: the limit is raised as far as the
    // system allows, and the connection cap kept below it.
    const int workers = std::max(1, m_config.workers);
    d->descriptorLimit = raiseDescriptorLimit();
    d->maxConnections =
        std::max(1, std::min(m_config.maxConnections,
                             d->descriptorLimit - kReservedDescriptors - kAccounts * workers));

    // listen= in the configuration names the address unless the caller chose one.
    QHostAddress address = requested;
    if (address == QHostAddress(QHostAddress::Any) && !m_config.listen.isEmpty())
        address = QHostAddress(m_config.listen);
    QString error;
    const int listenFd = listenOn(address, m_config.port, &error);
    if (listenFd < 0)
        throw kv::Error(
            QStringLiteral("Não foi possível escutar na porta %1: %2").arg(m_config.port).arg(error));

    if (m_config.statusPort) {
        try {
            auto status = std::make_unique<StatusHttp>(m_config);
            status->start();
            d->status = std::move(status);
        } catch (...) {
            ::close(listenFd);
            throw;
        }
    }

    try {
        d->runs = std::make_unique<RunHolder>(attachStorage(m_config));
    } catch (...) {
        d->status.reset();
        ::close(listenFd);
        throw;
    }
    d->pools = std::make_unique<AttachmentPools>(m_config, workers);
    d->listenFd = listenFd;
    d->port = boundPort(listenFd);
    d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = d->wakeFd;
        ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &ev);
    }
    d->stopRequested = false;
    d->stopping = false;
    d->busy = 0;
    d->workers.start(workers);
    // The attachments the first requests need are made ahead, in parallel, by the workers.
    for (int i = 0; i < workers; ++i)
        d->workers.submit([pools = d->pools.get(), workers] {
            for (const QString &account : {QString(), ServerConfig::kUserControlUser}) {
                try {
                    pools->forAccount(account).fill(workers);
                } catch (const std::exception &) {
                    // Made when a request needs it, and the reason reported to that request.
                }
            }
        });
    d->thread = std::thread([this] { d->run(); });
    // Clients are let in only now that everything they need is up.
    if (::listen(listenFd, SOMAXCONN) != 0) {
        const QString reason = systemError(errno);
        stop();
        throw kv::Error(
            QStringLiteral("Não foi possível escutar na porta %1: %2").arg(m_config.port).arg(reason));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, listenFd, &ev);
}

quint16 UpdateServer::port() const
{
    return d->thread.joinable() ? d->port.load() : quint16(0);
}

bool UpdateServer::isRunning() const
{
    return d->thread.joinable();
}

void UpdateServer::stop()
{
    d->status.reset();
    if (!d->thread.joinable())
        return;
    d->stopRequested = true;
    d->wake();
    d->thread.join();
    // Sessions still queued to end do so now, then the attachments go.
    d->workers.stop();
    d->open.clear();
    d->perAddress.clear();
    d->connections = 0;
    for (int *fd : {&d->listenFd, &d->epollFd, &d->wakeFd, &d->spareFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // The attachments go on a thread of their own: in the program, the last detach of an
    // embedded storage made on the main thread after the termination signal was seen to spin in
    // the engine for ever; made on a fresh thread it returns at once.
    std::thread([this] {
        d->runs.reset();
        d->pools.reset();
    }).join();
    d->port = 0;
}

quint16 UpdateServer::statusPort() const
{
    return d->status ? d->status->port() : 0;
}

int UpdateServer::connectionCount() const
{
    return d->connections.load();
}

int UpdateServer::maxConnections() const
{
    return isRunning() ? d->maxConnections : 0;
}

int UpdateServer::descriptorLimit() const
{
    return d->descriptorLimit;
}

} // namespace updateserver
