/*
 * Qt Test suite that drives the update server end to end: configuration files, framing and
 * connection limits, routing of provider and method calls, concurrent key and recording requests,
 * admin commands, the command line and the real program as a child process. Most cases build their
 * own support::TestServer and talk to it through wire::Client, or through a raw QTcpSocket when
 * they must send bytes the client never would. The small helpers at the top build length prefixes
 * and frames by hand and read single answers off a raw socket. Data-driven cases that leave the
 * storage as they found it share one lazily built server, which is dropped when the run ends.
 */
#include "platform/wire/Client.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Value.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"
#include "updateserver/AdminCommands.h"
#include "updateserver/Cli.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerConfig.h"

#include <QCborArray>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>

using updateserver::ServerConfig;

namespace {

// Builds only the 4-byte big-endian length prefix, with no payload, so a case can announce a
// length that disagrees with the bytes it then sends; header(5) gives 00 00 00 05.
QByteArray header(quint32 length)
{
    QByteArray h(4, Qt::Uninitialized);
    qToBigEndian(length, h.data());
    return h;
}

// The id is carried in the request so a case can check that the answer it reads back is the one
// for this request, as the bad-frame case does with id 2.
QByteArray requestFrame(const wire::Request &r, qint64 id = 1)
{
    return wire::encodeFrame(wire::encodeRequest(r, id));
}

// Asks whether client version 3 is accepted; every case here expects true for it, while the
// program case shows version 2 answered false.
const wire::CallRequest kValidaVersao{QStringLiteral("TDSCMDScript.ValidaVersao"), {3}};

// Waits for one answer frame on a raw socket; nullopt when the connection ends first.
std::optional<wire::Answer> readAnswer(QTcpSocket &socket, int timeoutMs = 10'000)
{
    // The reader keeps partial bytes between reads, so a frame split across several TCP segments
    // is still put together before decoding.
    wire::FrameReader reader;
    QByteArray payload;
    // Bytes already buffered by an earlier wait are consumed first; without this a frame that
    // arrived whole could be missed while waiting for more.
    reader.append(socket.readAll());
    while (reader.next(payload) != wire::FrameReader::Status::Complete) {
        // A timeout and a closed connection both end the wait, so either one yields nullopt rather
        // than a partial frame.
        if (!socket.waitForReadyRead(timeoutMs))
            return std::nullopt;
        reader.append(socket.readAll());
    }
    // Only the first complete frame is decoded; anything after it in the buffer is dropped with
    // the reader.
    return wire::decodeAnswer(wire::decodePayload(payload));
}

// True when the peer has closed the connection, not merely gone quiet.
bool closedByServer(QTcpSocket &socket)
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    // Pending bytes are discarded so that waitForReadyRead only reports data that arrives from now
    // on.
    socket.readAll();
    // If any more data arrives within ten seconds the server is taken as still talking and the
    // answer is false, even if it closes afterwards.
    return !socket.waitForReadyRead(10'000) && socket.state() == QAbstractSocket::UnconnectedState;
}

// Returns the full path inside the temporary folder; the QFile closes when it leaves scope, so the
// content is on disk before the caller loads it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

// Reads every CADSIS row through a provider; runs a client statement through another, after
// inserting a row of its own, so a failure shows whether the whole request was rolled back.
class SistemasProvider : public updateserver::Provider
{
public:
    // Returns every CADSIS row as a two-element array, read inside the request's own transaction,
    // so rows written earlier in the same request are visible.
    QCborValue open(updateserver::RequestContext &ctx, const wire::OpenRequest &) const override
    {
        QCborArray rows;
        for (const QVariantList &r :
             fb::selectAll(ctx.db, ctx.tr,
                           QStringLiteral("SELECT IDSIS, SISNOME FROM CADSIS ORDER BY IDSIS")))
            rows.append(QCborArray{wire::toWire(r[0]), wire::toWire(r[1])});
        // With no systems added the result is an empty array, which the rollback case compares
        // against.
        return rows;
    }
    // Writes row 50 before running the client's text, so the row's presence afterwards tells
    // whether the request's transaction was committed or undone.
    QCborValue execute(updateserver::RequestContext &ctx,
                       const wire::ExecuteRequest &r) const override
    {
        ctx.db.execute(ctx.tr,
                       QStringLiteral("INSERT INTO CADSIS (IDSIS, SISNOME) VALUES (50, 'antes')"));
        ctx.db.execute(ctx.tr, r.commandText);
        // A null answer lets the client tell success apart from a thrown ServerError without
        // carrying any data.
        return QCborValue(QCborValue::Null);
    }
};

} // namespace

// Each private slot is one case; the slots ending in _data feed rows to the slot of the same name
// without that suffix.
class TstUpdateServer : public QObject
{
    Q_OBJECT

private:
    // One server shared by the rows of a table whose cases do not change its data.
    support::TestServer &shared()
    {
        // Built on first use and given system 1; the cases that share it check afterwards that
        // system.list still has exactly that one row, so a row that added data would break the
        // later ones.
        if (!m_shared) {
            m_shared = std::make_unique<support::TestServer>();
            m_shared->addSystem(1, QStringLiteral("Quil"));
        }
        return *m_shared;
    }
    // Owned here so the shared server outlives individual cases and is stopped only once.
    std::unique_ptr<support::TestServer> m_shared;

private slots:
    // Destroys the shared server after the last case, so its port and storage are released before
    // the process exits.
    void cleanupTestCase() { m_shared.reset(); }

    // -- configuration ----------------------------------------------------------------------

    void configReadsNamesWithoutCaseAndTrims()
    {
        // The file mixes a comment line, blanks around name and value, a CR LF ending, an
        // upper-case and a camel-case name, to show names match without regard to case and values
        // are trimmed.
        QTemporaryDir dir;
        const QString path =
            writeFile(dir, QStringLiteral("UpdateServer.conf"),
                      "# comentário\n  Port = 5000 \r\nDATABASE = dbhost:/srv/upd.fdb\n"
                      "minclientversion=4\nadminToken=abc\n");
        const ServerConfig c = ServerConfig::load(path);
        QCOMPARE(c.port, quint16(5000));
        // A database value of the form host:path is taken as storage on a database server, not a
        // local file.
        QVERIFY(c.storageIsRemote());
        QCOMPARE(c.databaseString(), QStringLiteral("dbhost:/srv/upd.fdb"));
        QCOMPARE(c.minClientVersion, 4);
        QCOMPARE(c.adminToken, QStringLiteral("abc"));

        // Defaults when there is no file: a storage file beside the configuration.
        const ServerConfig d = ServerConfig::load(dir.filePath(QStringLiteral("none.conf")));
        // Without a file, the port falls back to 211 and the minimum client version to 3.
        QCOMPARE(d.port, quint16(211));
        QCOMPARE(d.minClientVersion, 3);
        QVERIFY(d.adminToken.isEmpty());
        // The default storage file sits in the same folder as the configuration path that was
        // asked for.
        QCOMPARE(d.databaseString(), dir.filePath(QStringLiteral("UpdateServer.fdb")));
    }

    void brokenConfigNamesLineAndFault_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // Each expected text is matched as a substring, and the failing line number is part of the
        // message.
        QTest::newRow("port not a number")
            << QByteArray("port=abc\n") << "linha 1: porta inválida \"abc\"";
        QTest::newRow("port too large")
            << QByteArray("\nport=70000\n") << "linha 2: porta inválida";
        QTest::newRow("unknown name") << QByteArray("prot=211\n") << "nome desconhecido \"prot\"";
        QTest::newRow("no equals sign") << QByteArray("porta 211\n") << "esperado nome=valor";
        // port and PORT are the same name once case is ignored, so the second one is reported as a
        // repeat.
        QTest::newRow("repeated name")
            << QByteArray("port=1\nPORT=2\n") << "linha 2: \"port\" repetido";
        QTest::newRow("version not a number")
            << QByteArray("minClientVersion=três\n") << "minClientVersion deve ser";
        QTest::newRow("empty database") << QByteArray("database=\n") << "database vazio";
    }
    void brokenConfigNamesLineAndFault()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("UpdateServer.conf"), content);
        try {
            // load must throw for every row; reaching QFAIL means the broken file was accepted.
            ServerConfig::load(path);
            QFAIL("loaded");
        } catch (const kv::Error &e) {
            // The message leads with the file path so an operator knows which file to fix.
            QVERIFY2(e.message().startsWith(path), qPrintable(e.message()));
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        // init refuses to touch a broken file.
        QVERIFY_THROWS_EXCEPTION(kv::Error, ServerConfig::init(path));
        // Comparing the bytes read back with the original shows init did not rewrite the broken
        // file.
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QCOMPARE(f.readAll(), content);
    }

    void initWritesTokenOnceAndKeepsOtherLines()
    {
        QTemporaryDir dir;
        // The file lives in a subfolder that does not exist yet; created being true shows init
        // made both.
        const QString fresh = dir.filePath(QStringLiteral("a/UpdateServer.conf"));
        bool created = false;
        const ServerConfig first = ServerConfig::init(fresh, &created);
        QVERIFY(created);
        // A fresh configuration gets a 32-character admin token.
        QCOMPARE(first.adminToken.size(), 32);
        // Run from the build tree, not from its install folder: the storage goes beside the
        // configuration, whatever the package's layout says.
        QVERIFY(!updateserver::installedLayout());
        // installedLayout() is false when running from the build tree, so the storage path is
        // derived from the configuration folder.
        QCOMPARE(first.databaseString(), dir.filePath(QStringLiteral("a/UpdateServer.fdb")));
        // A second init on the same file creates nothing and keeps the token, so init can be run
        // repeatedly.
        const ServerConfig again = ServerConfig::init(fresh, &created);
        QVERIFY(!created);
        QCOMPARE(again.adminToken, first.adminToken);

        const QString existing =
            writeFile(dir, QStringLiteral("b.conf"), "# meu\nport=5000\nadminToken=\n");
        const ServerConfig completed = ServerConfig::init(existing);
        QCOMPARE(completed.port, quint16(5000));
        QCOMPARE(completed.adminToken.size(), 32);
        QFile f(existing);
        f.open(QIODevice::ReadOnly);
        // Splitting on LF only; the lines written here have no CR, so each element is one line of
        // the file.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(0, 2),
                 (QStringList{QStringLiteral("# meu"), QStringLiteral("port=5000")}));
        // The token is written on the line where adminToken= stood, not appended at the end.
        QCOMPARE(lines[2], QStringLiteral("adminToken=") + completed.adminToken);
    }

    // -- frames -----------------------------------------------------------------------------

    void badFramesLeaveServerServingOthers_data()
    {
        // Each row gives the raw bytes, the error text the server should send back, and whether it
        // then closes the connection.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("answer"); // expected error text; empty: no answer at all
        QTest::addColumn<bool>("closes");
        // "GET " read as a length is far above the bound.
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n") << "excede o limite"
                                 << true;
        // A length one above the bound is refused from the header alone, before the 100 bytes that
        // follow are read.
        QTest::newRow("oversized")
            << header(quint32(wire::kMaxFrameSize + 1)) + QByteArray(100, 'x') << "excede o limite"
            << true;
        QTest::newRow("undecodable payload")
            << header(5) + QByteArray("\xa5\x01\x02\xff\xfe", 5) << "CBOR malformado" << false;
        // A frame holding a bare integer decodes as CBOR but is not a map, so it is no request.
        QTest::newRow("value that is no request")
            << wire::encodeFrame(QCborValue(42)) << "não é um mapa" << false;
        // The header promises 100 bytes but only 10 follow before the client hangs up; the server
        // must not answer or stall.
        QTest::newRow("truncated then gone") << header(100) + QByteArray(10, 'y') << "" << true;
    }
    void badFramesLeaveServerServingOthers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        // A fresh server per row, so a row that closes connections cannot affect the next.
        support::TestServer srv;

        // This connection exists before the bad one, to show that an established client survives
        // it.
        wire::Client before;
        before.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        QCOMPARE(before.request(kValidaVersao), QCborValue(true));

        QTcpSocket bad;
        bad.connectToHost(QStringLiteral("127.0.0.1"), srv.port());
        QVERIFY(bad.waitForConnected(5000));
        bad.write(bytes);
        QVERIFY(bad.waitForBytesWritten(5000));
        // With no expected answer the client just leaves, which is the truncated-frame row.
        if (answer.isEmpty()) {
            bad.disconnectFromHost();
        } else {
            const std::optional<wire::Answer> a = readAnswer(bad);
            QVERIFY(a.has_value());
            QVERIFY(!a->ok);
            QVERIFY2(a->error.contains(answer), qPrintable(a->error));
            if (closes) {
                QVERIFY(closedByServer(bad));
            } else {
                // The frame boundary held: the same connection goes on serving.
                bad.write(requestFrame(kValidaVersao, 2));
                const std::optional<wire::Answer> next = readAnswer(bad);
                QVERIFY(next && next->ok);
                QCOMPARE(next->id, 2);
            }
        }

        // The earlier connection still works and a new one can still be opened, so one bad client
        // did not take the server down.
        QCOMPARE(before.request(kValidaVersao), QCborValue(true));
        wire::Client after;
        after.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        QCOMPARE(after.request(kValidaVersao), QCborValue(true));
    }

    void stopEndsOpenConnections()
    {
        support::TestServer srv;
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        QCOMPARE(c.request(kValidaVersao), QCborValue(true));
        // The request answered first, so the connection is registered by the time it is counted.
        QCOMPARE(srv.server().connectionCount(), 1);
        srv.stop();
        // stop drops every open connection at once, not just the listener.
        QCOMPARE(srv.server().connectionCount(), 0);
        try {
            c.request(kValidaVersao);
            QFAIL("answered after stop");
        } catch (const wire::TransportError &e) {
            // The client's next request fails with a transport error saying the connection was
            // lost, and it then reports itself disconnected.
            QVERIFY2(e.message().contains(QStringLiteral("foi perdida")), qPrintable(e.message()));
        }
        QVERIFY(!c.isConnected());
    }

    // An open connection costs neither a thread nor an attachment: hundreds of clients are
    // served by two workers, and the storage sees only the attachments of the pools.
    void manyConnectionsShareTheWorkersAndAttachments()
    {
        // Arguments in order: minimum client version 3, start now, default storage, and extra
        // configuration lines; the per-address cap is raised since all 300 clients come from
        // 127.0.0.1.
        support::TestServer srv(3, true, QString(),
                                {QStringLiteral("workers=2"),
                                 QStringLiteral("maxConnectionsPerAddress=1000")});
        constexpr int kClients = 300;
        std::vector<std::unique_ptr<wire::Client>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<wire::Client>());
            clients.back()->connectToServer(QStringLiteral("127.0.0.1"), srv.port());
            // Each client is answered before the next connects, so all 300 are open at once when
            // counted.
            QCOMPARE(clients.back()->request(kValidaVersao), QCborValue(true));
        }
        QCOMPARE(srv.server().connectionCount(), kClients);
        // Two per account the requests run as (the owner, the access-control user), the
        // attachment holding the server's runs, and the one this query runs on.
        const int attachments =
            srv.queryStorage(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                            "MON$SYSTEM_FLAG = 0"))
                .value(0)
                .value(0)
                .toInt();
        // With the bound in the comment above: 2 × 2 + 1 + 1 = 6 attachments at most, whatever the
        // number of connections.
        QVERIFY2(attachments <= 2 * 2 + 1 + 1, qPrintable(QString::number(attachments)));
        // Every connection is still served after the others' requests.
        for (auto &c : clients)
            QCOMPARE(c->request(kValidaVersao), QCborValue(true));
    }

    void connectionsBeyondTheCapAreRefused()
    {
        // Only two connections are allowed at a time.
        support::TestServer srv(3, true, QString(), {QStringLiteral("maxConnections=2")});
        QCOMPARE(srv.server().maxConnections(), 2);
        wire::Client a, b;
        a.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        b.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        // b's answer shows both a and b were accepted before the third connection is opened.
        QCOMPARE(b.request(kValidaVersao), QCborValue(true));
        QTcpSocket third;
        // The TCP connection itself succeeds; the refusal comes as an answer frame.
        third.connectToHost(QStringLiteral("127.0.0.1"), srv.port());
        QVERIFY(third.waitForConnected(5000));
        wire::FrameReader reader;
        QByteArray payload;
        // Nothing is sent on the third socket: the server writes the refusal unasked, and this
        // loop waits for that frame.
        while (reader.next(payload) != wire::FrameReader::Status::Complete) {
            QVERIFY(third.waitForReadyRead(10'000));
            reader.append(third.readAll());
        }
        const wire::Answer refusal = wire::decodeAnswer(wire::decodePayload(payload));
        QVERIFY(!refusal.ok);
        QVERIFY2(refusal.error.startsWith(QStringLiteral("Servidor ocupado")),
                 qPrintable(refusal.error));
        // The refusal of the third connection leaves the accepted ones working.
        QCOMPARE(a.request(kValidaVersao), QCborValue(true));
    }

    // -- routing ----------------------------------------------------------------------------

    void providerRequestsRouteByClassAndProvider()
    {
        // Built without starting, so the provider can be registered before the server accepts any
        // request.
        support::TestServer srv(3, false);
        srv.server().providers().add(QStringLiteral("TDSTeste"), QStringLiteral("dspSistemas"),
                                     std::make_shared<SistemasProvider>());
        srv.start();
        srv.addSystem(1, QStringLiteral("Quil"));
        const auto client = srv.loggedInClient();
        wire::Client &c = *client;

        // Names match without regard to case, as the client's components write them.
        const QCborValue rows = c.request(
            wire::OpenRequest{QStringLiteral("tdsteste"), QStringLiteral("DSPSISTEMAS"), {}, {}});
        // Only system 1 exists, so the provider returns a single row.
        QCOMPARE(rows, QCborValue(QCborArray{QCborArray{1, QStringLiteral("Quil")}}));

        // A statement that ends the request's transaction itself does not fail the request.
        c.request(wire::ExecuteRequest{QStringLiteral("TDSTeste"),
                                       QStringLiteral("dspSistemas"),
                                       {},
                                       QStringLiteral("COMMIT")});
        // Two rows now: system 1 and the row 50 the provider wrote before the COMMIT, which stayed
        // committed.
        QCOMPARE(c.request(wire::OpenRequest{
                               QStringLiteral("TDSTeste"), QStringLiteral("dspSistemas"), {}, {}})
                     .toArray()
                     .size(),
                 2);

        struct Case
        {
            wire::Request request;
            QString expected;
        };
        // SistemasProvider defines only open and execute, and the server answers an apply against
        // it with the first refusal; the other two name a provider and a class that were never
        // registered.
        const Case cases[] = {
            {wire::ApplyRequest{
                 QStringLiteral("TDSTeste"), QStringLiteral("dspSistemas"), {}, {}, {}, 0},
             QStringLiteral("O provedor TDSTeste.dspSistemas não aceita alterações")},
            {wire::OpenRequest{QStringLiteral("TDSTeste"), QStringLiteral("dspNada"), {}, {}},
             QStringLiteral("Provedor desconhecido: TDSTeste.dspNada")},
            {wire::OpenRequest{QStringLiteral("TDSNada"), QStringLiteral("dspSistemas"), {}, {}},
             QStringLiteral("Classe de servidor desconhecida: TDSNada")},
        };
        for (const Case &k : cases) {
            try {
                c.request(k.request);
                QFAIL("accepted");
            } catch (const wire::ServerError &e) {
                // The whole message is compared, not just a part, so the wording must match
                // exactly.
                QCOMPARE(e.message(), k.expected);
            }
        }
    }

    void failedRequestIsRolledBackWithFirebirdText()
    {
        // No system is added, so CADSIS starts empty.
        support::TestServer srv(3, false);
        srv.server().providers().add(QStringLiteral("TDSTeste"), QStringLiteral("dspSistemas"),
                                     std::make_shared<SistemasProvider>());
        srv.start();
        const auto client = srv.loggedInClient();
        wire::Client &c = *client;
        try {
            // The provider inserts row 50 and then runs a statement on a table that does not
            // exist.
            c.request(wire::ExecuteRequest{QStringLiteral("TDSTeste"),
                                           QStringLiteral("dspSistemas"),
                                           {},
                                           QStringLiteral("INSERT INTO NOPE VALUES (1)")});
            QFAIL("accepted");
        } catch (const wire::ServerError &e) {
            // The error carries the database's own text, with its line break, through to the
            // client.
            QVERIFY2(e.message().contains(QStringLiteral("Table unknown\n-NOPE")),
                     qPrintable(e.message()));
        }
        // The row the request wrote before failing is gone with it; the connection goes on.
        QCOMPARE(c.request(wire::OpenRequest{
                     QStringLiteral("TDSTeste"), QStringLiteral("dspSistemas"), {}, {}}),
                 QCborValue(QCborArray()));
    }

    void badServerMethodCallsAreExplained_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborArray>("params");
        QTest::addColumn<QString>("expected");
        // Each row names a server method, its parameters and a part of the refusal text.
        QTest::newRow("unknown method") << "TDSCMDScript.Apagar" << QCborArray{}
                                        << "Método do servidor desconhecido: TDSCMDScript.Apagar";
        QTest::newRow("too few") << "TDSCMDScript.ExecutouLinha" << QCborArray{1}
                                 << "TDSCMDScript.ExecutouLinha espera 2 parâmetro(s), recebeu 1";
        QTest::newRow("text for Integer")
            << "TDSCMDScript.GetUltimaLinha" << QCborArray{QStringLiteral("1")}
            << "Parâmetro 1 (IDSIS) de TDSCMDScript.GetUltimaLinha: esperado Integer";
        // 1 << 33 is 8589934592, which does not fit a 32-bit Integer parameter.
        QTest::newRow("beyond 32 bits")
            << "TDSCMDScript.ValidaVersao" << QCborArray{qint64(1) << 33} << "esperado Integer";
        QTest::newRow("unknown table")
            << "TDSFuncoes.RetornaID" << QCborArray{QStringLiteral("NOPE"), QStringLiteral("ID")}
            << "Tabela ou campo inexistente: NOPE.ID";
        // A quote in a table name is refused as an invalid name before the lookup is attempted.
        QTest::newRow("apostrophe in name")
            << "TDSFuncoes.RetornaID"
            << QCborArray{QStringLiteral("UPDCLIENT' --"), QStringLiteral("IDUPD")}
            << "Nome de tabela ou campo inválido";
        QTest::newRow("text column")
            << "TDSFuncoes.RetornaID"
            << QCborArray{QStringLiteral("UPDCLIENT"), QStringLiteral("UPDSTR")}
            << "O campo UPDCLIENT.UPDSTR não é inteiro";
    }
    void badServerMethodCallsAreExplained()
    {
        QFETCH(QString, method);
        QFETCH(QCborArray, params);
        QFETCH(QString, expected);
        // Uses the shared server, since none of these calls succeed in changing data.
        const auto client = shared().loggedInClient();
        wire::Client &c = *client;
        try {
            c.request(wire::CallRequest{method, params});
            QFAIL("accepted");
        } catch (const wire::ServerError &e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        // After any of these refusals the connection keeps serving.
        QCOMPARE(c.request(kValidaVersao), QCborValue(true));
    }

    void retornaIdNeverRepeatsUnderConcurrency()
    {
        support::TestServer srv;
        srv.addSystem(1, QStringLiteral("Quil"));
        // A customer is added before the direct insert, which its UPDCLIENT row refers to.
        srv.addCustomer(1, QStringLiteral("Cliente"));
        {
            // A key written without RetornaID: every key given out must lie above it.
            fb::Attachment db = srv.attachStorage();
            // Written with its own transaction so it is committed before any thread asks for keys.
            db.executeInOwnTransaction(
                QStringLiteral("INSERT INTO UPDCLIENT VALUES (500, 1, 0, CURRENT_DATE, "
                               "CURRENT_TIME, 1, 'x', 'y', 'z')"));
        }
        // Created before the threads log in, so every client can log in.
        srv.createAccessTables();
        constexpr int kThreads = 4;
        constexpr int kCalls = 25;
        // Each thread writes only its own inner vector, so the vectors need no lock.
        QVector<QVector<int>> keys(kThreads);
        QStringList failures;
        // Several threads can fail at once, so appending to the shared list is guarded.
        QMutex failuresMutex;
        QVector<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread opens its own logged-in client and asks for 25 keys in a row, racing the
            // other three.
            threads << QThread::create([&, t] {
                try {
                    const auto client = srv.loggedInClient();
                    wire::Client &c = *client;
                    for (int i = 0; i < kCalls; ++i)
                        keys[t] << int(
                            c.request(wire::CallRequest{
                                          QStringLiteral("TDSFuncoes.RetornaID"),
                                          {QStringLiteral("UPDCLIENT"), QStringLiteral("IDUPD")}})
                                .toInteger());
                } catch (const std::exception &e) {
                    QMutexLocker lock(&failuresMutex);
                    failures << kv::messageOf(e);
                }
            });
            threads.back()->start();
        }
        for (QThread *t : threads) {
            // Two minutes per thread; a hang fails the case instead of blocking the run.
            QVERIFY(t->wait(120'000));
            delete t;
        }
        // Any exception a thread caught is reported here, on the test thread.
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QSet<int> all;
        for (const QVector<int> &k : keys) {
            QCOMPARE(k.size(), kCalls);
            for (int key : k) {
                // Every key must lie above the row written directly, so the server starts past
                // existing keys.
                QVERIFY2(key > 500, qPrintable(QString::number(key)));
                all.insert(key);
            }
        }
        // 4 × 25 = 100 distinct keys: no value was handed to two callers.
        QCOMPARE(all.size(), kThreads * kCalls);
    }

    // Recordings of runs that ask together are committed together. Each must still get its own
    // answer, a refusal among them must not undo the others, and a registration whose row
    // another transaction holds must stall only its own run, not the others behind it.
    void concurrentRecordingsAreEachTheirOwn()
    {
        // Eight workers so several recordings can be in flight together.
        support::TestServer srv(updateserver::ServerConfig::kDefaultMinClientVersion, true,
                                QString(), {QStringLiteral("workers=8")});
        srv.addSystem(1, QStringLiteral("Quil"));
        srv.addCustomer(1, QStringLiteral("Cliente"));
        constexpr int kLines = 25;
        constexpr int kRuns = 6;
        QStringList script;
        for (int i = 1; i <= kLines; ++i)
            script << QStringLiteral("INSERT INTO T VALUES (%1);").arg(i);
        srv.appendScript(1, script);
        srv.createAccessTables();
        QVector<int> registrations;
        // The loop runs kRuns + 1 times, giving seven registrations; the last is set aside as the
        // held one.
        for (int r = 0; r <= kRuns; ++r)
            registrations << srv.addRegistration(1, 1, QStringLiteral("Base %1").arg(r),
                                                 QStringLiteral("/tmp/nenhuma-%1.fdb").arg(r));
        const int held = registrations.takeLast();

        // Another transaction holds the row of one registration.
        fb::Attachment holder = srv.attachStorage();
        fb::Transaction lock = holder.startTransaction();
        // Updating a column to itself changes nothing but takes the row lock, which lasts until
        // this transaction ends.
        holder.execute(lock, QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = UPDLINHA WHERE "
                                            "IDUPD = %1")
                                 .arg(held));
        // Records that the given registration has run the given line.
        const auto record = [](wire::Client &c, int idupd, int line) {
            c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.ExecutouLinha"), {idupd, line}});
        };
        std::atomic<bool> heldAnswered{false};
        QString heldFailure;
        QThread *heldRun = QThread::create([&] {
            try {
                const auto client = srv.loggedInClient();
                record(*client, held, 1);
                heldAnswered = true;
            } catch (const std::exception &e) {
                heldFailure = kv::messageOf(e);
            }
        });
        heldRun->start();

        // One slot per run; each thread writes only its own index, so no lock is needed.
        QStringList failures(kRuns);
        QVector<QThread *> runs;
        for (int r = 0; r < kRuns; ++r) {
            runs << QThread::create([&, r] {
                const int idupd = registrations[r];
                // Records on a fresh connection and returns the refusal text, or an empty string
                // if the recording was accepted.
                const auto refusal = [&](int line) {
                    try {
                        const auto client = srv.loggedInClient();
                        record(*client, idupd, line);
                    } catch (const wire::ServerError &e) {
                        return e.message();
                    }
                    return QString();
                };
                try {
                    const auto client = srv.loggedInClient();
                    for (int line = 1; line <= kLines; ++line) {
                        record(*client, idupd, line);
                        // The same line sent twice in a row must be accepted both times, the
                        // second answered as the first.
                        record(*client, idupd, line); // sent again: answered as the first
                        const QString behind = refusal(line - 1);
                        const QString beyond = refusal(kLines + 1);
                        const QString own = QStringLiteral("o registro %1 ").arg(idupd);
                        if ((line > 1 && !behind.contains(own + QStringLiteral("já está"))) ||
                            !beyond.contains(own))
                            throw kv::Error(QStringLiteral("linha %1: \"%2\" / \"%3\"")
                                                .arg(line)
                                                .arg(behind, beyond));
                    }
                } catch (const std::exception &e) {
                    // Stored and checked on the test thread, since QVERIFY cannot be used inside
                    // these threads.
                    failures[r] = kv::messageOf(e);
                }
            });
            runs.back()->start();
        }
        for (QThread *t : runs) {
            QVERIFY(t->wait(30'000));
            delete t;
        }
        for (const QString &f : failures)
            QVERIFY2(f.isEmpty(), qPrintable(f));
        for (int idupd : registrations)
            QCOMPARE(srv.queryStorage(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE "
                                                     "IDUPD = ?"),
                                      {idupd})
                         .value(0)
                         .value(0)
                         .toInt(),
                     kLines);

        // The held registration's recording waited for the lock all along, and is made once it
        // is released.
        QVERIFY(!heldAnswered);
        // Rolling back releases the row lock; the held recording then goes through.
        lock.rollback();
        QVERIFY(heldRun->wait(60'000));
        delete heldRun;
        QVERIFY2(heldAnswered, qPrintable(heldFailure));
        QCOMPARE(srv.queryStorage(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE IDUPD = ?"),
                                  {held})
                     .value(0)
                     .value(0)
                     .toInt(),
                 1);
    }

    // A storage made before the indexes of every update run gets them at the next start; the
    // start after that finds them and changes nothing.
    void runIndexesAddedToExistingStorage()
    {
        // Not started, so the storage exists but the start-time checks have not run yet.
        support::TestServer ts(updateserver::ServerConfig::kDefaultMinClientVersion, false);
        const QStringList indexes{QStringLiteral("IX_CMDSCRIPT_DESC"),
                                  QStringLiteral("IX_UPDCLIENT_CLICOD"),
                                  QStringLiteral("IX_UPDRUN_IDLOG")};
        {
            // Dropping the three indexes makes the storage look like one made before they existed.
            fb::Attachment db = updateserver::openStorage(ts.config());
            for (const QString &ix : indexes)
                db.executeInOwnTransaction(QStringLiteral("DROP INDEX ") + ix);
        }
        // Counts how many of the three index names are present in the system tables.
        const QString count = QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE "
                                             "RDB$INDEX_NAME IN ('%1')")
                                  .arg(indexes.join(QStringLiteral("', '")));
        QCOMPARE(ts.queryStorage(count)[0][0].toInt(), 0);
        // The first start adds all three indexes back.
        ts.start();
        QCOMPARE(ts.queryStorage(count)[0][0].toInt(), indexes.size());
        ts.stop();
        // A second start finds them already there and leaves the count at three.
        ts.start();
        QCOMPARE(ts.queryStorage(count)[0][0].toInt(), indexes.size());
    }

    void serversShareOneStorageOnFirebirdServer()
    {
        // Skipped unless a Firebird server is available to hold a shared database.
        KV_REQUIRE_FIREBIRD_SERVER();
        const QString database = support::serverDatabaseString(QStringLiteral("updsrv"));
        {
            // The first creates the database on the Firebird server; the second finds it.
            support::TestServer a(3, true, database);
            support::TestServer b(3, true, database);
            a.addSystem(1, QStringLiteral("Quil"));
            QCOMPARE(b.appendScript(1, {QStringLiteral("SELECT 1 FROM RDB$DATABASE")}),
                     QVector<int>{1});
            QCOMPARE(a.appendScript(1, {QStringLiteral("SELECT 2 FROM RDB$DATABASE")}),
                     QVector<int>{2});

            const auto clientA = a.loggedInClient();
            const auto clientB = b.loggedInClient();
            wire::Client &ca = *clientA;
            wire::Client &cb = *clientB;
            const wire::CallRequest retornaId{
                QStringLiteral("TDSFuncoes.RetornaID"),
                {QStringLiteral("UPDCLIENT"), QStringLiteral("IDUPD")}};
            QSet<qint64> keys;
            // Keys from both servers are interleaved; 20 distinct values show neither server hands
            // out a key the other already gave.
            for (int i = 0; i < 10; ++i) {
                keys.insert(ca.request(retornaId).toInteger());
                keys.insert(cb.request(retornaId).toInteger());
            }
            QCOMPARE(keys.size(), 20);
        }
        // The servers are gone by now, so the database can be attached alone and dropped.
        fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(database);
        fb::Attachment::attach(cs).dropDatabase();
    }

    // -- admin ------------------------------------------------------------------------------

    void adminNeedsTheToken_data()
    {
        // <token> is replaced by the server's real token; an empty expected text means the request
        // should succeed.
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected"); // empty: accepted
        QTest::newRow("no token") << ""
                                  << "token inválido";
        QTest::newRow("wrong token") << "0123"
                                     << "token inválido";
        // The real token with one extra character must fail, so a prefix of the token does not
        // count.
        QTest::newRow("token plus a character") << "<token>x"
                                                << "token inválido";
        QTest::newRow("right token") << "<token>"
                                     << "";
    }
    void adminNeedsTheToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, expected);
        support::TestServer srv;
        // Each server has its own generated token, so the placeholder is filled in per run.
        token.replace(QStringLiteral("<token>"), srv.config().adminToken);
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        try {
            c.request(wire::AdminRequest{
                token, QStringLiteral("system.add"), {7, QStringLiteral("Sete")}});
            // Reaching here means the command was accepted, which is only right for the correct
            // token.
            QVERIFY2(expected.isEmpty(), "accepted without the right token");
        } catch (const wire::ServerError &e) {
            QVERIFY2(!expected.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        const QCborArray rows =
            srv.admin(QStringLiteral("system.list")).value(QStringLiteral("rows")).toArray();
        // A fresh server has no systems, so one row means system 7 was added and none means it was
        // refused.
        QCOMPARE(rows.size(), expected.isEmpty() ? 1 : 0);
    }

    void serverWithoutTokenRefusesEveryAdminRequest()
    {
        QTemporaryDir dir;
        // A default configuration has an empty admin token.
        ServerConfig config;
        config.filePath = dir.filePath(QStringLiteral("UpdateServer.conf"));
        // Port 0 lets the system pick a free port, read back with server.port().
        config.port = 0;
        updateserver::UpdateServer server(config);
        server.start(QHostAddress::LocalHost);
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), server.port());
        // Both an empty and a non-empty token are refused with the same disabled message.
        for (const QString &token : {QString(), QStringLiteral("x")}) {
            try {
                c.request(wire::AdminRequest{token, QStringLiteral("system.list"), {}});
                QFAIL("accepted");
            } catch (const wire::ServerError &e) {
                QVERIFY2(e.message().contains(QStringLiteral("desativados")),
                         qPrintable(e.message()));
            }
        }
    }

    void adminCommandsCheckTheirArguments_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QCborArray>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown command")
            << "system.drop" << QCborArray{} << "desconhecido: system.drop";
        // The shared server already has system 1, so adding it again is a duplicate.
        QTest::newRow("duplicate system")
            << "system.add" << QCborArray{1, QStringLiteral("Outro")} << "O sistema 1 já existe";
        // A 51-character name is one over the 50 allowed.
        QTest::newRow("name too long")
            << "system.add" << QCborArray{2, QString(51, QLatin1Char('n'))}
            << "tem 51 caracteres; o máximo é 50";
        QTest::newRow("registration of unknown customer")
            << "registration.add"
            << QCborArray{99, 1, QStringLiteral("A"), QStringLiteral("/x.fdb"), QCborValue()}
            << "Cliente 99 não cadastrado";
        QTest::newRow("script of unknown system")
            << "script.append"
            << QCborArray{9, QCborArray{QStringLiteral("SELECT 1")}, QCborValue()}
            << "Sistema 9 não cadastrado";
        // A script line of blanks only counts as empty.
        QTest::newRow("empty script line")
            << "script.append" << QCborArray{1, QCborArray{QStringLiteral("  ")}, QCborValue()}
            << "vazia";
    }
    void adminCommandsCheckTheirArguments()
    {
        QFETCH(QString, command);
        QFETCH(QCborArray, args);
        QFETCH(QString, expected);
        // Uses the shared server; the final check shows none of these commands changed the
        // systems.
        support::TestServer &srv = shared();
        try {
            srv.admin(command, args);
            QFAIL("accepted");
        } catch (const wire::ServerError &e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        const QCborArray systems =
            srv.admin(QStringLiteral("system.list")).value(QStringLiteral("rows")).toArray();
        QCOMPARE(systems.size(), 1);
    }

    void scriptFilesSplitAtCaretLines_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("lines");
        // A line holding only a caret separates pieces; the newline before the caret is not part
        // of the piece, and inner LF endings are stored as CR LF.
        QTest::newRow("LF endings become CR LF")
            << QByteArray("INSERT INTO T VALUES (1);\nINSERT INTO T VALUES (2);\n^\nDROP TABLE X\n")
            << QStringList{QStringLiteral("INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES (2);"),
                           QStringLiteral("DROP TABLE X")};
        QTest::newRow("CR LF endings kept")
            << QByteArray("A\r\nB\r\n^\r\nC") << QStringList{"A\r\nB", "C"};
        // A lone CR counts as a line end and is stored as CR LF too.
        QTest::newRow("lone CR") << QByteArray("A\rB") << QStringList{"A\r\nB"};
        // A leading caret, a trailing caret and a piece of blanks only yield no pieces.
        QTest::newRow("final caret and blank pieces dropped")
            << QByteArray("^\nA\n^\n  \n^\n") << QStringList{"A"};
        // A caret with a blank before it is ordinary text and does not split.
        QTest::newRow("caret with blanks is text")
            << QByteArray("A\n ^\nB") << QStringList{"A\r\n ^\r\nB"};
        // A blank first line is part of the piece, kept as CR LF.
        QTest::newRow("leading blank line kept")
            << QByteArray("\nDROP TABLE X") << QStringList{"\r\nDROP TABLE X"};
        // A file that is not valid UTF-8 is read as Windows-1252.
        QTest::newRow("Windows-1252 file")
            << QByteArray("INSERT INTO T VALUES ('Caf\xe9')")
            << QStringList{QStringLiteral("INSERT INTO T VALUES ('Café')")};
        // A UTF-8 byte-order mark is dropped from the start of the text.
        QTest::newRow("UTF-8 with byte-order mark")
            << QByteArray("\xEF\xBB\xBFSELECT 'ç'") << QStringList{QStringLiteral("SELECT 'ç'")};
    }
    void scriptFilesSplitAtCaretLines()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, lines);
        QCOMPARE(updateserver::splitScriptFile(file), lines);
    }

    void scriptAppendFromCommandLineStoresCrLfAndContinuesNumbering()
    {
        support::TestServer srv;
        srv.addSystem(3, QStringLiteral("Quil"));
        // Two lines already stored, so the file's pieces must be numbered 3 and 4.
        QCOMPARE(srv.appendScript(3, {QStringLiteral("CREATE TABLE A (N INTEGER)"),
                                      QStringLiteral("DROP TABLE A")}),
                 (QVector<int>{1, 2}));
        QTemporaryDir dir;
        const QString file =
            writeFile(dir, QStringLiteral("linhas.sql"),
                      "CREATE TABLE T1 (\n  A INTEGER\n)\n^\n"
                      "INSERT INTO T1 VALUES (1);\nINSERT INTO T1 VALUES (2);\n^\n");
        QString out, err;
        QTextStream o(&out), e(&err);
        // The command line is pointed at this server's configuration and appends the file to
        // system 3, with an --author value.
        const int rc = updateserver::runCli({QStringLiteral("--config"), srv.configPath(),
                                             QStringLiteral("script"), QStringLiteral("append"),
                                             QStringLiteral("3"), file, QStringLiteral("--author"),
                                             QStringLiteral("Ana")},
                                            o, e);
        QVERIFY2(rc == 0, qPrintable(err));
        // The printed output lists the new sequence numbers.
        QVERIFY2(out.contains(QStringLiteral("3, 4")), qPrintable(out));
        // The direct-to-storage notice is absent, so the command went through the running server.
        QVERIFY2(!err.contains(QStringLiteral("direto")), "went around the running server");

        fb::Attachment db = srv.attachStorage();
        // Read-only transaction for the check.
        fb::Transaction tr = db.startTransaction(true);
        const auto rows =
            fb::selectAll(db, tr,
                          QStringLiteral("SELECT CMDSEQ, CMDTEXT, USUNOME FROM CMDSCRIPT "
                                         "WHERE IDSIS = 3 AND CMDSEQ > 2 ORDER BY CMDSEQ"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][0].toInt(), 3);
        // Stored with CR LF endings and without the caret line or the final newline.
        QCOMPARE(rows[0][1].toString(), QStringLiteral("CREATE TABLE T1 (\r\n  A INTEGER\r\n)"));
        QCOMPARE(rows[1][0].toInt(), 4);
        QCOMPARE(rows[1][1].toString(),
                 QStringLiteral("INSERT INTO T1 VALUES (1);\r\nINSERT INTO T1 VALUES (2);"));
        // The --author value is stored with each line.
        QCOMPARE(rows[1][2].toString(), QStringLiteral("Ana"));
    }

    void commandLineUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // Each row is a command line that must fail as a usage error, with a part of the text
        // written to the error stream.
        QTest::newRow("unknown command") << QStringList{"system", "drop"} << "comando desconhecido";
        QTest::newRow("id not a number")
            << QStringList{"system", "add", "um", "Quil"} << "ID deve ser um número inteiro";
        QTest::newRow("missing name")
            << QStringList{"system", "add", "1"} << "uso: korvane-update-server system add";
        QTest::newRow("option of another command")
            << QStringList{"system", "list", "--cnpj", "1"} << "--cnpj não se aplica";
        // Port 0 is refused on the command line, unlike in the configuration the server itself
        // uses.
        QTest::newRow("bad port") << QStringList{"--port", "0", "system", "list"}
                                  << "porta inválida";
    }
    void commandLineUsageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QString out, err;
        QTextStream o(&out), e(&err);
        // Usage errors end with exit code 2.
        QCOMPARE(updateserver::runCli(args, o, e), 2);
        QVERIFY2(err.contains(expected), qPrintable(err));
    }

    // What --help and the usage errors say of each admin command is what the command line
    // takes: its words (bracketed ones optional) and its options.
    void adminCommandsTakeWhatTheirSynopsisSays()
    {
        QString help, err;
        QTextStream h(&help), e(&err);
        QCOMPARE(updateserver::runCli({QStringLiteral("--help")}, h, e), 0);
        // QTextStream buffers, so it is flushed before the string is searched.
        h.flush();
        // Matches a bracketed option with its value, as in [--opt V], capturing the option name.
        static const QRegularExpression option(QStringLiteral("\\[(--[a-z]+) [^\\]]+\\]"));
        for (const updateserver::AdminCommand &c : updateserver::adminCommands()) {
            // Each synopsis is printed in the help, indented by two spaces.
            QVERIFY2(help.contains(QStringLiteral("  ") + c.synopsis), qPrintable(c.name));
            QString words = c.synopsis;
            QStringList options;
            for (const auto &m : option.globalMatch(c.synopsis))
                options << m.captured(1);
            // Options removed, the rest are the words; for a synopsis a b X [Y] [--opt V], options
            // are {--opt} and words a b X [Y].
            words.remove(option);
            const QStringList typed = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const auto optional = std::count_if(typed.begin(), typed.end(), [](const QString &w) {
                return w.startsWith(QLatin1Char('['));
            });
            // In that example minWords is 3, the words without brackets, and maxWords is 4.
            QCOMPARE(c.minWords, int(typed.size() - optional));
            QCOMPARE(c.maxWords, int(typed.size()));
            QCOMPARE(options, c.options);
            // A name with one dot, such as a.b, must equal its first two words joined by a dot.
            QCOMPARE(c.name, typed.mid(0, c.name.count(QLatin1Char('.')) + 1)
                                 .join(QLatin1Char('.')));
        }
    }

    // -- the program ------------------------------------------------------------------------

    void programInitThenServesAndAdministers()
    {
        // Runs the real program as a separate process in its own folder.
        support::ServerProcess proc;
        // init writes the configuration, creates the storage file and generates a 32-character
        // token.
        const auto init = proc.init();
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        QVERIFY(init.out.contains(QStringLiteral("Configuração criada")));
        QVERIFY(QFile::exists(proc.folder() + QStringLiteral("/UpdateServer.fdb")));
        QVERIFY(ServerConfig::load(proc.configPath()).adminToken.size() == 32);

        proc.start();
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), proc.port());
        QCOMPARE(c.request(kValidaVersao), QCborValue(true));
        // Version 2 is below the minimum of 3, so validation answers false instead of failing.
        QCOMPARE(c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.ValidaVersao"), {2}}),
                 QCborValue(false));

        // --port makes the command line reach the running server on its port.
        const QStringList port{QStringLiteral("--port"), QString::number(proc.port())};
        auto added = proc.run(port + QStringList{"system", "add", "1", "Quil Win"});
        QVERIFY2(added.exitCode == 0, qPrintable(added.err));
        auto demo = proc.run(port + QStringList{"demo"});
        QVERIFY2(demo.exitCode == 0, qPrintable(demo.err));
        // The demo prints connection settings that name the customer, host and the server's port.
        QVERIFY2(demo.out.contains(
                     QStringLiteral("Clicod=1\nHostName=localhost\nport=%1").arg(proc.port())),
                 qPrintable(demo.out));
        // A second customer, without registrations, to choose from.
        auto customers = proc.run(port + QStringList{"customer", "list"});
        QVERIFY2(customers.out.contains(QStringLiteral("Cliente de Demonstração Ltda")) &&
                     customers.out.contains(QStringLiteral("Padaria Modelo Ltda")),
                 qPrintable(customers.out));
        auto list = proc.run(port + QStringList{"registration", "list"});
        QVERIFY2(list.out.contains(QStringLiteral("Sistema de Demonstração")),
                 qPrintable(list.out));
        // The demo's target database was made and released by the server.
        QVERIFY(QFile::exists(proc.folder() + QStringLiteral("/KorvaneDemo-1.fdb")));
        // Attaching and detaching works, so the server no longer holds the demo database open.
        fb::Attachment::attach(
            fb::ConnectionSettings::fixed(proc.folder() + QStringLiteral("/KorvaneDemo-1.fdb")))
            .detach();

        // Stopping ends the process cleanly with exit code 0 and a closing message.
        const auto stopped = proc.stop();
        QCOMPARE(stopped.exitCode, 0);
        QVERIFY(stopped.out.contains(QStringLiteral("Servidor encerrado")));

        // With no server listening, the same command runs on the storage directly.
        auto direct = proc.run(port + QStringList{"system", "list"});
        QVERIFY2(direct.exitCode == 0, qPrintable(direct.err));
        QVERIFY(direct.err.contains(QStringLiteral("executando direto")));
        QVERIFY(direct.out.contains(QStringLiteral("Quil Win")));
    }

    void programReportsPortItCannotUse()
    {
        // Keeping this server alive holds its port for the whole case.
        support::TestServer busy; // holds a port
        support::ServerProcess proc;
        QCOMPARE(proc.init().exitCode, 0);
        // The program is asked to serve on the port that is already taken.
        const auto r = proc.run(
            {QStringLiteral("--port"), QString::number(busy.port()), QStringLiteral("serve")});
        // Failure to listen ends with exit code 1 and a message naming the port.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.contains(QStringLiteral("Não foi possível escutar na porta %1").arg(busy.port())),
            qPrintable(r.err));
    }
};

// Runs the suite with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstUpdateServer)
#include "tst_updateserver.moc"
