/*
 * Serves the status pages, a JSON status feed and a metrics text over HTTP, on a thread of their
 * own, only to requests that present the configured token. StatusHttp::start() launches
 * HttpThread, whose run() builds the Server, opens the listening socket and reports success or an
 * error through a promise that start() waits on. Server::handleRequest() passes each request to
 * route(), which applies the login throttle, login, logout and authorisation before dispatching
 * GET paths to read(). read() runs StatusData loaders in one read-only snapshot and hands their
 * rows to a page renderer. A storage failure drops the attachment, so the next read attaches
 * again.
 */
#include "updateserver/StatusHttp.h"

#include "updateserver/Schema.h"
#include "updateserver/Session.h"
#include "updateserver/StatusData.h"
#include "updateserver/StatusPages.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include <future>
#include <optional>

namespace updateserver {

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

// The number of days, ending today, in the overview's runs-per-day figures.
constexpr int kDays = 30;

// One reply as route() builds it. handleRequest() writes the common headers first and then adds
// `headers`.
struct Response
{
    Status status = Status::Ok;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

Response html(const QByteArray &body, Status status = Status::Ok)
{
    return {status, "text/html; charset=utf-8", body, {}};
}

// A 303 with an empty body, so the browser follows `location` with a GET. Used after login and
// logout and for unauthorised page requests.
Response redirect(const QByteArray &location)
{
    Response r{Status::SeeOther, "text/plain; charset=utf-8", "", {}};
    r.headers << qMakePair(QByteArray("Location"), location);
    return r;
}

// Form fields and query strings: "+" stands for a blank there.
QUrlQuery formFields(QByteArray encoded)
{
    // QUrlQuery does not decode "+" as a blank, so it becomes %20 first. "a+b%2B" thus decodes to
    // "a b+", because a literal plus arrives encoded as %2B.
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(encoded));
}

QString field(const QUrlQuery &q, const QString &name)
{
    return q.queryItemValue(name, QUrl::FullyDecoded);
}

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    // Names are compared without regard to case. The first match wins, and an absent header gives
    // an empty array.
    for (const auto &[key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QByteArray cookie(const QHttpServerRequest &request, const QByteArray &name)
{
    // Splits the Cookie header at ';', trims each pair and returns the value of the first pair
    // whose name matches exactly. Pairs without '=' or with an empty name are skipped.
    for (const QByteArray &part : header(request, "Cookie").split(';')) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq > 0 && item.left(eq) == name)
            return item.mid(eq + 1);
    }
    return {};
}

} // namespace

// Shared by StatusHttp and its thread. The thread writes the bound port before fulfilling the
// promise that start() waits on, so start() sees the port once the future completes.
struct StatusHttp::Impl
{
    std::unique_ptr<QThread> thread;
    quint16 port = 0;
};

namespace {

class Server : public QAbstractHttpServer
{
public:
    explicit Server(const ServerConfig &config)
        : m_config(config)
    {
        // A fresh random 32-byte key per Server, filled as eight 32-bit words. Keyed hashes, and
        // with them the session cookie value, change whenever a new Server is created.
        QByteArray key(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()),
                                              key.size() / 4);
        m_key = key;
        // The session cookie carries the hex of the token's keyed hash. The browser can then prove
        // it logged in without holding the token, and the cookie stops matching once the key
        // changes.
        m_session = keyed(m_config.statusToken.toUtf8()).toHex();
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        Response r;
        try {
            // Any exception from routing or the storage becomes a 503 page instead of leaving the
            // handler.
            r = route(request);
        } catch (const std::exception &e) {
            // The storage went away or refused: the next request attaches again.
            m_db = fb::Attachment();
            r = html(status::unavailablePage(
                         QStringLiteral("Não foi possível ler o banco do servidor:\n") +
                         kv::messageOf(e)),
                     Status::ServiceUnavailable);
        }
        // Every response, errors included, gets no-store caching, nosniff, a ban on framing, no
        // referrer and a content policy that allows only inline styles, data images and forms
        // posted back to this server.
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(r.status);
        responder.writeHeader("Content-Type", r.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(r.body.size()));
        responder.writeHeader("Cache-Control", "no-store");
        responder.writeHeader("X-Content-Type-Options", "nosniff");
        responder.writeHeader("X-Frame-Options", "DENY");
        responder.writeHeader("Referrer-Policy", "no-referrer");
        responder.writeHeader("Content-Security-Policy",
                              "default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                              "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        for (const auto &[name, value] : r.headers)
            responder.writeHeader(name, value);
        responder.writeBody(r.body);
        return true;
    }

    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    // A keyed hash of a secret: compared instead of the secrets themselves, so the comparison
    // takes the same time whatever the secrets' lengths and contents.
    QByteArray keyed(const QByteArray &secret) const
    {
        return QMessageAuthenticationCode::hash(secret, m_key, QCryptographicHash::Sha256);
    }

    bool sameSecret(const QByteArray &presented, const QByteArray &expected) const
    {
        // Both hashes are 32-byte SHA-256 outputs, so the loop covers equal lengths. Every
        // differing byte sets bits in diff, and the result is checked only once, after the loop.
        const QByteArray a = keyed(presented), b = keyed(expected);
        unsigned char diff = 0;
        for (qsizetype i = 0; i < a.size(); ++i)
            diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        return diff == 0;
    }

    // A token presented in a header or the login form, counted for the address it came from:
    // a wrong one makes that address wait before it is heard again.
    bool rightToken(const QHttpServerRequest &request, const QByteArray &presented)
    {
        // Each check reports its outcome for the remote address to the throttle, which
        // tooManyAttempts() consults on later requests.
        const bool right = sameSecret(presented, m_config.statusToken.toUtf8());
        if (right)
            m_throttle.succeeded(request.remoteAddress());
        else
            m_throttle.failed(request.remoteAddress());
        return right;
    }

    static QByteArray bearerToken(const QHttpServerRequest &request)
    {
        const QByteArray auth = header(request, "Authorization").trimmed();
        // The size test requires something after "Bearer ". The scheme matches without regard to
        // case and the rest is trimmed, so "bearer  abc" yields "abc".
        if (auth.size() > 7 && auth.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
            return auth.mid(7).trimmed();
        return {};
    }

    bool authorised(const QHttpServerRequest &request)
    {
        // A bearer header takes precedence over the cookie and is counted by the throttle. A
        // cookie is only compared with the session value and is never counted.
        if (const QByteArray token = bearerToken(request); !token.isEmpty())
            return rightToken(request, token);
        const QByteArray c = cookie(request, kStatusCookie);
        return !c.isEmpty() && sameSecret(c, m_session);
    }

    // An address that has just presented wrong tokens is refused for a while, whatever it
    // presents now, without the token being looked at: guessing goes no faster than the
    // throttle allows, and nobody else waits for it.
    std::optional<Response> tooManyAttempts(const QHttpServerRequest &request) const
    {
        // Only requests that present a token can be refused here: those with a bearer header, and
        // login form posts. Cookie page requests and logouts always pass.
        if (bearerToken(request).isEmpty() &&
            !(request.url().path() == QLatin1String("/entrar") &&
              request.method() == Method::Post))
            return std::nullopt;
        const int ms = m_throttle.retryAfterMs(request.remoteAddress());
        if (ms == 0)
            return std::nullopt;
        // Rounds up to whole seconds: 1500 ms gives 2 and 1 ms gives 1, so the reply never says 0
        // while a wait remains.
        const int seconds = (ms + 999) / 1000;
        const QString text =
            QStringLiteral("Muitas tentativas com token inválido. Tente novamente em %1 s.")
                .arg(seconds);
        // The login form gets its page back with the message, while programs get plain text. Both
        // carry Retry-After in seconds.
        Response r = request.url().path() == QLatin1String("/entrar")
                         ? html(status::loginPage(text), Status::TooManyRequests)
                         : Response{Status::TooManyRequests, "text/plain; charset=utf-8",
                                    (text + QLatin1Char('\n')).toUtf8(), {}};
        r.headers << qMakePair(QByteArray("Retry-After"), QByteArray::number(seconds));
        return r;
    }

    Response route(const QHttpServerRequest &request)
    {
        const QString path = request.url().path();
        const Method method = request.method();
        // The throttle is checked first, so a refused address reaches neither the token comparison
        // nor the login handler.
        if (auto refused = tooManyAttempts(request))
            return *refused;
        if (path == QLatin1String("/entrar")) {
            if (method == Method::Post)
                return login(request);
            if (method == Method::Get)
                return authorised(request) ? redirect("/") : html(status::loginPage(QString()));
            return notAllowed();
        }
        // Logout needs no authorisation but only accepts POST, so a GET gets 405. The cookie is
        // cleared with an empty value and Max-Age=0.
        if (path == QLatin1String("/sair")) {
            if (method != Method::Post)
                return notAllowed();
            Response r = redirect("/entrar");
            r.headers << qMakePair(QByteArray("Set-Cookie"),
                                   QByteArray(kStatusCookie) +
                                       "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
            return r;
        }
        // Metrics and /api/ callers get a 401 with a Bearer challenge instead of a redirect to a
        // login form.
        const bool forPrograms =
            path == QLatin1String("/metrics") || path.startsWith(QLatin1String("/api/"));
        if (!authorised(request)) {
            if (!forPrograms)
                return redirect("/entrar");
            Response r{Status::Unauthorized,
                       "text/plain; charset=utf-8",
                       "Token de acesso ausente ou inválido.\n",
                       {}};
            r.headers << qMakePair(QByteArray("WWW-Authenticate"),
                                   QByteArray("Bearer realm=\"Korvane Update Server\""));
            return r;
        }
        // Past authorisation only GET is served; any other method gets 405.
        if (method != Method::Get)
            return notAllowed();

        // One clock reading per request, shared by the loaders and the renderers.
        const QDateTime now = QDateTime::currentDateTime();
        // At most nine digits keep the id within int range (999999999 at most), so toInt() cannot
        // overflow. Longer ids fall through to the 404.
        static const QRegularExpression registration(QStringLiteral("^/registro/(\\d{1,9})$"));
        if (path == QLatin1String("/")) {
            // Read in encoded form so that formFields() can decode "+" itself.
            const QUrlQuery q = formFields(request.url().query(QUrl::FullyEncoded).toLatin1());
            // The lambda captures by reference; read() calls it before route() returns, so the
            // captured locals are still alive.
            return read([&](fb::Attachment &db, fb::Transaction &tr) {
                QVector<status::Registration> rows = status::loadRegistrations(db, tr);
                status::sortMostBehindFirst(rows);
                const auto days = status::loadRunsPerDay(db, tr, now.date(), kDays);
                return html(status::overviewPage(
                    rows,
                    status::Filter::fromQuery(field(q, QStringLiteral("filtro")),
                                              field(q, QStringLiteral("busca"))),
                    days, now));
            });
        }
        if (const auto m = registration.match(path); m.hasMatch()) {
            const int id = m.captured(1).toInt();
            return read([&](fb::Attachment &db, fb::Transaction &tr) {
                const auto detail = status::loadRegistration(db, tr, id);
                if (!detail)
                    return html(
                        status::notFoundPage(QStringLiteral("Não existe o registro %1.").arg(id)),
                        Status::NotFound);
                return html(status::registrationPage(*detail, now));
            });
        }
        if (path == QLatin1String("/sistemas"))
            return read([&](fb::Attachment &db, fb::Transaction &tr) {
                return html(status::systemsPage(status::loadSystems(db, tr), now));
            });
        if (path == QLatin1String("/api/status")) {
            const QUrlQuery q = formFields(request.url().query(QUrl::FullyEncoded).toLatin1());
            return read([&](fb::Attachment &db, fb::Transaction &tr) {
                QVector<status::Registration> rows = status::loadRegistrations(db, tr);
                status::sortMostBehindFirst(rows);
                const status::Filter filter = status::Filter::fromQuery(
                    field(q, QStringLiteral("filtro")), field(q, QStringLiteral("busca")));
                // The JSON feed applies the filter here, while the HTML overview receives every
                // row together with the filter.
                rows.removeIf([&](const status::Registration &r) { return !filter.matches(r); });
                return Response{
                    Status::Ok, "application/json", status::overviewJson(rows, now), {}};
            });
        }
        // Metrics use the unsorted registrations together with the all-time run totals.
        if (path == QLatin1String("/metrics"))
            return read([&](fb::Attachment &db, fb::Transaction &tr) {
                const auto rows = status::loadRegistrations(db, tr);
                return Response{Status::Ok,
                                "text/plain; version=0.0.4; charset=utf-8",
                                status::metricsText(rows, status::loadRunTotals(db, tr)),
                                {}};
            });
        // Because only GET reaches this point, other methods on unknown paths have already
        // received 405.
        return html(status::notFoundPage(QStringLiteral("Não há página em %1.").arg(path)),
                    Status::NotFound);
    }

    Response login(const QHttpServerRequest &request)
    {
        const QUrlQuery form = formFields(request.body());
        // A wrong token is counted, so repeated failures from one address make tooManyAttempts()
        // refuse it for a while.
        if (!rightToken(request, field(form, QStringLiteral("token")).toUtf8()))
            return html(status::loginPage(QStringLiteral("Token inválido.")), Status::Unauthorized);
        Response r = redirect("/");
        // The session cookie is HttpOnly and SameSite=Strict and has no Max-Age; the browser is
        // then sent to the overview.
        r.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray(kStatusCookie) + '=' +
                                                             m_session +
                                                             "; Path=/; HttpOnly; SameSite=Strict");
        return r;
    }

    static Response notAllowed()
    {
        return {
            Status::MethodNotAllowed, "text/plain; charset=utf-8", "Método não permitido.\n", {}};
    }

    // Runs `body` in a read-only snapshot of the storage, so every figure of one page describes
    // the same moment.
    template <typename F> Response read(F &&body)
    {
        // Attaches on first use, and again after handleRequest() has dropped a failed attachment.
        if (!m_db.isOpen())
            m_db = attachStorage(m_config);
        fb::Transaction tr = m_db.startReadOnlySnapshot();
        // If body throws, the commit is skipped and the exception reaches handleRequest().
        Response r = body(m_db, tr);
        tr.commit();
        return r;
    }

    ServerConfig m_config;
    QByteArray m_key;
    QByteArray m_session;
    fb::Attachment m_db;
    // The throttle state lives in the Server, so it starts empty on each start() and lasts while
    // the thread runs.
    LoginThrottle m_throttle;
};

class HttpThread : public QThread
{
public:
    HttpThread(const ServerConfig &config, StatusHttp::Impl &owner)
        : m_config(config)
        , m_owner(owner)
    {
    }
    std::future<QString> listening() { return m_result.get_future(); }

protected:
    void run() override
    {
        // The Server and its QTcpServer are created on this thread, so their events are handled by
        // the loop that exec() runs here. The QTcpServer is a child of the Server and is deleted
        // with it.
        Server server(m_config);
        auto *tcp = new QTcpServer(&server);
        const quint16 wanted = m_config.statusPort.value_or(0);
        // Port 0, used when statusPort is unset, lets the system choose; serverPort() then reports
        // the port actually bound.
        if (!tcp->listen(m_config.statusListen, wanted)) {
            // The error text goes to start(), and run() returns without entering an event loop,
            // which ends the thread.
            m_result.set_value(
                QStringLiteral("Não foi possível abrir as páginas de situação em %1:%2: %3")
                    .arg(m_config.statusListen.toString())
                    .arg(wanted)
                    .arg(tcp->errorString()));
            return;
        }
        server.bind(tcp);
        // Written before set_value() so that the port is in place when start() wakes.
        m_owner.port = tcp->serverPort();
        m_result.set_value(QString());
        // Serves until stop() calls quit(); the Server is destroyed when exec() returns.
        exec();
    }

private:
    ServerConfig m_config;
    StatusHttp::Impl &m_owner;
    std::promise<QString> m_result;
};

} // namespace

StatusHttp::StatusHttp(ServerConfig config)
    : m_config(std::move(config))
    , d(std::make_unique<Impl>())
{
}

// Stopping here joins the thread before Impl, which the thread refers to, is destroyed.
StatusHttp::~StatusHttp()
{
    stop();
}

void StatusHttp::start()
{
    // A second start() is refused instead of opening another listener.
    if (isRunning())
        throw kv::Error(QStringLiteral("As páginas de situação já estão em execução"));
    // A blank or whitespace-only token is refused, because the pages answer only requests that
    // present it.
    if (m_config.statusToken.trimmed().isEmpty())
        throw kv::Error(QStringLiteral("statusPort exige statusToken em %1: as páginas de "
                                       "situação só atendem quem apresenta o token")
                            .arg(m_config.filePath));
    auto thread = std::make_unique<HttpThread>(m_config, *d);
    std::future<QString> result = thread->listening();
    thread->start();
    // Blocks until the thread has either bound the socket or failed.
    const QString error = result.get();
    if (!error.isEmpty()) {
        // The thread has already left run(), so this wait is brief and the thread object can then
        // be destroyed.
        thread->wait();
        throw kv::Error(error);
    }
    // Stored only on success, so isRunning() is true exactly while a listener is up.
    d->thread = std::move(thread);
}

void StatusHttp::stop()
{
    if (!d->thread)
        return;
    // quit() ends the thread's event loop, and wait() returns after the Server has been destroyed
    // with it. The port is reset so that port() reads 0.
    d->thread->quit();
    d->thread->wait();
    d->thread.reset();
    d->port = 0;
}

bool StatusHttp::isRunning() const
{
    return d->thread != nullptr;
}

quint16 StatusHttp::port() const
{
    return d->thread ? d->port : 0;
}

} // namespace updateserver
