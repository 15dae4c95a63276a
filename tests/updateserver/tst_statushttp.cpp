/*
 * Checks the status web pages served by StatusHttp against a seeded test server, covering token
 * and cookie authorisation, the login form, throttling of wrong tokens, the contents of each page
 * and of the JSON and metrics outputs, escaping of stored text, and the configuration settings.
 * One seeded server is shared by all cases through initTestCase, and init starts a fresh
 * StatusHttp before every case so no session or throttle count carries over. Cases that write to
 * storage or need another configuration build their own server or StatusHttp instance. listedIds
 * pulls the registration ids out of a page in order, and storageDigest hashes the entire storage
 * so a case can prove that reading changes nothing.
 */
#include "StatusFixture.h"

#include "support/TestServer.h"
#include "updateserver/Schema.h"
#include "updateserver/Session.h"
#include "updateserver/ServerConfig.h"
#include "updateserver/StatusHttp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace statusfixture;

namespace {

// The registrations a page lists, in its order.
QList<int> listedIds(const QString &html)
{
    QList<int> ids;
    static const QRegularExpression row(QStringLiteral("data-idupd=\"(\\d+)\""));
    // Collects each data-idupd="N" attribute in document order, keeping duplicates. A page without
    // rows gives an empty list.
    for (auto it = row.globalMatch(html); it.hasNext();)
        ids << it.next().captured(1).toInt();
    return ids;
}

// A digest of every row of every table of the storage and of every sequence's value.
QByteArray storageDigest(const support::TestServer &ts)
{
    QStringList parts;
    // Lists the user tables, with a system flag of 0 or null and excluding views, sorted by name,
    // from the Firebird system tables.
    const auto tables = ts.queryStorage(QStringLiteral(
        "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
        " AND RDB$VIEW_BLR IS NULL ORDER BY 1"));
    for (const QVariantList &t : tables) {
        const QString name = t[0].toString();
        QStringList rows;
        for (const QVariantList &r :
             ts.queryStorage(QStringLiteral("SELECT * FROM \"%1\"").arg(name))) {
            QStringList cells;
            // NULL gets its own marker, so a NULL cell and an empty string digest differently.
            for (const QVariant &v : r)
                cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            // Cells are joined with the 0x1f unit separator, so values holding commas or spaces
            // cannot merge into their neighbours.
            rows << cells.join(QChar(0x1f));
        }
        // Sorting the rows makes the digest depend on content, not on the order in which the
        // engine returns rows.
        rows.sort();
        parts << name + QLatin1Char('\n') + rows.join(QLatin1Char('\n'));
    }
    const auto sequences = ts.queryStorage(QStringLiteral(
        "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
        " ORDER BY 1"));
    // GEN_ID with an increment of 0 reads a sequence without advancing it. Any id taken between
    // two digests therefore changes the second one.
    for (const QVariantList &s : sequences)
        parts << s[0].toString() + QLatin1Char('=') +
                     ts.queryStorage(QStringLiteral("SELECT GEN_ID(\"%1\", 0) FROM RDB$DATABASE")
                                         .arg(s[0].toString()))[0][0]
                         .toString();
    // Fewer than seven user tables throws, so a digest of a missing or wrong schema can never pass
    // as unchanged.
    if (tables.size() < 7)
        throw kv::Error(QStringLiteral("the storage's tables were not found"));
    return QCryptographicHash::hash(parts.join(QLatin1Char('\n')).toUtf8(),
                                    QCryptographicHash::Sha256);
}

} // namespace

class TestStatusHttp : public QObject
{
    Q_OBJECT

    std::unique_ptr<support::TestServer> m_server;
    std::unique_ptr<updateserver::StatusHttp> m_http;
    // Ids of the four seeded registrations, read by every case.
    Ids m_ids;
    // Port of the StatusHttp started for the current case.
    quint16 m_port = 0;

private slots:
    // Seeded once for all cases. Cases that write rows use a server of their own.
    void initTestCase()
    {
        m_server = std::make_unique<support::TestServer>();
        m_ids = seed(*m_server);
    }

    // Every case meets pages that have heard no token yet.
    void init()
    {
        // The previous instance is gone before the new one starts, so sessions and failure counts
        // never cross between cases.
        m_http.reset();
        m_http = startStatus(*m_server);
        m_port = m_http->port();
    }

    // The pages are destroyed before the server they read from.
    void cleanupTestCase()
    {
        m_http.reset();
        m_server.reset();
    }

    // Each row gives a path, the Authorization and Cookie values (empty means the header is not
    // sent), the expected status and the expected Location (empty means none).
    void authorisation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");

        const QByteArray none;
        QTest::newRow("page without token goes to the login form")
            << "/" << none << none << 303 << QByteArray("/entrar");
        QTest::newRow("registration page without token")
            << "/registro/1" << none << none << 303 << QByteArray("/entrar");
        // Routes other than the HTML pages answer 401 rather than redirecting to the form.
        QTest::newRow("metrics without token") << "/metrics" << none << none << 401 << none;
        QTest::newRow("json with a wrong token")
            << "/api/status" << QByteArray("Bearer errado") << none << 401 << none;
        // The prefix row and the extended-token row show that only an exact match is accepted.
        QTest::newRow("json with a prefix of the token")
            << "/api/status" << bearer(kToken.left(kToken.size() - 1)) << none << 401 << none;
        QTest::newRow("json with the token and more")
            << "/api/status" << bearer(kToken + QLatin1Char('x')) << none << 401 << none;
        // The right token sent as Basic credentials is still refused; only the Bearer scheme
        // counts.
        QTest::newRow("token as basic credentials")
            << "/metrics" << QByteArray("Basic " + kToken.toUtf8().toBase64()) << none << 401
            << none;
        // The cookie must hold a session issued by the form; the token itself in the cookie leads
        // back to the form.
        QTest::newRow("cookie holding the token itself")
            << "/" << none << QByteArray(updateserver::kStatusCookie) + '=' + kToken.toUtf8() << 303
            << QByteArray("/entrar");
        QTest::newRow("metrics with the token") << "/metrics" << bearer() << none << 200 << none;
        QTest::newRow("page with the token") << "/sistemas" << bearer() << none << 200 << none;
        QTest::newRow("unknown page with the token") << "/nada" << bearer() << none << 404 << none;
        // Without a token, an unknown path gets the same redirect as a known one, while with a
        // token it gets 404.
        QTest::newRow("unknown page without token")
            << "/nada" << none << none << 303 << QByteArray("/entrar");
    }

    void authorisation()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!authorization.isEmpty())
            headers << qMakePair(QByteArray("Authorization"), authorization);
        if (!cookie.isEmpty())
            headers << qMakePair(QByteArray("Cookie"), cookie);
        const Reply r = request(m_port, "GET", path, headers);
        QCOMPARE(r.status, status);
        QCOMPARE(r.header("Location"), location);
        // A refusal must carry a Bearer challenge and a body without the name string checked here.
        if (status == 401) {
            QVERIFY(r.header("WWW-Authenticate").startsWith("Bearer"));
            QVERIFY(!r.text().contains(QStringLiteral("Korvane")));
        }
    }

    // The form sets a cookie only for the right token, the cookie opens the pages and does not
    // carry the token, and leaving clears it.
    void loginForm()
    {
        // A wrong token gets 401, an error message and no cookie.
        const Reply wrong = request(m_port, "POST", QStringLiteral("/entrar"), {},
                                    "token=" + QUrl::toPercentEncoding(QStringLiteral("errado")));
        QCOMPARE(wrong.status, 401);
        QVERIFY(wrong.header("Set-Cookie").isEmpty());
        QVERIFY(wrong.text().contains(QStringLiteral("Token inválido")));

        // "+", "&" and "<" in the token survive the form's encoding.
        const Reply right = request(m_port, "POST", QStringLiteral("/entrar"), {},
                                    "token=" + QUrl::toPercentEncoding(kToken));
        // The right token gets a 303 to the overview and a cookie that is HttpOnly and
        // SameSite=Strict and contains the token neither raw nor percent-encoded.
        QCOMPARE(right.status, 303);
        QCOMPARE(right.header("Location"), QByteArray("/"));
        const QByteArray setCookie = right.header("Set-Cookie");
        QVERIFY2(setCookie.contains("HttpOnly"), setCookie);
        QVERIFY2(setCookie.contains("SameSite=Strict"), setCookie);
        QVERIFY(setCookie.startsWith(QByteArray(updateserver::kStatusCookie) + '='));
        QVERIFY(!setCookie.contains(kToken.toUtf8()));
        QVERIFY(!setCookie.contains(QUrl::toPercentEncoding(kToken)));

        // Keeps name=value, the part of Set-Cookie before the first ';', as a browser would send
        // it back.
        const QByteArray session = setCookie.left(setCookie.indexOf(';'));
        const Reply page = request(m_port, "GET", QStringLiteral("/"), {{"Cookie", session}});
        QCOMPARE(page.status, 200);
        // With the cookie, the overview lists all four seeded registrations.
        QCOMPARE(listedIds(page.text()).size(), 4);

        // The form is still shown to a browser already logged in? It sends it to the overview.
        QCOMPARE(request(m_port, "GET", QStringLiteral("/entrar"), {{"Cookie", session}}).status,
                 303);

        // Logging out is a POST answered with a redirect and a cookie with Max-Age=0, which makes
        // a browser drop it.
        const Reply out = request(m_port, "POST", QStringLiteral("/sair"), {{"Cookie", session}});
        QCOMPARE(out.status, 303);
        QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));

        // A login form submitted with "+" for blanks, as browsers send it.
        updateserver::ServerConfig config = m_server->config();
        config.statusPort = 0;
        config.statusToken = QStringLiteral("com espaço");
        updateserver::StatusHttp other(config);
        other.start();
        // '+' decodes to a blank and the percent escapes to the UTF-8 bytes of the last letter, so
        // the body equals the configured token. The shorter "com+espa" is only a prefix of it and
        // gets 401.
        QCOMPARE(
            request(other.port(), "POST", QStringLiteral("/entrar"), {}, "token=com+espa%C3%A7o")
                .status,
            303);
        QCOMPARE(
            request(other.port(), "POST", QStringLiteral("/entrar"), {}, "token=com+espa").status,
            401);
    }

    // Guessing the token is slowed per address: after a few wrong tokens the address is
    // refused for a while, even with the right one, then heard again; a success forgets.
    void wrongTokensAreThrottled()
    {
        const quint16 port = m_port;
        const auto api = [&](const QByteArray &auth) {
            return request(port, "GET", QStringLiteral("/api/status"), {{"Authorization", auth}});
        };
        // Exactly kFreeFailures wrong tokens are still answered with a plain 401.
        for (int i = 0; i < updateserver::LoginThrottle::kFreeFailures; ++i)
            QCOMPARE(api("Bearer errado").status, 401);

        // The next request is refused with 429 even though it carries the right token, with a
        // Retry-After of at least one second.
        const Reply refused = api(bearer());
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.header("Retry-After").toInt() >= 1);
        QVERIFY2(refused.text().contains(QStringLiteral("Muitas tentativas")),
                 qPrintable(refused.text()));
        // The form is refused from the same address too and sets no cookie, so the throttle covers
        // both ways of logging in.
        const Reply form = request(port, "POST", QStringLiteral("/entrar"), {},
                                   "token=" + QUrl::toPercentEncoding(kToken));
        QCOMPARE(form.status, 429);
        QVERIFY(form.header("Set-Cookie").isEmpty());
        QVERIFY(form.text().contains(QStringLiteral("Muitas tentativas")));

        // The refusals were not counted as failures: once the wait is over the right token is
        // heard, and clears the count.
        QTRY_COMPARE_WITH_TIMEOUT(api(bearer()).status, 200, 15000);
        // QTRY retries for up to 15 s until the right token is heard. A single wrong token
        // afterwards gets 401, not 429, because the success reset the count.
        QCOMPARE(api("Bearer errado").status, 401);
        QCOMPARE(api(bearer()).status, 200);
    }

    void overview()
    {
        const Reply r = get(m_port, QStringLiteral("/"));
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("text/html"));
        // default-src 'none' in the Content-Security-Policy blocks every resource the policy does
        // not name.
        QVERIFY(r.header("Content-Security-Policy").contains("default-src 'none'"));
        const QString html = r.text();
        // Most lines pending first: 6, 3, 2, 0.
        QCOMPARE(listedIds(html),
                 (QList<int>{m_ids.behind, m_ids.failed, m_ids.running, m_ids.upToDate}));
        // The failed row carries the red mark and the error's first line only.
        const qsizetype failedRow =
            html.indexOf(QStringLiteral("data-idupd=\"%1\"").arg(m_ids.failed));
        // The row text runs from the row's id attribute to its closing tr, so the checks below
        // look at that row alone.
        const QString row =
            html.mid(failedRow, html.indexOf(QStringLiteral("</tr>"), failedRow) - failedRow);
        QVERIFY2(row.contains(QStringLiteral("✖")), qPrintable(row));
        // Only the error's first line appears here, with its apostrophes escaped as &#39;.
        QVERIFY(
            row.contains(QStringLiteral("violation of PRIMARY KEY on table &#39;PRODUTO&#39;")));
        QVERIFY(!html.contains(QStringLiteral("Problematic key")));
        // Progress of 7 out of 10 is shown both as text and as a progress element.
        QVERIFY(row.contains(QStringLiteral("7 / 10")));
        QVERIFY(row.contains(QStringLiteral("<progress max=\"10\" value=\"7\">")));
        // No other row is marked.
        QCOMPARE(html.count(QStringLiteral("✖")), 1);

        // The chart: one bar per day over 30 days, today's failure, yesterday's success, and
        // nothing of the run 40 days ago.
        QVERIFY(html.contains(QStringLiteral("<svg")));
        QCOMPARE(html.count(QStringLiteral("<title>")), 31); // the page's own and 30 days
        const QDate today = QDate::currentDate();
        // Builds the tooltip expected for one day's bar: the date as dd/MM/yyyy, then the success
        // and failure counts.
        auto day = [&](const QDate &d, int ok, int failed) {
            return QStringLiteral("<title>%1: %2 com sucesso, %3 com falha</title>")
                .arg(d.toString(QStringLiteral("dd/MM/yyyy")))
                .arg(ok)
                .arg(failed);
        };
        // Today has one failure, while yesterday and three days ago have one success each. Day 29
        // is empty but still has a bar.
        QVERIFY(html.contains(day(today, 0, 1)));
        QVERIFY(html.contains(day(today.addDays(-1), 1, 0)));
        QVERIFY(html.contains(day(today.addDays(-3), 1, 0)));
        QVERIFY(html.contains(day(today.addDays(-29), 0, 0)));
        // The date 30 days back appears nowhere, so the chart covers today and the 29 days before;
        // the run from 40 days ago falls outside.
        QVERIFY(!html.contains(today.addDays(-30).toString(QStringLiteral("dd/MM/yyyy"))));
    }

    void overviewFilters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("expected"); // filled in the test from the fixture's ids
        QTest::addColumn<QString>("which");
        // The which column names the fixture's registrations in the expected order; the empty
        // expected list is filled in overviewFilters.
        QTest::newRow("atrasadas")
            << "?filtro=atrasadas" << QList<int>{} << "behind,failed,running";
        QTest::newRow("com falha") << "?filtro=falha" << QList<int>{} << "failed";
        QTest::newRow("em andamento") << "?filtro=andamento" << QList<int>{} << "running";
        QTest::newRow("unknown filter lists all")
            << "?filtro=xyz" << QList<int>{} << "behind,failed,running,upToDate";
        QTest::newRow("search by part of the name, any case")
            << "?busca=PADARIA" << QList<int>{} << "failed";
        // %27 is an apostrophe, so the search has to match a name containing one.
        QTest::newRow("search with an apostrophe") << "?busca=D%27Ouro" << QList<int>{} << "failed";
        QTest::newRow("search by code") << "?busca=3" << QList<int>{} << "behind";
        QTest::newRow("search as a form sends blanks")
            << "?busca=Bom+Pre%C3%A7o" << QList<int>{} << "upToDate";
        // Both parameters apply at once: of the registrations behind, only the running one matches
        // "loja".
        QTest::newRow("filter and search together")
            << "?filtro=atrasadas&busca=loja" << QList<int>{} << "running";
        QTest::newRow("nothing found") << "?busca=inexistente" << QList<int>{} << "";
    }

    void overviewFilters()
    {
        QFETCH(QString, query);
        QFETCH(QString, which);
        QList<int> expected;
        // "behind,failed" becomes {m_ids.behind, m_ids.failed}. Any other name maps to upToDate,
        // an empty string gives an empty list, and the order of the names is the order asserted.
        for (const QString &w : which.split(QLatin1Char(','), Qt::SkipEmptyParts))
            expected << (w == QLatin1String("behind")    ? m_ids.behind
                         : w == QLatin1String("failed")  ? m_ids.failed
                         : w == QLatin1String("running") ? m_ids.running
                                                         : m_ids.upToDate);
        const Reply page = get(m_port, QStringLiteral("/") + query);
        QCOMPARE(page.status, 200);
        QCOMPARE(listedIds(page.text()), expected);
        // The JSON lists the same registrations.
        const Reply json = get(m_port, QStringLiteral("/api/status") + query);
        QList<int> fromJson;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(json.body)[QStringLiteral("registros")].toArray())
            fromJson << v[QStringLiteral("idupd")].toInt();
        QCOMPARE(fromJson, expected);
    }

    void registrationPage()
    {
        const Reply r = get(m_port, QStringLiteral("/registro/%1").arg(m_ids.failed));
        QCOMPARE(r.status, 200);
        const QString html = r.text();
        // Both runs, newest first, with the whole error text.
        const qsizetype runs = html.indexOf(QStringLiteral("id=\"execucoes\""));
        const qsizetype skips = html.indexOf(QStringLiteral("id=\"puladas\""));
        const qsizetype pending = html.indexOf(QStringLiteral("id=\"pendentes\""));
        // The sections must appear as runs, then skipped lines, then pending lines, because each
        // one is cut out up to the start of the next.
        QVERIFY(runs > 0 && skips > runs && pending > skips);
        const QString runTable = html.mid(runs, skips - runs);
        QCOMPARE(runTable.count(QStringLiteral("<tr class=")), 2);
        // The failed run comes before the successful one: newest first.
        QVERIFY(runTable.indexOf(QStringLiteral("tag falha")) <
                runTable.indexOf(QStringLiteral("tag sucesso")));
        // Here the whole error text is shown, including its second line, escaped.
        QVERIFY(
            runTable.contains(QStringLiteral("-Problematic key value is (&quot;ID&quot; = 1)")));
        // The run's first and last lines, 3 and 7, are shown as numeric cells.
        QVERIFY(runTable.contains(QStringLiteral("<td class=\"n\">3</td><td class=\"n\">7</td>")));
        // The skipped line with its justification, author and date.
        const QString skipTable = html.mid(skips, pending - skips);
        QVERIFY(skipTable.contains(QStringLiteral("<td class=\"n\">5</td>")));
        QVERIFY(skipTable.contains(
            QStringLiteral("Já aplicada &#39;à mão&#39; pelo suporte &lt;b&gt;urgente&lt;/b&gt;")));
        QVERIFY(skipTable.contains(QStringLiteral("usuário 7")));
        // The skip's date is two days ago at 09:15.
        QVERIFY(skipTable.contains(
            QDate::currentDate().addDays(-2).toString(QStringLiteral("dd/MM/yyyy")) +
            QStringLiteral(" 09:15")));
        // Pending: lines 8 to 10.
        const QString pendingTable = html.mid(pending);
        for (int line : {8, 9, 10})
            QVERIFY(pendingTable.contains(QStringLiteral("INSERT INTO T VALUES (%1);").arg(line)));
        QVERIFY(!pendingTable.contains(QStringLiteral("INSERT INTO T VALUES (7);")));
        QVERIFY(pendingTable.contains(QStringLiteral("Ana")));

        // Another registration of the same system does not show this customer's skip.
        const QString behind = get(m_port, QStringLiteral("/registro/%1").arg(m_ids.behind)).text();
        // The behind registration shows the empty-state text for skips, so a skip belongs to its
        // own customer only.
        QVERIFY(behind.contains(QStringLiteral("Nenhuma linha pulada.")));

        QCOMPARE(get(m_port, QStringLiteral("/registro/9999")).status, 404);
        // An id beyond the 32-bit range must also end in 404, not in a server error.
        QCOMPARE(get(m_port, QStringLiteral("/registro/99999999999")).status, 404);
    }

    void systemsPage()
    {
        const Reply r = get(m_port, QStringLiteral("/sistemas"));
        QCOMPARE(r.status, 200);
        const QString html = r.text();
        const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        // The system name holding markup appears escaped, followed by its note marker, its two
        // counts of 10 and today's date.
        QVERIFY(html.contains(
            QStringLiteral(
                "Retaguarda &lt;script&gt;alert(1)&lt;/script&gt; <span class=\"nota\">(1)"
                "</span></td><td class=\"n\">10</td><td class=\"n\">10</td><td>%1")
                .arg(today)));
        QVERIFY(html.contains(QStringLiteral("<td class=\"n\">0 de 2</td>")));
        QVERIFY(html.contains(QStringLiteral("Vendas <span class=\"nota\">(2)</span></td>"
                                             "<td class=\"n\">3</td><td class=\"n\">3</td>")));
        QVERIFY(html.contains(QStringLiteral("<td class=\"n\">1 de 2</td>")));
    }

    void apiStatus()
    {
        const Reply r = get(m_port, QStringLiteral("/api/status"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // 11 pending lines in total, and each of the four states counts exactly one registration.
        QCOMPARE(doc[QStringLiteral("linhasPendentes")].toInt(), 11);
        const QJsonObject states = doc[QStringLiteral("estados")].toObject();
        for (const char *s : {"em_dia", "atrasada", "com_falha", "em_andamento"})
            QCOMPARE(states[QLatin1String(s)].toInt(), 1);
        QHash<int, QJsonObject> byId;
        for (const QJsonValue &v : doc[QStringLiteral("registros")].toArray())
            byId.insert(v[QStringLiteral("idupd")].toInt(), v.toObject());
        // Indexing by idupd ignores order here; there must be four distinct ids.
        QCOMPARE(byId.size(), 4);
        const QJsonObject failed = byId.value(m_ids.failed);
        QCOMPARE(failed[QStringLiteral("cliente")].toString(), kEvilCustomer);
        QCOMPARE(failed[QStringLiteral("sistema")].toString(), kEvilSystem);
        QCOMPARE(failed[QStringLiteral("estado")].toString(), QStringLiteral("com_falha"));
        QCOMPARE(failed[QStringLiteral("pendentes")].toInt(), 3);
        const QJsonObject lastRun = failed[QStringLiteral("ultimaExecucao")].toObject();
        QCOMPARE(lastRun[QStringLiteral("resultado")].toString(), QStringLiteral("falha"));
        // erro holds only the first line of the error, as on the overview.
        QCOMPARE(lastRun[QStringLiteral("erro")].toString(), kErrorFirstLine);
        QCOMPARE(lastRun[QStringLiteral("primeiraLinha")].toInt(), 3);
        QCOMPARE(lastRun[QStringLiteral("ultimaLinha")].toInt(), 7);
        const QJsonObject running =
            byId.value(m_ids.running)[QStringLiteral("ultimaExecucao")].toObject();
        QCOMPARE(running[QStringLiteral("resultado")].toString(), QStringLiteral("em_andamento"));
        // The running registration's last run has no end yet, so fim is null.
        QVERIFY(running[QStringLiteral("fim")].isNull());
        QCOMPARE(byId.value(m_ids.upToDate)[QStringLiteral("estado")].toString(),
                 QStringLiteral("em_dia"));
    }

    void metrics()
    {
        const Reply r = get(m_port, QStringLiteral("/metrics"));
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("text/plain; version=0.0.4"));
        QHash<QString, QString> samples;
        // Parses the text exposition format. Comment lines are skipped, the key is everything
        // before the last blank (metric name plus labels), and the value is what follows it.
        for (const QString &line : r.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
            samples.insert(line.left(blank), line.mid(blank + 1));
        }
        const QHash<QString, QString> expected{
            {QStringLiteral("korvane_registrations{state=\"em_dia\"}"), QStringLiteral("1")},
            {QStringLiteral("korvane_registrations{state=\"atrasada\"}"), QStringLiteral("1")},
            {QStringLiteral("korvane_registrations{state=\"com_falha\"}"), QStringLiteral("1")},
            {QStringLiteral("korvane_registrations{state=\"em_andamento\"}"), QStringLiteral("1")},
            {QStringLiteral("korvane_pending_lines"), QStringLiteral("11")},
            {QStringLiteral("korvane_runs_total{result=\"sucesso\"}"), QStringLiteral("3")},
            {QStringLiteral("korvane_runs_total{result=\"falha\"}"), QStringLiteral("1")},
            {QStringLiteral("korvane_runs_in_progress"), QStringLiteral("1")},
        };
        // The whole hash is compared, so an extra sample fails as surely as a missing or wrong
        // one.
        QCOMPARE(samples, expected);
    }

    // Names, error texts and justifications from the storage never become markup.
    void escaping_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("overview") << "/";
        QTest::newRow("overview, search echoed")
            << "/?busca=%3Cscript%3Ealert(%27b%27)%3C/script%3E";
        QTest::newRow("failed registration") << "/registro/FAILED";
        QTest::newRow("systems") << "/sistemas";
        // The requested path appears in the not-found page, so it has to come out escaped.
        QTest::newRow("not found, path echoed") << "/%3Cscript%3Ex%3C/script%3E";
    }

    void escaping()
    {
        QFETCH(QString, path);
        // The seeded id is known only at run time, so the FAILED placeholder is replaced here.
        path.replace(QStringLiteral("FAILED"), QString::number(m_ids.failed));
        const QString html = get(m_port, path).text();
        QVERIFY(!html.isEmpty());
        // No script tag in any case, not even from an echoed search or path.
        QVERIFY2(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive), qPrintable(path));
        // The stored apostrophe name may appear only escaped.
        QVERIFY(!html.contains(QStringLiteral("D'Ouro")));
        QVERIFY(html.contains(QStringLiteral("&lt;script&gt;")));
        // The pages fetch nothing from elsewhere.
        QVERIFY(!html.contains(QStringLiteral("http://"), Qt::CaseInsensitive) ||
                html.count(QStringLiteral("http://")) ==
                    html.count(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\"")));
        QVERIFY(!html.contains(QStringLiteral("https://")));
    }

    void nothingChangesWhileReading()
    {
        // Login, every read, the POSTs and the logout all happen between the two digests, so none
        // of them, sessions included, may change a table row or a sequence.
        const QByteArray before = storageDigest(*m_server);
        QVERIFY(!before.isEmpty());
        const QByteArray cookie = login(m_port);
        QVERIFY(!cookie.isEmpty());
        for (const QString &path :
             {QStringLiteral("/"), QStringLiteral("/?filtro=falha&busca=x"),
              QStringLiteral("/registro/%1").arg(m_ids.failed),
              QStringLiteral("/registro/%1").arg(m_ids.running),
              QStringLiteral("/registro/%1").arg(m_ids.behind),
              QStringLiteral("/registro/%1").arg(m_ids.upToDate), QStringLiteral("/registro/0"),
              QStringLiteral("/sistemas"), QStringLiteral("/api/status"),
              QStringLiteral("/metrics"), QStringLiteral("/entrar")}) {
            // Each path has to answer below 500 both without a cookie and with the session cookie.
            QVERIFY(get(m_port, path).status < 500);
            QVERIFY(request(m_port, "GET", path, {{"Cookie", cookie}}).status < 500);
            // A POST with a valid token gets 405 on read-only paths. /entrar accepts POST, but
            // body x=1 carries no token field, so it gets 401.
            QCOMPARE(request(m_port, "POST", path, {{"Authorization", bearer()}}, "x=1").status,
                     path == QLatin1String("/entrar") ? 401 : 405);
        }
        request(m_port, "POST", QStringLiteral("/sair"), {{"Cookie", cookie}});
        QCOMPARE(storageDigest(*m_server), before);
    }

    // A page reflects the storage as it is now: a run that ends changes the state at once.
    void pagesFollowTheStorage()
    {
        // A server of its own, because this case writes rows the shared fixture must not see.
        support::TestServer ts;
        const Ids ids = seed(ts);
        auto http = startStatus(ts);
        QCOMPARE(listedIds(get(http->port(), QStringLiteral("/?filtro=andamento")).text()),
                 QList<int>{ids.running});
        // Giving run 5 an end date, an end time and an empty error turns it into a success.
        // Nothing is in progress any more, and successes rise from 3 to 4.
        ts.executeOnStorage(
            QStringLiteral("UPDATE CLIENTLOG SET LOGDATAFIM = CURRENT_DATE,"
                           " LOGHORAFIM = CURRENT_TIME, LOGERRO = '' WHERE IDLOG = 5"));
        QVERIFY(
            listedIds(get(http->port(), QStringLiteral("/?filtro=andamento")).text()).isEmpty());
        QString metrics = get(http->port(), QStringLiteral("/metrics")).text();
        QVERIFY(metrics.contains(QStringLiteral("korvane_runs_in_progress 0\n")));
        QVERIFY(metrics.contains(QStringLiteral("korvane_runs_total{result=\"sucesso\"} 4\n")));

        // A run that was cut off and never ended, followed by one that succeeded: nothing is in
        // progress any more.
        const QString insertRun = QStringLiteral(
            "INSERT INTO CLIENTLOG (IDLOG, USUCOD, IDUPD, LOGDATAINICIO, LOGHORAINICIO, LOGDATAFIM,"
            " LOGHORAFIM, LOGERRO) VALUES (?, 1, ?, CURRENT_DATE, CURRENT_TIME, ?, ?, ?)");
        // Run 6 has no end at all, and run 7 of the same registration ended today at 23:00 with no
        // error. The metrics then count 5 successes and nothing in progress.
        ts.executeOnStorage(insertRun, {6, ids.behind, QVariant(), QVariant(), QVariant()});
        ts.executeOnStorage(insertRun,
                            {7, ids.behind, QDate::currentDate(), QTime(23, 0), QString()});
        metrics = get(http->port(), QStringLiteral("/metrics")).text();
        QVERIFY2(metrics.contains(QStringLiteral("korvane_runs_in_progress 0\n")),
                 qPrintable(metrics));
        QVERIFY(metrics.contains(QStringLiteral("korvane_runs_total{result=\"sucesso\"} 5\n")));
        QVERIFY(
            metrics.contains(QStringLiteral("korvane_registrations{state=\"em_andamento\"} 0\n")));
    }

    // A storage that cannot be read is reported, not shown as an empty list, and monitoring
    // sees the failure.
    void storageUnavailable()
    {
        // A copy of the shared configuration that points at a database file missing from the
        // server's folder.
        updateserver::ServerConfig config = m_server->config();
        config.database = QDir(m_server->folder()).filePath(QStringLiteral("nao-existe.fdb"));
        config.statusPort = 0;
        config.statusToken = kToken;
        updateserver::StatusHttp http(config);
        http.start();
        const Reply page = get(http.port(), QStringLiteral("/"));
        // The page answers 503, names the missing file and lists no rows.
        QCOMPARE(page.status, 503);
        QVERIFY2(page.text().contains(QStringLiteral("nao-existe.fdb")), page.body);
        QVERIFY(!page.text().contains(QStringLiteral("data-idupd")));
        // The metrics fail with 503 as well, while a wrong token still gets 401, so authorisation
        // is checked before the storage is touched.
        QCOMPARE(get(http.port(), QStringLiteral("/metrics")).status, 503);
        // Unauthorised requests learn nothing about the storage.
        QCOMPARE(get(http.port(), QStringLiteral("/metrics"), "Bearer x").status, 401);
    }

    void settings_data()
    {
        // Each row gives the configuration file's lines and a piece of the expected error message;
        // an empty error means the file must load.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("off by default") << ""
                                        << "";
        QTest::newRow("port, address and token")
            << "statusPort=8211\nstatusListen=0.0.0.0\nstatusToken=t"
            << "";
        QTest::newRow("IPv6 address") << "statusListen=::1"
                                      << "";
        QTest::newRow("port zero") << "statusPort=0"
                                   << "statusPort inválido";
        QTest::newRow("port too big") << "statusPort=70000"
                                      << "statusPort inválido";
        QTest::newRow("host name instead of address") << "statusListen=servidor"
                                                      << "statusListen deve ser um endereço IP";
    }

    void settings()
    {
        QFETCH(QString, lines);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UpdateServer.conf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The lines get a final newline, so an empty row still writes a one-line file.
        f.write(lines.toUtf8() + '\n');
        f.close();
        try {
            const updateserver::ServerConfig c = updateserver::ServerConfig::load(path);
            QVERIFY2(error.isEmpty(), "accepted a bad setting");
            // The branch follows the row's content: defaults when empty (no port, localhost), the
            // full row for 8211, and otherwise the IPv6 row.
            if (lines.isEmpty()) {
                QVERIFY(!c.statusPort);
                QCOMPARE(c.statusListen, QHostAddress(QHostAddress::LocalHost));
            } else if (lines.contains(QStringLiteral("8211"))) {
                QCOMPARE(*c.statusPort, quint16(8211));
                QCOMPARE(c.statusListen, QHostAddress(QHostAddress::AnyIPv4));
                QCOMPARE(c.statusToken, QStringLiteral("t"));
            } else {
                QCOMPARE(c.statusListen, QHostAddress(QHostAddress::LocalHostIPv6));
            }
        } catch (const kv::Error &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("linha 1")));
        }
    }

    // The program serves the pages when its configuration says so, and refuses to open them
    // without a token.
    void serverProgram()
    {
        support::ServerProcess p;
        QCOMPARE(p.init().exitCode, 0);
        const quint16 statusPort = support::freePort();
        {
            QFile f(p.configPath());
            QVERIFY(f.open(QIODevice::Append));
            f.write(QStringLiteral("statusPort=%1\n").arg(statusPort).toUtf8());
        }
        // serve with a status port but no token exits with code 1 and names statusToken on
        // standard error.
        const support::ServerProcess::Result refused = p.run({QStringLiteral("serve")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("statusToken")), qPrintable(refused.err));
        {
            QFile f(p.configPath());
            QVERIFY(f.open(QIODevice::Append));
            f.write("statusToken=do-programa\n");
        }
        // Once the token is appended, the program starts and serves on the configured port.
        p.start();
        const Reply r =
            get(statusPort, QStringLiteral("/metrics"), bearer(QStringLiteral("do-programa")));
        QCOMPARE(r.status, 200);
        // The program's own storage is fresh, so 0 lines are pending.
        QVERIFY(r.text().contains(QStringLiteral("korvane_pending_lines 0")));
        // The fixture's token is refused; only the program's configured token opens the pages.
        QCOMPARE(get(statusPort, QStringLiteral("/metrics"), bearer()).status, 401);
        const support::ServerProcess::Result stopped = p.stop();
        QCOMPARE(stopped.exitCode, 0);
        // On a clean stop the program's standard output holds the pages' address.
        QVERIFY2(stopped.out.contains(QStringLiteral("http://127.0.0.1:%1/").arg(statusPort)),
                 qPrintable(stopped.out));
    }

    // A storage made before the status pages' indexes gets them at the next start.
    void indexesAddedToExistingStorage()
    {
        // The fixture's storage exists, but its server does not run until ts.start() below.
        support::TestServer ts(updateserver::ServerConfig::kDefaultMinClientVersion, false);
        {
            // The attachment lives only inside this block, so it is released before the server
            // starts.
            fb::Attachment db = updateserver::openStorage(ts.config());
            db.executeInOwnTransaction(QStringLiteral("DROP INDEX IX_CLIENTLOG_IDUPD"));
            db.executeInOwnTransaction(QStringLiteral("DROP INDEX IX_CMDPULO_CLISIS"));
        }
        const QString count =
            QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME IN "
                           "('IX_CLIENTLOG_IDUPD', 'IX_CMDPULO_CLISIS')");
        QCOMPARE(ts.queryStorage(count)[0][0].toInt(), 0);
        ts.start();
        // Starting the server recreates both indexes.
        QCOMPARE(ts.queryStorage(count)[0][0].toInt(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStatusHttp)
#include "tst_statushttp.moc"
