// A real browser (Debian's chromium, headless) reads the status pages: it logs in through the
// form, loads the overview and a registration page, and the test checks what it rendered and
// keeps screenshots for a person to look at. Chromium is driven over its DevTools protocol.

#include "StatusFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <deque>

using namespace statusfixture;

namespace {

const QString kChromium = QStringLiteral("/usr/bin/chromium");

// One DevTools connection to a page: commands answered by id, events kept until asked for.
class DevTools
{
public:
    // Connects the message handler, opens the socket and spins the event loop until it is
    // connected, returning false after 30 s. From then on every text frame, whether an answer or
    // an event, is parsed and queued in m_messages for call and waitForEvent to claim.
    bool open(const QUrl &url)
    {
        // A frame that is not a JSON object becomes an empty object. It has neither an id nor a
        // method, so no wait ever claims it.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &m) {
            m_messages.push_back(QJsonDocument::fromJson(m.toUtf8()).object());
        });
        m_socket.open(url);
        return waitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }

    // Sends one command under a fresh id and waits for the queued message with that id, removing
    // it from the queue. Returns the message's "result" object. An error answer is logged and,
    // like a 30 s timeout, gives an empty object.
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        // Ids start at 1 and only grow, so an answer is never matched to an earlier command.
        // Events carry no id, so toInt gives 0 for them and they never match.
        const int id = m_nextId++;
        m_socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                                        {QStringLiteral("method"), method},
                                                        {QStringLiteral("params"), params}})
                                  .toJson(QJsonDocument::Compact)));
        QJsonObject answer;
        waitFor([&] {
            for (auto it = m_messages.begin(); it != m_messages.end(); ++it)
                if ((*it)[QStringLiteral("id")].toInt() == id) {
                    answer = *it;
                    m_messages.erase(it);
                    return true;
                }
            return false;
        });
        if (answer.contains(QStringLiteral("error")))
            qWarning() << method << answer[QStringLiteral("error")];
        return answer[QStringLiteral("result")].toObject();
    }

    // Drops the events seen so far (before a navigation whose load is awaited).
    void forgetEvents()
    {
        // Answers carry an id and no method, so they stay in the queue; only protocol events are
        // removed.
        std::erase_if(m_messages,
                      [](const QJsonObject &m) { return m.contains(QStringLiteral("method")); });
    }

    // Waits up to 30 s for an event with this method and consumes only the first one queued. Later
    // events of the same method stay for the next wait.
    bool waitForEvent(const QString &method)
    {
        return waitFor([&] {
            for (auto it = m_messages.begin(); it != m_messages.end(); ++it)
                if ((*it)[QStringLiteral("method")].toString() == method) {
                    m_messages.erase(it);
                    return true;
                }
            return false;
        });
    }

    // returnByValue makes the browser send the expression's value itself as JSON in "value". A
    // timeout or a result without a value leaves an undefined QJsonValue, which reads as an empty
    // string or 0.
    QJsonValue evaluate(const QString &expression)
    {
        return call(QStringLiteral("Runtime.evaluate"),
                    {{QStringLiteral("expression"), expression},
                     {QStringLiteral("returnByValue"), true}})[QStringLiteral("result")]
            .toObject()[QStringLiteral("value")];
    }

    bool navigate(const QString &url)
    {
        // Old events are dropped first, so a load event from an earlier page cannot end the wait
        // for this one.
        forgetEvents();
        call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
        return waitForEvent(QStringLiteral("Page.loadEventFired"));
    }

    bool screenshot(const QString &path)
    {
        // The image arrives base64-encoded in "data". captureBeyondViewport captures the whole
        // page, not only the visible viewport.
        const QByteArray png = QByteArray::fromBase64(
            call(QStringLiteral("Page.captureScreenshot"),
                 {{QStringLiteral("format"), QStringLiteral("png")},
                  {QStringLiteral("captureBeyondViewport"), true}})[QStringLiteral("data")]
                .toString()
                .toLatin1());
        QFile f(path);
        // Writes only data that begins with the PNG file signature, and reports success only if
        // every byte was written.
        return png.startsWith("\x89PNG") && f.open(QIODevice::WriteOnly) &&
               f.write(png) == png.size();
    }

    void setViewport(int width, int height, bool mobile)
    {
        // A deviceScaleFactor of 1 keeps one image pixel per CSS pixel, so a screenshot is as wide
        // as the viewport.
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), width},
              {QStringLiteral("height"), height},
              {QStringLiteral("deviceScaleFactor"), 1},
              {QStringLiteral("mobile"), mobile}});
    }

private:
    // Retries the predicate with a local event loop of 20 ms between tries, so socket frames get
    // delivered; nothing else runs the loop in this GUI-less test. Returns false once the deadline
    // passes.
    template <typename Pred> bool waitFor(Pred done, int timeoutMs = 30'000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    QWebSocket m_socket;
    // Answers and events not yet claimed, in arrival order.
    std::deque<QJsonObject> m_messages;
    int m_nextId = 1;
};

} // namespace

class TestStatusBrowser : public QObject
{
    Q_OBJECT

private slots:
    void overviewAndRegistrationInChromium()
    {
        // With CI set and non-empty, a missing browser fails the test; elsewhere the test is
        // skipped.
        if (!QFile::exists(kChromium)) {
            if (!qEnvironmentVariableIsEmpty("CI"))
                QFAIL("/usr/bin/chromium is missing (scripts/browser.sh installs it)");
            QSKIP("/usr/bin/chromium is missing; scripts/browser.sh installs it");
        }
        // A fresh server with seeded storage serves this test alone. base is the status pages'
        // address on the loopback interface.
        support::TestServer ts;
        const Ids ids = seed(ts);
        auto http = startStatus(ts);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(http->port());

        QTemporaryDir profile;
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::SeparateChannels);
        // A remote debugging port of 0 lets the browser pick a free port and announce it on
        // standard error. The temporary profile keeps each run separate.
        chromium.start(kChromium,
                       {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                        QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                        QStringLiteral("--remote-debugging-port=0"),
                        QStringLiteral("--user-data-dir=") + profile.path(),
                        QStringLiteral("about:blank")});
        QVERIFY2(chromium.waitForStarted(30'000), qPrintable(chromium.errorString()));
        // Stops the browser on every way out, including a failed QVERIFY: terminate first, then
        // kill if it is still running after 10 s.
        auto stopChromium = qScopeGuard([&] {
            chromium.terminate();
            if (!chromium.waitForFinished(10'000)) {
                chromium.kill();
                chromium.waitForFinished();
            }
        });

        // "DevTools listening on ws://127.0.0.1:PORT/devtools/browser/ID" names the port.
        QString errors;
        static const QRegularExpression listening(
            QStringLiteral("DevTools listening on ws://127\\.0\\.0\\.1:(\\d+)/"));
        QRegularExpressionMatch m;
        QDeadlineTimer deadline(60'000);
        // Collects standard error until the announcement matches, the browser exits or 60 s pass.
        // The collected text becomes the failure message.
        while (!(m = listening.match(errors)).hasMatch() && !deadline.hasExpired() &&
               chromium.state() == QProcess::Running) {
            chromium.waitForReadyRead(500);
            errors += QString::fromUtf8(chromium.readAllStandardError());
        }
        QVERIFY2(m.hasMatch(), qPrintable(errors));
        const quint16 devtoolsPort = static_cast<quint16>(m.captured(1).toUInt());

        QString pageSocket;
        // Reads the target list over plain HTTP and keeps the debugger socket of a target of type
        // page. If several pages are listed, the last one wins.
        for (const QJsonValue &target :
             QJsonDocument::fromJson(
                 request(devtoolsPort, "GET", QStringLiteral("/json/list")).body)
                 .array())
            if (target[QStringLiteral("type")].toString() == QLatin1String("page"))
                pageSocket = target[QStringLiteral("webSocketDebuggerUrl")].toString();
        QVERIFY(!pageSocket.isEmpty());
        DevTools page;
        QVERIFY(page.open(QUrl(pageSocket)));
        // The browser sends Page events such as loadEventFired only after the Page domain is
        // enabled.
        page.call(QStringLiteral("Page.enable"));
        page.setViewport(1280, 900, false);

        // Screenshots go to one fixed folder under the system temporary directory, so each run
        // overwrites the last.
        const QString shots = QDir::temp().filePath(QStringLiteral("korvane-status-screenshots"));
        QVERIFY(QDir().mkpath(shots));

        // Without the cookie the overview sends the browser to the form; the form logs it in.
        QVERIFY(page.navigate(base + QStringLiteral("/")));
        QCOMPARE(page.evaluate(QStringLiteral("location.pathname")).toString(),
                 QStringLiteral("/entrar"));
        QVERIFY(page.screenshot(shots + QStringLiteral("/entrar.png")));
        // The submit below does not go through navigate, so old events are cleared here by hand
        // before the load is awaited.
        page.forgetEvents();
        // The token goes through a one-element JSON array with the brackets cut off, which leaves
        // a quoted and escaped literal that JavaScript accepts: ["a\"b"] becomes "a\"b".
        page.evaluate(QStringLiteral("document.getElementById('token').value = %1;"
                                     "document.forms[0].submit(); true")
                          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{kToken})
                                                     .toJson(QJsonDocument::Compact)
                                                     .mid(1)
                                                     .chopped(1))));
        QVERIFY(page.waitForEvent(QStringLiteral("Page.loadEventFired")));
        QCOMPARE(page.evaluate(QStringLiteral("location.pathname")).toString(),
                 QStringLiteral("/"));
        // An empty document.cookie right after login shows that the session cookie is HttpOnly.
        QVERIFY2(page.evaluate(QStringLiteral("document.cookie")).toString().isEmpty(),
                 "the session cookie must not be readable by scripts");

        // The overview: its four rows, most behind first, no script from the data, the chart.
        QCOMPARE(
            page.evaluate(QStringLiteral("Array.from(document.querySelectorAll('tr[data-idupd]'))"
                                         ".map(r => r.dataset.idupd).join(',')"))
                .toString(),
            QStringLiteral("%1,%2,%3,%4")
                .arg(ids.behind)
                .arg(ids.failed)
                .arg(ids.running)
                .arg(ids.upToDate));
        // There are no script elements at all, so neither the page nor anything taken from the
        // stored data added one.
        QCOMPARE(
            page.evaluate(QStringLiteral("document.querySelectorAll('script').length")).toInt(), 0);
        // Exactly one chart bar has the falha class: the seeded failure.
        QCOMPARE(page.evaluate(QStringLiteral("document.querySelectorAll('svg rect.falha').length"))
                     .toInt(),
                 1);
        // The seeded customer name shows up in the rendered text, so it was displayed as text
        // rather than parsed as markup.
        QVERIFY(page.evaluate(QStringLiteral("document.body.innerText"))
                    .toString()
                    .contains(kEvilCustomer));
        QVERIFY(page.screenshot(shots + QStringLiteral("/visao-geral.png")));

        // On a phone the page itself does not scroll sideways: the table scrolls in its box.
        page.setViewport(390, 844, true);
        QVERIFY(page.navigate(base + QStringLiteral("/")));
        // The document may be no wider than the 390 px viewport, so a wide table has to scroll
        // inside its own box.
        QVERIFY(page.evaluate(QStringLiteral("document.documentElement.scrollWidth")).toInt() <=
                390);
        QVERIFY(page.screenshot(shots + QStringLiteral("/visao-geral-celular.png")));
        // Back to the desktop size before the registration page is loaded.
        page.setViewport(1280, 900, false);

        // The failed registration: its two runs, its skipped line and its three pending lines.
        QVERIFY(page.navigate(base + QStringLiteral("/registro/%1").arg(ids.failed)));
        // Each pair holds a table's id and the number of body rows it must have.
        for (const auto &[table, rows] :
             {std::pair{"execucoes", 2}, std::pair{"puladas", 1}, std::pair{"pendentes", 3}})
            QCOMPARE(
                page.evaluate(QStringLiteral("document.querySelectorAll('#%1 tbody tr').length")
                                  .arg(QLatin1String(table)))
                    .toInt(),
                rows);
        // The error's second line, which the overview leaves out, must appear in the runs table.
        QVERIFY(page.evaluate(QStringLiteral("document.querySelector('#execucoes').innerText"))
                    .toString()
                    .contains(kErrorSecondLine));
        QVERIFY(page.screenshot(shots + QStringLiteral("/registro.png")));
        // Prints the folder so a person can find the screenshots.
        qInfo("Screenshots in %s", qPrintable(shots));
    }
};

QTEST_GUILESS_MAIN(TestStatusBrowser)
#include "tst_statusbrowser.moc"
