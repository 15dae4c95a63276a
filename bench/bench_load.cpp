// Loads Update Server processes with many concurrent protocol clients.
//
//   bench_load [--connections N] [--active M] [--lines K] [--rounds R] [--servers S]
//              [--ramp MS] [--raw L] [--workers W]
//
// A storage on the Firebird server at 127.0.0.1:3050 gets the access-control tables, one system
// whose script has K × R lines, and M + 1 registrations. S server processes (1 or 2) serve it,
// each on its own port. N clients connect (spread over MS milliseconds, alternating between the
// servers) and each asks ValidaVersao; M of them then log in and run R updates of their own
// registration: Iniciar, K × ExecutouLinha, Finaliza. The other N − M stay connected and silent
// until the end.
//
// Before the load, the raw durable work of a recorded line — UPDATE of the registration's line,
// COMMIT — runs L times (default 2,000) in a loop on one attachment: the floor the servers'
// throughput is compared with.
//
// Prints the latency percentiles of the first answer (from the start of the connection),
// Iniciar, ExecutouLinha and Finaliza; the lines recorded per second; the errors; and each
// server's resident memory, threads and open descriptors (idle, with everyone connected, every
// second during the load, at the end). --workers sets the servers' worker threads (workers=).
// Then it checks what the storage kept: every active registration at the script's last line,
// one closed log per round naming that round's lines, no run left held; any difference, like
// any error, makes the exit status 1. The storage is dropped at the end.

#include "access/Criptograph.h"
#include "platform/wire/DataCodec.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"
#include "support/TestServer.h"
#include "updateserver/ServerConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QThread>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One stream on stdout shared by every report, so output from all functions lands in one buffer;
// callers flush it before slow steps so progress shows at once.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Microseconds from the monotonic steady clock, so intervals stay right even if the wall clock
// changes during the run.
qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

struct ProcessFigures
{
    long rssKb = 0;
    int threads = 0;
    int descriptors = 0;
};

// Reads another process's resident size and thread count from /proc/<pid>/status and counts its
// open descriptors as the entries of /proc/<pid>/fd; a file that cannot be read leaves its figures
// at 0.
ProcessFigures figuresOf(qint64 pid)
{
    ProcessFigures f;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // VmRSS is given in kB followed by the unit, so only the first word after the label is
            // taken: "VmRSS:   123456 kB" gives 123456.
            if (line.startsWith("VmRSS:"))
                f.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("Threads:"))
                f.threads = line.mid(8).trimmed().toInt();
        }
    }
    // The entries of /proc/<pid>/fd are symbolic links, many of them to sockets, and QDir lists
    // such links only with the System filter.
    f.descriptors = static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System)
            .size());
    return f;
}

QString figuresText(const ProcessFigures &f)
{
    // rssKb / 1024.0 gives MiB with one decimal, e.g. 262144 kB prints as 256.0 MiB.
    return QStringLiteral("%1 MiB, %2 threads, %3 descritores")
        .arg(f.rssKb / 1024.0, 0, 'f', 1)
        .arg(f.threads)
        .arg(f.descriptors);
}

// Samples are kept in microseconds; text() sorts them in place and reports milliseconds.
struct Latencies
{
    std::vector<qint64> us;
    void add(qint64 v) { us.push_back(v); }
    QString text()
    {
        if (us.empty())
            return QStringLiteral("-");
        std::sort(us.begin(), us.end());
        // Nearest-rank percentile on the sorted samples: index q × (n − 1) rounded, clamped to the
        // last. With n = 11, p90 takes 0.9 × 10 + 0.5 = 9.5, truncated to 9, so us[9].
        const auto at = [&](double q) {
            return us[std::min(us.size() - 1, static_cast<size_t>(q * (us.size() - 1) + 0.5))] /
                   1000.0;
        };
        return QStringLiteral("n=%1 p50 %2 ms, p90 %3 ms, p99 %4 ms, max %5 ms")
            .arg(us.size())
            .arg(at(0.5), 0, 'f', 1)
            .arg(at(0.9), 0, 'f', 1)
            .arg(at(0.99), 0, 'f', 1)
            .arg(us.back() / 1000.0, 0, 'f', 1);
    }
};

struct Options
{
    int connections = 2000;
    int active = 500;
    int lines = 20;
    int rounds = 3;
    int servers = 1;
    int rampMs = 2000;
    int raw = 2000;
    int workers = 0; // 0: the server's default
};

Options parse(const QStringList &args)
{
    Options o;
    // Arguments are read as name/value pairs; a trailing name without a value is ignored, and a
    // value that is not a number reads as 0 through toInt.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == QLatin1String("--connections"))
            o.connections = v;
        else if (args[i] == QLatin1String("--active"))
            o.active = v;
        else if (args[i] == QLatin1String("--lines"))
            o.lines = v;
        else if (args[i] == QLatin1String("--rounds"))
            o.rounds = v;
        else if (args[i] == QLatin1String("--servers"))
            o.servers = v;
        else if (args[i] == QLatin1String("--ramp"))
            o.rampMs = v;
        else if (args[i] == QLatin1String("--raw"))
            o.raw = v;
        else if (args[i] == QLatin1String("--workers"))
            o.workers = v;
        else
            throw kv::Error(QStringLiteral("opção desconhecida: ") + args[i]);
    }
    // There cannot be more active clients than connections, and only one or two servers are run.
    o.active = std::min(o.active, o.connections);
    o.servers = std::clamp(o.servers, 1, 2);
    return o;
}

// One protocol client on a non-blocking socket.
struct Client
{
    // The step names the client's single outstanding request; each answer moves it on, and Done
    // marks a finished or failed client whose later answers are ignored.
    enum class Step { Connecting, Validating, LoggingIn, Starting, Executing, Finishing, Idle, Done };
    int fd = -1;
    int index = 0;
    bool active = false;
    // The registration this client updates; set only for active clients.
    int idupd = 0;
    int usucod = 0;
    // firstLine is the first line of the current round; line carries over from round to round, so
    // round r starts at r × K + 1.
    int firstLine = 0;
    int line = 0; // last line recorded
    int round = 0;
    Step step = Step::Connecting;
    // Set when connect is issued; the first-answer latency counts from here, so it includes the
    // TCP connect.
    qint64 connectedAt = 0;
    // Time of the latest send; since a client has one request outstanding at a time, each answer's
    // latency is measured from it.
    qint64 sentAt = 0;
    qint64 nextId = 1;
    // Accumulates received bytes until whole frames can be taken out.
    wire::FrameReader reader;
    // Encoded bytes the socket has not yet accepted; flush() drains them.
    QByteArray pending;
};

// Drives every client from one thread through one epoll set: connectAll() opens the sockets on a
// ramp and waits for every first answer, then run() logs the active clients in and pumps until
// each finishes its rounds or fails. The latency collections and counters are public so the caller
// reads them afterwards.
class Load
{
public:
    Load(const Options &o, QList<quint16> ports, QVector<int> registrations)
        : m_o(o)
        , m_ports(std::move(ports))
        , m_registrations(std::move(registrations))
    {
        // One epoll set for every client socket; each registration carries the client's position
        // in m_clients as its data.
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~Load()
    {
        // Failed clients already closed their sockets and hold fd −1.
        for (auto &c : m_clients)
            if (c->fd >= 0)
                ::close(c->fd);
        ::close(m_epoll);
    }

    Latencies first, login, iniciar, executou, finaliza;
    int errors = 0;
    QMap<QString, int> errorTexts;
    qint64 loadStart = 0, loadEnd = 0;
    // Count of ExecutouLinha answers across all clients, the numerator of the throughput.
    int recorded = 0;

    // Connects everyone; returns once every client has its first answer.
    void connectAll(const std::function<void()> &onSecond)
    {
        const qint64 start = nowUs();
        int next = 0;
        qint64 lastSample = start;
        // Runs until every connection has either answered ValidaVersao or failed while connecting
        // or validating.
        while (m_answeredFirst + m_failed < m_o.connections) {
            const qint64 now = nowUs();
            // Clients due by now, spread linearly over the ramp. With N = 2000 and 2000 ms, after
            // 500 ms due = 500,000 × 2000 / 2,000,000 = 500, so clients 0 to 500 are open; a ramp
            // of 0 or less opens all at once.
            const qint64 due = m_o.rampMs <= 0 ? m_o.connections
                                               : (now - start) * m_o.connections /
                                                     (qint64(m_o.rampMs) * 1000);
            while (next < m_o.connections && next <= due)
                open(next++);
            // A short wait, so new connections keep to the ramp while events are handled.
            pump(5);
            if (nowUs() - lastSample > 1'000'000) {
                lastSample = nowUs();
                onSecond();
            }
        }
    }

    // Runs the updates of the active clients to their end.
    void run(const std::function<void()> &onSecond)
    {
        // Throughput time counts from here, before the logins are sent.
        loadStart = nowUs();
        // Only active clients that answered ValidaVersao and are still connected log in; the
        // silent ones stay Idle and connected.
        for (auto &c : m_clients)
            if (c->active && c->step == Client::Step::Idle && c->fd >= 0)
                logIn(*c);
        qint64 lastSample = loadStart;
        // Ends when every active client has reached Done or failed after connecting.
        while (m_done + m_failedActive < m_o.active) {
            pump(100);
            if (nowUs() - lastSample > 1'000'000) {
                lastSample = nowUs();
                onSecond();
            }
        }
        loadEnd = nowUs();
    }

private:
    // Creates client i and starts a non-blocking connect; a client that fails at once is still
    // stored, so positions in m_clients keep matching client indexes.
    void open(int i)
    {
        auto c = std::make_unique<Client>();
        c->index = i;
        // Every stride-th client is active, stride = N / M, until M are assigned. With N = 2000
        // and M = 500 the stride is 4, so clients 0, 4, 8, … are active; M = 0 makes none active
        // since the count check fails.
        c->active = i % std::max(1, m_o.connections / std::max(1, m_o.active)) == 0 &&
                    m_activeAssigned < m_o.active;
        // Active and silent clients alike alternate between the servers.
        int server = i % m_ports.size();
        // Active clients take registrations in order and alternate servers by that count, so with
        // two servers they split evenly whatever the stride.
        if (c->active) {
            server = m_activeAssigned % m_ports.size();
            c->idupd = m_registrations[m_activeAssigned++];
        }
        // Non-blocking so one thread can serve thousands of sockets; TCP_NODELAY lets the small
        // request frames leave without delay.
        c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_ports[server]);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        c->connectedAt = nowUs();
        const int rc = ::connect(c->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        // EINPROGRESS is the normal result of a non-blocking connect; completion shows up as
        // writability in pump().
        if (rc != 0 && errno != EINPROGRESS) {
            fail(*c, QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(errno)));
            m_clients.push_back(std::move(c));
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN;
        // The data is the client's position, which equals its index because clients are appended
        // in order from 0.
        ev.data.u32 = static_cast<quint32>(m_clients.size());
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c->fd, &ev);
        m_clients.push_back(std::move(c));
    }

    // Waits up to timeoutMs for at most 256 events and dispatches them: completes connects, writes
    // pending bytes and reads answers.
    void pump(int timeoutMs)
    {
        epoll_event events[256];
        const int n = ::epoll_wait(m_epoll, events, 256, timeoutMs);
        for (int i = 0; i < n; ++i) {
            Client &c = *m_clients[events[i].data.u32];
            // An event can still arrive for a client failed earlier in the same batch; its fd is
            // then −1.
            if (c.fd < 0)
                continue;
            if (c.step == Client::Step::Connecting) {
                // A finished connect's result is read through SO_ERROR once the socket turns
                // writable.
                int error = 0;
                socklen_t len = sizeof error;
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0) {
                    fail(c, QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(error)));
                    continue;
                }
                // After the connect, interest drops to reading; flush() adds writability only
                // while bytes wait.
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u32 = events[i].data.u32;
                ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
                c.step = Client::Step::Validating;
                // Every client's first request; its answer is the first answer being timed.
                send(c, wire::CallRequest{QStringLiteral("TDSCMDScript.ValidaVersao"), {3}});
                continue;
            }
            if (events[i].events & EPOLLOUT)
                flush(c);
            // Hang-up and error go through readFrom, where recv reports them and the client fails.
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                readFrom(c);
        }
    }

    // Queues one request with the client's next id, stamps sentAt and tries to write at once.
    void send(Client &c, const wire::Request &request)
    {
        c.pending += wire::encodeFrame(wire::encodeRequest(request, c.nextId++));
        c.sentAt = nowUs();
        flush(c);
    }

    // Writes queued bytes until empty or the socket would block, then sets the interest: EPOLLOUT
    // only while bytes remain, so a writable socket does not keep waking the loop.
    void flush(Client &c)
    {
        while (!c.pending.isEmpty()) {
            const ssize_t n = ::send(c.fd, c.pending.constData(), c.pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.pending.remove(0, n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            // Any other result, a zero-byte write included, fails the client.
            fail(c, QStringLiteral("send: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | (c.pending.isEmpty() ? 0u : quint32(EPOLLOUT));
        ev.data.u32 = static_cast<quint32>(c.index);
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
    }

    // Drains the socket into the reader until it would block, then hands each complete frame to
    // answered().
    void readFrom(Client &c)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.reader.append(QByteArray(buffer, n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            // A zero-byte read means the server closed the connection.
            fail(c, n == 0 ? QStringLiteral("o servidor fechou a conexão")
                           : QStringLiteral("recv: ") +
                                 QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        QByteArray payload;
        // The fd check stops the loop once an answer has failed and closed the client.
        while (c.fd >= 0 && c.reader.next(payload) == wire::FrameReader::Status::Complete)
            answered(c, wire::decodeAnswer(wire::decodePayload(payload, wire::kMaxRequestItems)));
    }

    // Moves the client Validating → Idle, and LoggingIn → Starting → Executing (K times) →
    // Finishing, back to Starting for each further round until Done after R rounds; each step adds
    // its latency.
    void answered(Client &c, const wire::Answer &answer)
    {
        const qint64 took = nowUs() - c.sentAt;
        if (!answer.ok) {
            fail(c, answer.error);
            return;
        }
        switch (c.step) {
        case Client::Step::Validating:
            first.add(nowUs() - c.connectedAt);
            ++m_answeredFirst;
            c.step = Client::Step::Idle;
            return;
        case Client::Step::LoggingIn: {
            login.add(took);
            const ds::DataPacket packet = wire::decodePacket(answer.result);
            // The login query must return exactly one row; its first column is the user code
            // Iniciar needs.
            if (packet.rows.size() != 1) {
                fail(c, QStringLiteral("login recusado"));
                return;
            }
            c.usucod = packet.rows[0].value(0).toInt();
            start(c);
            return;
        }
        case Client::Step::Starting:
            iniciar.add(took);
            // line holds the last line of earlier rounds, so with K = 20 round 0 starts at 1 and
            // round 1 at 21.
            c.firstLine = c.line + 1;
            c.step = Client::Step::Executing;
            record(c);
            return;
        case Client::Step::Executing:
            executou.add(took);
            ++recorded;
            if (c.line - c.firstLine + 1 < m_o.lines) {
                record(c);
            } else {
                c.step = Client::Step::Finishing;
                send(c, wire::CallRequest{QStringLiteral("TClientLog.Finaliza"),
                                          {c.firstLine, c.line, QString()}});
            }
            return;
        case Client::Step::Finishing:
            finaliza.add(took);
            // The next round starts at once with Iniciar; the login is not repeated.
            if (++c.round < m_o.rounds) {
                start(c);
            } else {
                c.step = Client::Step::Done;
                ++m_done;
            }
            return;
        default:
            return;
        }
    }

    // Opens the user-control query as ADM with the password encrypted as a parameter; the answer
    // is handled in the LoggingIn step.
    void logIn(Client &c)
    {
        c.step = Client::Step::LoggingIn;
        const ds::Params params{{QStringLiteral("USUSENHA"), ds::FieldType::Text,
                                 TCriptograph::Encrypt(QStringLiteral("840917"), 2958)},
                                {QStringLiteral("USULOGIN"), ds::FieldType::Text,
                                 QStringLiteral("ADM")}};
        send(c, wire::OpenRequest{QStringLiteral("TDSUsuario"), QStringLiteral("dspUserControl"),
                                  wire::encodeParams(params),
                                  QStringLiteral("SELECT USUCOD FROM UCUSUARIO WHERE USUSENHA = "
                                                 ":USUSENHA and USULOGIN = :USULOGIN")});
    }

    void start(Client &c)
    {
        c.step = Client::Step::Starting;
        send(c, wire::CallRequest{QStringLiteral("TClientLog.Iniciar"), {c.usucod, c.idupd}});
    }

    // Advances the line before sending, so the first ExecutouLinha of a round names firstLine.
    void record(Client &c)
    {
        ++c.line;
        send(c, wire::CallRequest{QStringLiteral("TDSCMDScript.ExecutouLinha"), {c.idupd, c.line}});
    }

    // Counts the error, grouped by its first 120 characters, and adds the client to the counter
    // that ends the current phase: m_failed while connecting or validating, m_failedActive for an
    // active client later; then closes the socket and marks the client Done.
    void fail(Client &c, const QString &why)
    {
        ++errors;
        ++errorTexts[why.left(120)];
        if (c.step == Client::Step::Connecting || c.step == Client::Step::Validating)
            ++m_failed;
        else if (c.active && c.step != Client::Step::Done)
            ++m_failedActive;
        if (c.fd >= 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
        }
        c.fd = -1;
        c.step = Client::Step::Done;
    }

    const Options m_o;
    QList<quint16> m_ports;
    QVector<int> m_registrations;
    int m_epoll = -1;
    // unique_ptr keeps each Client at a fixed address while the vector grows, so references held
    // during dispatch stay valid.
    std::vector<std::unique_ptr<Client>> m_clients;
    // Registrations handed out so far, also the position of the next one in m_registrations.
    int m_activeAssigned = 0;
    int m_answeredFirst = 0;
    int m_failed = 0;
    int m_failedActive = 0;
    // Active clients that completed every round; with m_failedActive it ends run().
    int m_done = 0;
};

// The durable work of recording one line, alone: UPDATE of the registration's line and COMMIT.
double rawLoop(support::TestServer &storage, int idupd, int count)
{
    // One attachment for the whole loop; each line is its own transaction and commit. Returns
    // lines per second: 2000 lines in 4 s give 500.
    fb::Attachment db = storage.attachStorage();
    const qint64 start = nowUs();
    for (int i = 0; i < count; ++i) {
        fb::Transaction tr = db.startTransaction();
        fb::Statement(db, tr,
                      QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?"))
            .execute({i + 1, idupd});
        tr.commit();
    }
    return count / ((nowUs() - start) / 1e6);
}

int runBench(const Options &o)
{
    // Every client is a descriptor of this process.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft limit to the hard one, since thousands of client sockets must fit in this
    // process.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    // The file name carries this process's pid, so concurrent runs get different databases.
    const QString database =
        QStringLiteral("127.0.0.1:%1/bench_load_%2.fdb")
            .arg(qEnvironmentVariable("KV_FB_SERVER_DIR", QStringLiteral("/tmp/korvane-fb-data")))
            .arg(QCoreApplication::applicationPid());
    QDir().mkpath(qEnvironmentVariable("KV_FB_SERVER_DIR", QStringLiteral("/tmp/korvane-fb-data")));
    // Room for every client plus 100, so the server's limits do not turn the load away; an idle
    // timeout of 3600 keeps silent clients connected through a long run.
    QStringList settings{QStringLiteral("maxConnections=%1").arg(o.connections + 100),
                         QStringLiteral("maxConnectionsPerAddress=%1").arg(o.connections + 100),
                         QStringLiteral("idleTimeout=3600")};
    if (o.workers > 0)
        settings << QStringLiteral("workers=%1").arg(o.workers);
    support::TestServer storage(3, true, database, settings);
    // Declared after storage, so it is destroyed first while storage still exists; it stops the
    // server and drops the database on every way out of runBench, an exception included, and only
    // warns if that fails.
    struct Drop
    {
        support::TestServer &s;
        ~Drop()
        {
            try {
                s.stop();
                s.attachStorage().dropDatabase();
            } catch (const std::exception &e) {
                out() << "Aviso: o banco de teste não foi removido: " << kv::messageOf(e) << '\n';
            }
        }
    } drop{storage};

    out() << "Preparando " << database << ": " << o.active + 1 << " cadastros, script de "
          << o.lines * o.rounds << " linhas\n";
    out().flush();
    storage.createAccessTables();
    storage.addSystem(1, QStringLiteral("Bench"));
    storage.addCustomer(1, QStringLiteral("Cliente"));
    QStringList lines;
    for (int i = 0; i < o.lines * o.rounds; ++i)
        lines << QStringLiteral("UPDATE BENCH SET N = %1;").arg(i);
    storage.appendScript(1, lines);
    QVector<int> registrations;
    // M + 1 registrations: the first M go to the active clients, the last to the raw loop, so its
    // line counter does not touch the checked ones.
    for (int i = 0; i <= o.active; ++i)
        registrations << storage.addRegistration(1, 1, QStringLiteral("Base %1").arg(i),
                                                 QStringLiteral("127.0.0.1:/bench/base%1.fdb")
                                                     .arg(i));
    const int rawIdupd = registrations.takeLast();
    storage.stop();

    const double raw = rawLoop(storage, rawIdupd, o.raw);
    out() << QStringLiteral("Laço bruto UPDATE+COMMIT: %1 linhas/s\n").arg(raw, 0, 'f', 0);
    out().flush();

    std::vector<std::unique_ptr<support::ServerProcess>> servers;
    QList<quint16> ports;
    // Every server reads the same configuration; ports are collected in start order, which is how
    // clients pick their server.
    for (int i = 0; i < o.servers; ++i) {
        servers.push_back(std::make_unique<support::ServerProcess>(storage.configPath()));
        servers.back()->start();
        ports << servers.back()->port();
    }
    // A server answers as soon as it listens; its workers and attachments come right after.
    QThread::sleep(2);
    const auto report = [&](const QString &when) {
        for (size_t i = 0; i < servers.size(); ++i)
            out() << "  servidor " << i + 1 << " " << when << ": "
                  << figuresText(figuresOf(servers[i]->pid())) << '\n';
        out().flush();
    };
    report(QStringLiteral("ocioso"));

    Load load(o, ports, registrations);
    std::vector<long> peak(servers.size(), 0), low(servers.size(), 0);
    const auto sample = [&] {
        for (size_t i = 0; i < servers.size(); ++i) {
            const long rss = figuresOf(servers[i]->pid()).rssKb;
            peak[i] = std::max(peak[i], rss);
            // 0 means no sample yet, so the first sample sets the low mark.
            low[i] = low[i] ? std::min(low[i], rss) : rss;
        }
    };
    const qint64 t0 = nowUs();
    load.connectAll(sample);
    out() << QStringLiteral("%1 conexões em %2 s\n")
                 .arg(o.connections)
                 .arg((nowUs() - t0) / 1e6, 0, 'f', 2);
    report(QStringLiteral("com todos conectados"));
    // Resets the range so the figures printed after the load cover run() only.
    std::fill(peak.begin(), peak.end(), 0);
    std::fill(low.begin(), low.end(), 0);
    load.run(sample);
    report(QStringLiteral("ao fim da carga"));
    for (size_t i = 0; i < servers.size(); ++i)
        out() << QStringLiteral("  servidor %1 durante a carga: memória de %2 a %3 MiB\n")
                     .arg(i + 1)
                     .arg(low[i] / 1024.0, 0, 'f', 1)
                     .arg(peak[i] / 1024.0, 0, 'f', 1);

    // Throughput over run() only, e.g. 30,000 lines in 60 s give 500 lines/s; divided by the raw
    // loop's rate it gives the printed ratio.
    const double seconds = (load.loadEnd - load.loadStart) / 1e6;
    const double rate = load.recorded / seconds;
    out() << QStringLiteral("%1 conexões (%2 ativas), %3 servidor(es), %4 linhas × %5 rodadas\n")
                 .arg(o.connections)
                 .arg(o.active)
                 .arg(o.servers)
                 .arg(o.lines)
                 .arg(o.rounds);
    out() << "Primeira resposta: " << load.first.text() << '\n';
    out() << "Login:             " << load.login.text() << '\n';
    out() << "Iniciar:           " << load.iniciar.text() << '\n';
    out() << "ExecutouLinha:     " << load.executou.text() << '\n';
    out() << "Finaliza:          " << load.finaliza.text() << '\n';
    out() << QStringLiteral("Vazão: %1 linhas em %2 s = %3 linhas/s (%4× o laço bruto)\n")
                 .arg(load.recorded)
                 .arg(seconds, 0, 'f', 1)
                 .arg(rate, 0, 'f', 0)
                 .arg(rate / raw, 0, 'f', 2);
    out() << "Erros: " << load.errors << '\n';
    for (auto it = load.errorTexts.cbegin(); it != load.errorTexts.cend(); ++it)
        out() << "  " << it.value() << "× " << it.key() << '\n';
    out().flush();
    for (auto &s : servers)
        s->stop();

    // What the storage kept: each active registration at its last line, one closed log per
    // round naming the round's lines, no run left held.
    const int expectedLine = o.lines * o.rounds;
    int wrongLines = 0;
    int wrongLogs = 0;
    // After takeLast() the vector holds exactly the M active registrations.
    for (int i = 0; i < o.active; ++i) {
        const int idupd = registrations[i];
        // Every line of every round recorded leaves UPDLINHA at K × R, e.g. 60 with K = 20 and R =
        // 3.
        if (storage.queryStorage(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE IDUPD = ?"),
                                 {idupd})
                .value(0)
                .value(0)
                .toInt() != expectedLine)
            ++wrongLines;
        const auto logs = storage.queryStorage(
            QStringLiteral("SELECT LOGPRIMEIRALINHA, LOGULTIMALINHA FROM CLIENTLOG WHERE IDUPD = ? "
                           "AND LOGDATAFIM IS NOT NULL AND COALESCE(CHAR_LENGTH(LOGERRO), 0) = 0 "
                           "ORDER BY IDLOG"),
            {idupd});
        // Exactly R logs, round r covering r × K + 1 through (r + 1) × K; with K = 20, round 1
        // must cover 21 to 40.
        bool right = logs.size() == o.rounds;
        for (int r = 0; right && r < o.rounds; ++r)
            right = logs[r].value(0).toInt() == r * o.lines + 1 &&
                    logs[r].value(1).toInt() == (r + 1) * o.lines;
        if (!right)
            ++wrongLogs;
    }
    // Any row left in UPDRUN counts as a held run.
    const int held =
        storage.queryStorage(QStringLiteral("SELECT COUNT(*) FROM UPDRUN")).value(0).value(0).toInt();
    out() << QStringLiteral("Armazenamento: %1 cadastros na linha %2 (%3 fora dela), %4 logs "
                            "fechados por cadastro (%5 cadastros com logs diferentes), %6 "
                            "execuções presas\n")
                 .arg(o.active - wrongLines)
                 .arg(expectedLine)
                 .arg(wrongLines)
                 .arg(o.rounds)
                 .arg(wrongLogs)
                 .arg(held);
    out().flush();
    return load.errors == 0 && wrongLines == 0 && wrongLogs == 0 && held == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return runBench(parse(app.arguments()));
    } catch (const std::exception &e) {
        // Bad options and any failure of the bench end with status 2, kept apart from the 1 of a
        // failed check.
        out() << "Falhou: " << kv::messageOf(e) << '\n';
        return 2;
    }
}
