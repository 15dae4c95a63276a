// What a peer on the network can try against the Update Server with a raw protocol client, each
// refused with nothing changed in the storage; and the limits that keep one peer from holding
// the server.

#include "platform/dataset/Provider.h"
#include "platform/wire/Client.h"
#include "platform/wire/DataCodec.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"
#include "support/TestServer.h"
#include "updateserver/Session.h"

#include <QCborStreamWriter>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <optional>

namespace {

// Reads one whole frame. It first takes what is already buffered, then waits for more data until
// the reader reports a complete frame. Each wait gets the full timeout, so a slow trickle can take
// longer than timeoutMs in total. Returns nullopt if a wait ends with no data. Bytes past the
// first frame are dropped along with the reader.
std::optional<wire::Answer> readAnswer(QTcpSocket &socket, int timeoutMs = 10'000)
{
    wire::FrameReader reader;
    QByteArray payload;
    reader.append(socket.readAll());
    while (reader.next(payload) != wire::FrameReader::Status::Complete) {
        if (!socket.waitForReadyRead(timeoutMs))
            return std::nullopt;
        reader.append(socket.readAll());
    }
    return wire::decodeAnswer(wire::decodePayload(payload));
}

// True when the server closes the connection within `timeoutMs`.
bool closedWithin(QTcpSocket &socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Incoming data is read and discarded so the socket keeps processing events until it notices
    // the close.
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        socket.readAll();
        // Near the deadline remainingTime can reach 0, so qMax keeps each wait at least 1 ms.
        socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// A bare TCP connection, with no wire::Client framing or login, for tests that write raw bytes or
// read the server's first answer themselves.
bool connectRaw(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(5000);
}

// Any kind other than "open" becomes an execute request. dspComboCli is sent with the class
// TDSQuilSetup and every other provider with TDSUsuario. Parameters are always null.
wire::Request statement(const QString &provider, const QString &kind, const QString &sql)
{
    const QString cls = provider == QLatin1String("dspComboCli") ? QStringLiteral("TDSQuilSetup")
                                                                 : QStringLiteral("TDSUsuario");
    if (kind == QLatin1String("open"))
        return wire::OpenRequest{cls, provider, QCborValue(QCborValue::Null), sql};
    return wire::ExecuteRequest{cls, provider, QCborValue(QCborValue::Null), sql};
}

// A long statement for the user of dspUserControl (system tables are readable by every user).
const QString kLongStatement = QStringLiteral(
    "SELECT COUNT(*) AS N FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D");

} // namespace

// Most tests share one server built in initTestCase. Tests that need other limits (timeouts,
// connection caps, time limits, a separate process) build their own.
class TstHostile : public QObject
{
    Q_OBJECT

    std::unique_ptr<support::TestServer> m_srv;

    // What a hostile request could have changed: script lines, registrations, sequences, tables,
    // ADM's password, customers.
    QVariantList fingerprint() const
    {
        // Returns the single row of that query, so one QCOMPARE of two fingerprints covers every
        // value at once.
        return m_srv
            ->queryStorage(QStringLiteral(
                "SELECT (SELECT COUNT(*) FROM CMDSCRIPT), (SELECT LIST(UPDSTR) FROM UPDCLIENT), "
                "GEN_ID(GEN_CHAVE, 0), GEN_ID(GEN_CLIENTLOG, 0), "
                "(SELECT COUNT(*) FROM RDB$RELATIONS), "
                "(SELECT USUSENHA FROM UCUSUARIO WHERE USUCOD = 1), "
                "(SELECT COUNT(*) FROM UCUSUARIO), (SELECT COUNT(*) FROM CADCLI) "
                "FROM RDB$DATABASE"))
            .value(0);
    }

private slots:
    void initTestCase()
    {
        // Access tables, one system, one customer, one script line and a registration give the
        // fingerprint values that a hostile request could change.
        m_srv = std::make_unique<support::TestServer>();
        m_srv->createAccessTables();
        m_srv->addSystem(1, QStringLiteral("Quil"));
        m_srv->addCustomer(7, QStringLiteral("Cliente"));
        m_srv->appendScript(1, {QStringLiteral("SELECT 1 FROM RDB$DATABASE")});
        m_srv->addRegistration(7, 1, QStringLiteral("Loja"), QStringLiteral("/dados/loja.fdb"));
    }
    void cleanupTestCase() { m_srv.reset(); }

    void refusedWithNothingChanged_data()
    {
        // loggedIn picks an anonymous connection or a logged-in one.
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("provider"); // empty: a server-method call
        QTest::addColumn<QString>("kind");     // open, execute; or the method's name
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("error"); // part of the refusal

        const QString uc = QStringLiteral("dspUserControl");
        const QString cc = QStringLiteral("dspComboCli");
        const QString loginRequired = QStringLiteral("Login necessário");
        const QString noPermission = QStringLiteral("no permission");
        const QString notAllowed = QStringLiteral("Comando não permitido");

        // Before any login only start-up's requests are answered.
        QTest::newRow("anonymous: server method") << false << QString() << "GetUltimaLinha"
                                                  << QString() << loginRequired;
        QTest::newRow("anonymous: fixed provider") << false << "dspGridUpdate"
                                                   << "open" << QString() << loginRequired;
        QTest::newRow("anonymous: read passwords")
            << false << uc << "open" << "SELECT USULOGIN, USUSENHA FROM UCUSUARIO"
            << loginRequired;
        QTest::newRow("anonymous: change ADM's password")
            << false << uc << "execute" << "UPDATE UCUSUARIO SET USUSENHA = 'x' WHERE USUCOD = 1"
            << loginRequired;
        QTest::newRow("anonymous: probe of another table")
            << false << uc << "open" << "SELECT 'EXISTE' AS EXISTE FROM CMDSCRIPT WHERE 1=2"
            << loginRequired;
        QTest::newRow("anonymous: first-start seed once the tables exist")
            << false << uc << "execute" << "INSERT INTO ucperfil_usuario VALUES (1, 1);"
            << loginRequired;
        QTest::newRow("anonymous: quick search") << false << cc << "open"
                                                 << "SELECT CLICOD FROM CADCLI" << loginRequired;

        // Logged in, the engine limits each provider to its own tables.
        QTest::newRow("append a script line")
            << true << uc << "execute"
            << "INSERT INTO CMDSCRIPT VALUES (1, 2, 'DROP TABLE X', CURRENT_DATE, CURRENT_TIME, "
               "'X')"
            << noPermission;
        QTest::newRow("move a registration")
            << true << uc << "execute" << "UPDATE UPDCLIENT SET UPDSTR = 'evil:/x.fdb'"
            << noPermission;
        QTest::newRow("read script lines") << true << uc << "open"
                                           << "SELECT CMDTEXT FROM CMDSCRIPT" << noPermission;
        // An empty expected text is contained in any message, so this row only requires that the
        // statement is refused, whatever the reason.
        QTest::newRow("change a system table")
            << true << uc << "execute" << "DELETE FROM RDB$GENERATORS" << QString();
        QTest::newRow("move a sequence through the user control")
            << true << uc << "open" << "SELECT GEN_ID(GEN_CHAVE, 1000) AS X FROM RDB$DATABASE"
            << noPermission;
        QTest::newRow("move a sequence through the quick search")
            << true << cc << "open" << "SELECT GEN_ID(GEN_CHAVE, 1000) AS X FROM RDB$DATABASE"
            << noPermission;
        QTest::newRow("quick search reads passwords")
            << true << cc << "open" << "SELECT USUSENHA FROM UCUSUARIO" << noPermission;
        QTest::newRow("quick search reads registrations")
            << true << cc << "open" << "SELECT UPDSTR FROM UPDCLIENT" << noPermission;
        QTest::newRow("quick search writes") << true << cc << "execute"
                                             << "DELETE FROM CADCLI" << "não executa comandos";

        // Statement kinds other than reading and writing rows are refused once prepared.
        QTest::newRow("DDL after the first start")
            << true << uc << "execute" << "CREATE TABLE INTRUSO (N INTEGER)" << notAllowed;
        QTest::newRow("drop an access-control table")
            << true << uc << "execute" << "DROP TABLE UCPERMISSOES_USUARIO" << notAllowed;
        // The expected text only needs "PRIMARY". The insert of user 1 is let through as
        // first-start creation text but fails on the key because ADM already exists, so the
        // storage still changes nothing.
        QTest::newRow("first-start creation once the tables exist")
            << true << uc << "execute"
            << "INSERT INTO ucusuario VALUES (1, 'ADM', 'x', 'ADMINSTRADOR DO SISTEMA', 'N', 'S');"
            << "PRIMARY";
        QTest::newRow("security database")
            << true << uc << "execute" << "ALTER USER SYSDBA PASSWORD 'intruso'" << notAllowed;
        QTest::newRow("execute block on other tables")
            << true << uc << "execute"
            << "EXECUTE BLOCK AS BEGIN DELETE FROM CMDSCRIPT; END" << noPermission;
        QTest::newRow("execute block on its own tables")
            << true << uc << "execute"
            << "EXECUTE BLOCK AS BEGIN DELETE FROM UCPERMISSOES_USUARIO; END" << notAllowed;
        QTest::newRow("set transaction")
            << true << uc << "execute" << "SET TRANSACTION READ ONLY" << notAllowed;
        // An open must be a query. An UPDATE with RETURNING would also produce rows and is refused
        // for that reason.
        QTest::newRow("update through a select")
            << true << uc << "open"
            << "UPDATE UCUSUARIO SET USUSENHA = 'x' WHERE USUCOD = 1 RETURNING USUCOD"
            << "apenas consultas";
    }
    void refusedWithNothingChanged()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, provider);
        QFETCH(QString, kind);
        QFETCH(QString, sql);
        QFETCH(QString, error);
        // Anonymous rows use a bare wire::Client that connects but never logs in. Logged-in rows
        // use the server's ready client.
        std::unique_ptr<wire::Client> client;
        if (loggedIn) {
            client = m_srv->loggedInClient();
        } else {
            client = std::make_unique<wire::Client>();
            client->connectToServer(QStringLiteral("127.0.0.1"), m_srv->port());
        }
        // An empty provider calls the server method TDSCMDScript.<kind> with argument 1.
        // dspGridUpdate is opened with only a CLICOD parameter of 7 and no SQL. Every other
        // provider gets the row's SQL through statement().
        const wire::Request request =
            provider.isEmpty()
                ? wire::Request(wire::CallRequest{QStringLiteral("TDSCMDScript.") + kind, {1}})
            : provider == QLatin1String("dspGridUpdate")
                ? wire::Request(wire::OpenRequest{QStringLiteral("TDSCmdScript"), provider,
                                                  wire::encodeParams({{QStringLiteral("CLICOD"),
                                                                       ds::FieldType::Integer, 7}}),
                                                  {}})
                : statement(provider, kind, sql);
        // Taken before the request, so any partial change made before a refusal still shows up in
        // the comparison below.
        const QVariantList before = fingerprint();
        try {
            client->request(request);
            // Reaching this line means the server answered without an error, which is itself the
            // failure.
            QFAIL("accepted");
        } catch (const wire::ServerError &e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        QCOMPARE(fingerprint(), before);
    }

    // Before the access-control tables exist only the client's own creation statements run; the
    // same statements do nothing once they are there.
    void firstStartAcceptsOnlyTheClientsStatements()
    {
        // A fresh server has no access-control tables, and the client never logs in, matching a
        // client's first start.
        support::TestServer fresh;
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), fresh.port());
        const auto run = [&](const QString &sql) {
            c.request(statement(QStringLiteral("dspUserControl"), QStringLiteral("execute"), sql));
        };
        // The table name is right but the text differs from the client's own creation statement,
        // so it is refused.
        QVERIFY_THROWS_EXCEPTION(wire::ServerError, run(QStringLiteral("CREATE TABLE UCMODULO (X "
                                                                       "INTEGER)")));
        // The exact text, with its spacing and trailing semicolon, is the one that is accepted.
        run(QStringLiteral(" CREATE TABLE UCMODULO (     MODCOD   INTEGER NOT NULL,     MODNOME  "
                           "VARCHAR(50) NOT NULL ); "));
        run(QStringLiteral("INSERT INTO ucmodulo VALUES (1, 'CONTROLE DE USUÁRIOS');"));
        run(QStringLiteral("COMMIT;"));
        // Once UCMODULO exists, another insert into it through the anonymous connection is
        // refused.
        QVERIFY_THROWS_EXCEPTION(wire::ServerError,
                                 run(QStringLiteral("INSERT INTO ucmodulo VALUES (2, 'X');")));
        // The table the client made is reachable at once through its provider user.
        QCOMPARE(wire::decodePacket(
                     c.request(statement(QStringLiteral("dspUserControl"), QStringLiteral("open"),
                                         QStringLiteral("SELECT 'EXISTE' AS EXISTE FROM UCMODULO "
                                                        "WHERE 1=2"))))
                     .rows.size(),
                 0);
        // Only the client's own insert reached the table.
        QCOMPARE(fresh.queryStorage(QStringLiteral("SELECT COUNT(*) FROM UCMODULO"))[0][0].toInt(),
                 1);
    }

    // The liveness check of a client kept waiting is answered on any connection, logged in or
    // not, and lets nothing else through.
    void pingAnsweredBeforeLogin()
    {
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), m_srv->port());
        // A ping gets a null answer with no login. The next line shows that this answer does not
        // open the connection to anything else.
        QVERIFY(c.request(wire::PingRequest{}).isNull());
        try {
            c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.GetUltimaLinha"), {1}});
            QFAIL("answered before a login");
        } catch (const wire::ServerError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Login necessário")),
                     qPrintable(e.message()));
        }
    }

    // A login answers with a session token; another connection resumes it, a made-up one does
    // not get in.
    void sessionTokenResumesTheLogin()
    {
        const auto first = m_srv->loggedInClient();
        // The token has 32 characters.
        const QString token = first->sessionToken();
        QCOMPARE(token.size(), 32);
        // Looking the raw token up in the HASH column finds nothing, so the raw token itself is
        // not what is stored.
        QVERIFY(m_srv->queryStorage(QStringLiteral("SELECT COUNT(*) FROM SESSAOCLIENTE WHERE "
                                                   "HASH = ?"),
                                    {token})[0][0]
                    .toInt() == 0); // only its hash is kept

        // A second, anonymous connection tries a token in the right shape that was never issued,
        // then the real one.
        wire::Client second;
        second.connectToServer(QStringLiteral("127.0.0.1"), m_srv->port());
        try {
            second.request(wire::ResumeRequest{QStringLiteral("00112233445566778899aabbccddeeff")});
            QFAIL("resumed a token never given");
        } catch (const wire::ServerError &e) {
            // A token that was never issued gets the same message as an expired session.
            QCOMPARE(e.message(), QStringLiteral("Sessão expirada; entre no sistema novamente"));
        }
        second.request(wire::ResumeRequest{token});
        // After resuming, a server method that needs a login now answers.
        QCOMPARE(second.request(wire::CallRequest{QStringLiteral("TDSCMDScript.GetUltimaLinha"),
                                                  {1}}),
                 QCborValue(1));
    }

    // A user who must change the password reads its own row and changes its own password; the
    // rest waits until the change is stored.
    void mustChangePasswordReachesOnlyItsOwnRow()
    {
        // User 5, ANA, gets ADM's stored password value, so logIn works for her. The last column
        // 'S' is what the change below sets to 'N'.
        m_srv->executeOnStorage(
            QStringLiteral("INSERT INTO UCUSUARIO VALUES (5, 'ANA', ?, 'ANA', 'N', 'S')"),
            {m_srv->queryStorage(QStringLiteral("SELECT USUSENHA FROM UCUSUARIO WHERE USUCOD = "
                                                "1"))[0][0]});
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), m_srv->port());
        support::TestServer::logIn(c, QStringLiteral("ANA"));
        const QString uc = QStringLiteral("dspUserControl");
        const auto open = [&](const QString &sql) {
            return wire::decodePacket(c.request(statement(uc, QStringLiteral("open"), sql)));
        };
        // ANA's own row can be read. Another user's row, the password column across the table and
        // any server method other than ValidaVersao are all refused.
        QCOMPARE(open(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = 5")).rows.size(), 1);
        for (const QString &sql : {QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = 1"),
                                   QStringLiteral("SELECT USUSENHA FROM UCUSUARIO")})
            QVERIFY_THROWS_EXCEPTION(wire::ServerError, open(sql));
        QVERIFY_THROWS_EXCEPTION(
            wire::ServerError,
            c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.GetUltimaLinha"), {1}}));
        QCOMPARE(c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.ValidaVersao"), {3}}),
                 QCborValue(true));

        // Joining profile 1 with the password change is refused; the change alone is stored.
        const ds::DataPacket own = open(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = 5"));
        // Sends a delta for the given statement through TDSUsuario. The statement decides which
        // rows and table the delta is checked against.
        const auto apply = [&](const QString &sql, const ds::Delta &delta) {
            c.request(wire::ApplyRequest{QStringLiteral("TDSUsuario"), uc,
                                         QCborValue(QCborValue::Null), sql,
                                         wire::encodeDelta(delta), 0});
        };
        // A new row that puts user 5 into profile 1 is refused while the password change is still
        // pending.
        ds::Delta join;
        join.fields = {{QStringLiteral("PERCOD"), ds::FieldType::Integer, 0, true},
                       {QStringLiteral("USUCOD"), ds::FieldType::Integer, 0, true}};
        join.rows.push_back({ds::ChangeKind::Insert, {}, {1, 5}});
        QVERIFY_THROWS_EXCEPTION(
            wire::ServerError,
            apply(QStringLiteral("select * from UCPERFIL_USUARIO where USUCOD = 5"), join));
        // Column 2 is the password and column 5 the flag set to 'S' at insert. The change sets a
        // new password and clears the flag in one modify of the row read above.
        ds::Delta change;
        change.fields = own.fields;
        QVariantList current = own.rows[0];
        current[2] = QStringLiteral("nova");
        current[5] = QStringLiteral("N");
        change.rows.push_back({ds::ChangeKind::Modify, own.rows[0], current});
        apply(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = 5"), change);

        // With the change stored, the same connection now reaches server methods without logging
        // in again.
        QCOMPARE(c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.GetUltimaLinha"), {1}}),
                 QCborValue(1));
        // The refused join left no profile row for user 5.
        QCOMPARE(m_srv->queryStorage(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE "
                                                    "USUCOD = 5"))[0][0]
                     .toInt(),
                 0);
        // The shared server's fingerprint counts UCUSUARIO, so the extra user must not outlive
        // this test.
        m_srv->executeOnStorage(QStringLiteral("DELETE FROM UCUSUARIO WHERE USUCOD = 5"));
    }

    // After a few failed logins an address is refused for a while, even with the right
    // password, without a worker being held for it; a success clears the count.
    void failedLoginsAreSlowedDown()
    {
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), m_srv->port());
        // Returns an empty string on success and the error message on failure, so the loop can
        // check each refusal's text.
        const auto logIn = [&](const QString &password) -> QString {
            try {
                support::TestServer::logIn(c, QStringLiteral("ADM"), password);
                return QString();
            } catch (const std::exception &e) {
                return kv::messageOf(e);
            }
        };
        // Each of the free failures is an ordinary refusal.
        for (int i = 0; i < updateserver::LoginThrottle::kFreeFailures; ++i)
            QVERIFY(logIn(QStringLiteral("errada")).contains(QStringLiteral("recusado")));
        // The next attempt is refused for waiting even with the right password.
        QVERIFY2(logIn(QStringLiteral("840917")).contains(QStringLiteral("Muitas tentativas")),
                 "the right password was heard during the wait");
        // The refusal is not a failure: once the wait is over the right password is heard.
        QTRY_COMPARE_WITH_TIMEOUT(logIn(QStringLiteral("840917")), QString(), 15000);
        // A fresh wrong password is again an ordinary refusal, not a wait, so the success reset
        // the count.
        QVERIFY(logIn(QStringLiteral("errada")).contains(QStringLiteral("recusado")));
    }

    void idleAndHalfSentConnectionsAreClosed()
    {
        // Both limits are set to 1, so neither connection should be kept open long.
        support::TestServer srv(3, true, QString(),
                                {QStringLiteral("idleTimeout=1"), QStringLiteral("readTimeout=1")});
        QTcpSocket idle;
        QVERIFY(connectRaw(idle, srv.port()));
        QTcpSocket halfSent;
        QVERIFY(connectRaw(halfSent, srv.port()));
        // A four-byte big-endian length announcing 0x1000 bytes, followed by only 100 bytes, so
        // the frame never completes.
        halfSent.write(QByteArray("\x00\x00\x10\x00", 4) + QByteArray(100, 'x'));
        QVERIFY(halfSent.waitForBytesWritten(5000));
        // The idle socket sent nothing at all; both connections must be closed by the server.
        QVERIFY(closedWithin(idle, 10'000));
        QVERIFY(closedWithin(halfSent, 10'000));
    }

    void connectionsPerAddressAreCapped()
    {
        support::TestServer srv(3, true, QString(), {QStringLiteral("maxConnectionsPerAddress=2")});
        wire::Client a, b, c;
        a.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        b.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        QTcpSocket third;
        QVERIFY(connectRaw(third, srv.port()));
        // The third connection sends nothing and still gets an error answer, so the refusal comes
        // as soon as it connects.
        const std::optional<wire::Answer> refusal = readAnswer(third);
        QVERIFY(refusal && !refusal->ok);
        QVERIFY2(refusal->error.contains(QStringLiteral("Conexões demais")),
                 qPrintable(refusal->error));
        // Once one leaves there is room again.
        a.disconnectFromServer();
        // Waits until only b is counted, so c is not refused because a or the refused socket is
        // still open.
        QDeadlineTimer deadline(10'000);
        while (srv.server().connectionCount() > 1 && !deadline.hasExpired())
            QThread::msleep(50);
        c.connectToServer(QStringLiteral("127.0.0.1"), srv.port());
        QCOMPARE(c.request(wire::CallRequest{QStringLiteral("TDSCMDScript.ValidaVersao"), {3}}),
                 QCborValue(true));
    }

    void oversizedRequestsAreRefusedBeforeTheyAreBuilt_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("error");
        // Two million one-byte items: far more than any request holds.
        QByteArray array;
        {
            // The array header announces 2,000,000 items, so the size can be known before any item
            // is decoded.
            QCborStreamWriter w(&array);
            w.startArray(2'000'000);
            for (int i = 0; i < 2'000'000; ++i)
                w.append(0);
            w.endArray();
        }
        QTest::newRow("huge array") << array << "itens CBOR";
        QByteArray deep;
        for (int i = 0; i < 100'000; ++i)
            deep += char(0x81); // an array of one element, again and again
        deep += char(0x00);
        QTest::newRow("deep nesting") << deep << "aninhados";
    }
    void oversizedRequestsAreRefusedBeforeTheyAreBuilt()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, error);
        QTcpSocket s;
        QVERIFY(connectRaw(s, m_srv->port()));
        // The frame is a four-byte big-endian payload length followed by the payload, the same
        // layout FrameReader reads back.
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(payload.size()), frame.data());
        s.write(frame + payload);
        // The two-million-item payload may take several writes, so the loop waits until nothing is
        // left to send.
        while (s.bytesToWrite() > 0)
            QVERIFY(s.waitForBytesWritten(30'000));
        const std::optional<wire::Answer> a = readAnswer(s, 30'000);
        QVERIFY2(a, qPrintable(s.errorString()));
        // If the server accepted the payload, the failure message shows what it answered.
        QVERIFY2(!a->ok, qPrintable(a->result.toDiagnosticNotation()));
        QVERIFY2(a->error.contains(error), qPrintable(a->error));
    }

    void longStatementIsCancelledWhenItsClientLeaves()
    {
        const auto client = m_srv->loggedInClient();
        {
            QTcpSocket s;
            QVERIFY(connectRaw(s, m_srv->port()));
            // The socket logs in by resuming the client's login, then starts the statement and
            // goes away without waiting for it.
            s.write(wire::encodeFrame(
                wire::encodeRequest(wire::ResumeRequest{client->sessionToken()}, 1)));
            // Request ids 1 and 2 only tell this connection's two requests apart.
            const std::optional<wire::Answer> resumed = readAnswer(s);
            QVERIFY(resumed && resumed->ok);
            // kLongStatement is a four-way cross join of RDB$FIELDS and runs long enough to still
            // be working when the socket aborts.
            s.write(wire::encodeFrame(wire::encodeRequest(
                statement(QStringLiteral("dspUserControl"), QStringLiteral("open"),
                          kLongStatement),
                2)));
            QVERIFY(s.waitForBytesWritten(5000));
            // Gives the statement time to start before the client goes away.
            QThread::msleep(500);
            s.abort();
        }
        // Only the logged-in client's own connection is left once the statement is cancelled.
        QDeadlineTimer deadline(15'000);
        // Polls for up to 15 seconds. The count only drops to the logged-in client's own
        // connection once the running statement is cancelled and its connection closed.
        while (m_srv->server().connectionCount() > 1 && !deadline.hasExpired())
            QThread::msleep(50);
        QCOMPARE(m_srv->server().connectionCount(), 1);
    }

    void terminationEndsTheServerDuringAStatement()
    {
        // A separate server process, so stopping it tests the program's own shutdown rather than
        // an object being destroyed.
        support::ServerProcess proc;
        QCOMPARE(proc.init().exitCode, 0);
        // The embedded storage is free until the program serves.
        proc.createAccessTables();
        proc.start();
        wire::Client c;
        c.connectToServer(QStringLiteral("127.0.0.1"), proc.port());
        support::TestServer::logIn(c);
        QTcpSocket s;
        QVERIFY(connectRaw(s, proc.port()));
        // The raw socket resumes the logged-in client's session and then starts the long
        // statement, as in the cancellation test above.
        s.write(wire::encodeFrame(
            wire::encodeRequest(wire::ResumeRequest{c.sessionToken()}, 1)));
        QVERIFY(readAnswer(s).has_value());
        s.write(wire::encodeFrame(wire::encodeRequest(
            statement(QStringLiteral("dspUserControl"), QStringLiteral("open"), kLongStatement),
            2)));
        QVERIFY(s.waitForBytesWritten(5000));
        QThread::msleep(500);
        QElapsedTimer t;
        t.start();
        // Stopping must not wait for the statement to run to its end: it must finish within 10
        // seconds with exit code 0.
        const support::ServerProcess::Result r = proc.stop();
        QVERIFY2(t.elapsed() < 10'000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }

    void longStatementIsCancelledAtTheTimeLimit()
    {
        // requestTimeLimit=1 makes the server cancel any request that runs past its limit.
        support::TestServer srv(3, true, QString(), {QStringLiteral("requestTimeLimit=1")});
        const auto c = srv.loggedInClient();
        QElapsedTimer t;
        t.start();
        try {
            c->request(statement(QStringLiteral("dspUserControl"), QStringLiteral("open"),
                                 kLongStatement));
            QFAIL("ran to its end");
        } catch (const wire::ServerError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("cancelada")), qPrintable(e.message()));
        }
        // The cancellation arrives within 10 seconds, well before the cross join could finish.
        QVERIFY2(t.elapsed() < 10'000, qPrintable(QString::number(t.elapsed())));
        // The connection goes on.
        QCOMPARE(c->request(wire::CallRequest{QStringLiteral("TDSCMDScript.ValidaVersao"), {3}}),
                 QCborValue(true));
    }
};

// Runs without a GUI application object; the raw sockets and wire clients only need an event loop.
QTEST_GUILESS_MAIN(TstHostile)
#include "tst_hostile.moc"
