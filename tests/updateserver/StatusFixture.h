#pragma once

// A storage holding one registration in each state the status pages tell apart, with names and
// error texts that need escaping, served by an in-process Update Server and its status pages;
// and a small blocking HTTP client to read them.

#include "support/TestServer.h"
#include "updateserver/StatusHttp.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace statusfixture {

// Registrations of the fixture, by state.
struct Ids
{
    int upToDate = 0; // Vendas, at the end of its 3-line script, last run succeeded
    int behind = 0;   // Retaguarda line 4 of 10, last run succeeded yesterday
    int failed = 0;   // Retaguarda line 7 of 10, last run failed today
    int running = 0;  // Vendas line 1 of 3, a run in progress
};

inline const QString kToken = QStringLiteral("s3gredo+de&teste<ok>");
inline const QString kEvilCustomer = QStringLiteral("Padaria D'Ouro <script>alert('c')</script>");
inline const QString kEvilSystem = QStringLiteral("Retaguarda <script>alert(1)</script>");
inline const QString kErrorFirstLine =
    QStringLiteral("violation of PRIMARY KEY on table 'PRODUTO' <script>alert('e')</script>");
inline const QString kErrorSecondLine = QStringLiteral("-Problematic key value is (\"ID\" = 1)");
inline const QString kJustification =
    QStringLiteral("Já aplicada 'à mão' pelo suporte <b>urgente</b>");

inline Ids seed(const support::TestServer &ts)
{
    ts.addSystem(1, kEvilSystem);
    ts.addSystem(2, QStringLiteral("Vendas"));
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("INSERT INTO T VALUES (%1);").arg(i);
    ts.appendScript(1, lines, QStringLiteral("Ana"));
    ts.appendScript(2, lines.mid(0, 3), QStringLiteral("Bruno"));
    ts.addCustomer(1, kEvilCustomer);
    ts.addCustomer(2, QStringLiteral("Mercado Bom Preço"));
    ts.addCustomer(3, QStringLiteral("Farmácia Central"));
    ts.addCustomer(4, QStringLiteral("Loja Nova"));
    Ids ids;
    ids.upToDate =
        ts.addRegistration(2, 2, QStringLiteral("Caixa"), QStringLiteral("c:/caixa.fdb"));
    ids.behind = ts.addRegistration(3, 1, QStringLiteral("Matriz"), QStringLiteral("c:/m.fdb"));
    ids.failed = ts.addRegistration(1, 1, QStringLiteral("Loja 'A'"), QStringLiteral("c:/a.fdb"));
    ids.running = ts.addRegistration(4, 2, QStringLiteral("Filial"), QStringLiteral("c:/f.fdb"));
    const QString setLine = QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?");
    ts.executeOnStorage(setLine, {3, ids.upToDate});
    ts.executeOnStorage(setLine, {4, ids.behind});
    ts.executeOnStorage(setLine, {7, ids.failed});
    ts.executeOnStorage(setLine, {1, ids.running});

    const QDate today = QDate::currentDate();
    const QString insertRun = QStringLiteral(
        "INSERT INTO CLIENTLOG (IDLOG, USUCOD, IDUPD, LOGDATAINICIO, LOGHORAINICIO, LOGDATAFIM,"
        " LOGHORAFIM, LOGPRIMEIRALINHA, LOGULTIMALINHA, LOGERRO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)");
    const QTime t(10, 30);
    const QVariant none;
    ts.executeOnStorage(insertRun, {1, 1, ids.upToDate, today.addDays(-3), t, today.addDays(-3), t,
                                    1, 3, QString()});
    ts.executeOnStorage(
        insertRun, {2, 1, ids.behind, today.addDays(-1), t, today.addDays(-1), t, 1, 4, QString()});
    // Outside the chart's 30 days.
    ts.executeOnStorage(insertRun, {3, 1, ids.failed, today.addDays(-40), t, today.addDays(-40), t,
                                    1, 2, QString()});
    ts.executeOnStorage(insertRun, {4, 1, ids.failed, today, t, today, t, 3, 7,
                                    kErrorFirstLine + QStringLiteral("\r\n") + kErrorSecondLine});
    ts.executeOnStorage(insertRun, {5, 1, ids.running, today, t, none, none, none, none, none});
    ts.executeOnStorage(
        QStringLiteral("INSERT INTO CMDPULO (IDPULO, CLICOD, IDSIS, CMDSEQ, USUCOD,"
                       " PULJUSTIFICATIVA, PULDATA, PULHORA) VALUES (1, 1, 1, 5, 7, ?, ?, ?)"),
        {kJustification, today.addDays(-2), QTime(9, 15)});
    return ids;
}

// The Update Server of the test with its status pages on a free loopback port.
inline std::unique_ptr<updateserver::StatusHttp> startStatus(const support::TestServer &ts,
                                                             const QString &token = kToken)
{
    updateserver::ServerConfig config = ts.config();
    config.statusPort = 0;
    config.statusListen = QHostAddress(QHostAddress::LocalHost);
    config.statusToken = token;
    auto http = std::make_unique<updateserver::StatusHttp>(config);
    http->start();
    return http;
}

struct Reply
{
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
    QString text() const { return QString::fromUtf8(body); }
};

// One request with its own network manager (no cookie jar carried over, redirects not
// followed), blocking until the answer.
inline Reply request(quint16 port, const QByteArray &method, const QString &path,
                     const QList<QPair<QByteArray, QByteArray>> &headers = {},
                     const QByteArray &body = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[k, v] : headers)
        req.setRawHeader(k, v);
    if (method == "POST")
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return r;
}

inline QByteArray bearer(const QString &token = kToken)
{
    return "Bearer " + token.toUtf8();
}

inline Reply get(quint16 port, const QString &path, const QByteArray &authorization = bearer())
{
    if (authorization.isEmpty())
        return request(port, "GET", path);
    return request(port, "GET", path, {{"Authorization", authorization}});
}

// The session cookie ("name=value") the login form hands out for `token`.
inline QByteArray login(quint16 port, const QString &token = kToken)
{
    const Reply r = request(port, "POST", QStringLiteral("/entrar"), {},
                            "token=" + QUrl::toPercentEncoding(token));
    const QByteArray set = r.header("Set-Cookie");
    return set.left(set.indexOf(';'));
}

} // namespace statusfixture
