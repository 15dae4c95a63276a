/*
 * Calls every proxy method of TDSCMDScriptClient, TDSFuncoesClient and TClientLogClient over one
 * logged-in ServerConnection to a TestServer started once in initTestCase. Test functions share
 * that server's storage, so rows from earlier tests stay. Checks therefore read the newest row by
 * descending key, or make a registration of their own. Log tests always end their log with
 * Finaliza, because an open log is tied to the connection that started it.
 */
#include "server/ServerConnection.h"
#include "server/uProxy.h"
#include "support/TestServer.h"

#include <QDate>
#include <QDateTime>
#include <QTest>
#include <QTime>

#include <functional>

// Every server method of the three classes, called through its proxy over real TCP against a
// real Update Server, with what it did checked in the server's storage.
class TstProxy : public QObject
{
    Q_OBJECT

private:
    // Kept behind a pointer so the server starts in initTestCase and is stopped in
    // cleanupTestCase, after the connection closes.
    std::unique_ptr<support::TestServer> m_srv;
    server::ServerConnection m_conn;
    // The registration made at start-up. Log tests use it, and RetornaID keys must come above it.
    int m_idupd = 0;

    // Reads the server's storage directly, bypassing the proxies, so effects can be checked on
    // their own.
    QVector<QVariantList> query(const QString &sql, const QVariantList &params = {})
    {
        return m_srv->queryStorage(sql, params);
    }

    // The parameters must be set before open. The login then runs on the opened connection's
    // client.
    void connect(server::ServerConnection &c)
    {
        c.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        c.setParam(QStringLiteral("port"), QString::number(m_srv->port()));
        c.open();
        support::TestServer::logIn(c.client());
    }

private slots:
    // System 1 gets three script lines and system 2 none. Customer 7 is registered for system 1.
    void initTestCase()
    {
        m_srv = std::make_unique<support::TestServer>();
        m_srv->createAccessTables();
        m_srv->addSystem(1, QStringLiteral("Quil"));
        m_srv->addSystem(2, QStringLiteral("Sem script"));
        m_srv->addCustomer(7, QStringLiteral("Cliente Sete"));
        m_srv->appendScript(1, {QStringLiteral("CREATE TABLE A (N INTEGER)"),
                                QStringLiteral("INSERT INTO A VALUES (1);"),
                                QStringLiteral("DROP TABLE A")});
        m_idupd =
            m_srv->addRegistration(7, 1, QStringLiteral("Loja"), QStringLiteral("/dados/loja.fdb"));
        connect(m_conn);
    }
    void cleanupTestCase()
    {
        // Closes the client side first, so the server stops with no connection left open.
        m_conn.close();
        m_srv.reset();
    }

    // -- TDSCMDScript -----------------------------------------------------------------------

    void validaVersao_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("accepted");
        // Only versions from 3 up are accepted.
        QTest::newRow("older") << 2 << false;
        QTest::newRow("the client's") << 3 << true;
        QTest::newRow("newer") << 4 << true;
    }
    void validaVersao()
    {
        QFETCH(int, version);
        QFETCH(bool, accepted);
        TDSCMDScriptClient proxy(&m_conn);
        QCOMPARE(proxy.ValidaVersao(version), accepted);
    }

    void getUltimaLinha_data()
    {
        QTest::addColumn<int>("idsis");
        QTest::addColumn<int>("last");
        // The last line equals the number of script lines: 3 for system 1. A system with no lines
        // and an unknown system both give 0.
        QTest::newRow("with lines") << 1 << 3;
        QTest::newRow("without lines") << 2 << 0;
        QTest::newRow("unknown system") << 99 << 0;
    }
    void getUltimaLinha()
    {
        QFETCH(int, idsis);
        QFETCH(int, last);
        TDSCMDScriptClient proxy(&m_conn);
        QCOMPARE(proxy.GetUltimaLinha(idsis), last);
    }

    void executouLinhaOnlyMovesForward_data()
    {
        // System 1 has three lines; each case starts from a registration at line 1.
        QTest::addColumn<int>("cmdseq");
        QTest::addColumn<int>("expectedLine"); // UPDLINHA afterwards
        QTest::addColumn<QString>("error");    // part of the refusal; empty: accepted
        QTest::newRow("next line") << 2 << 2 << QString();
        QTest::newRow("last line") << 3 << 3 << QString();
        QTest::newRow("same line again: no change") << 1 << 1 << QString();
        QTest::newRow("backwards") << 0 << 1 << "já está na linha 1";
        QTest::newRow("negative") << -5 << 1 << "já está na linha 1";
        QTest::newRow("past the last line") << 4 << 1 << "termina na linha 3";
        QTest::newRow("far past") << 999 << 1 << "termina na linha 3";
    }
    void executouLinhaOnlyMovesForward()
    {
        QFETCH(int, cmdseq);
        QFETCH(int, expectedLine);
        QFETCH(QString, error);
        const int idupd = m_srv->addRegistration(7, 1, QStringLiteral("Linhas"),
                                                 QStringLiteral("/dados/linhas.fdb"));
        m_srv->executeOnStorage(QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = 1 WHERE IDUPD = ?"),
                                {idupd});
        TDSCMDScriptClient proxy(&m_conn);
        QString refusal;
        try {
            proxy.ExecutouLinha(idupd, cmdseq);
        } catch (const wire::ServerError &e) {
            refusal = e.message();
        }
        // Accepted and refused must match the row. The contains check also passes when both texts
        // are empty, since every string contains "".
        QCOMPARE(refusal.isEmpty(), error.isEmpty());
        QVERIFY2(refusal.contains(error), qPrintable(refusal));
        // The line is checked in every row, so a refused call must leave UPDLINHA at 1.
        QCOMPARE(
            query(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE IDUPD = ?"), {idupd})[0][0]
                .toInt(),
            expectedLine);
    }

    void executouLinhaOfUnknownRegistration()
    {
        TDSCMDScriptClient proxy(&m_conn);
        try {
            proxy.ExecutouLinha(987654, 1);
            QFAIL("recorded a line for a registration that does not exist");
        } catch (const wire::ServerError &e) {
            // An unknown registration is refused with its number in the message.
            QCOMPARE(e.message(), QStringLiteral("Registro de atualização 987654 não encontrado"));
        }
    }

    void pularLinhaKeepsJustificationAsTyped_data()
    {
        QTest::addColumn<QString>("justification");
        QTest::newRow("empty") << QString();
        QTest::newRow("apostrophes, accents, line breaks")
            << QStringLiteral("Tabela já existe no cliente d'Ávila;\r\nverificado com o suporte");
    }
    void pularLinhaKeepsJustificationAsTyped()
    {
        QFETCH(QString, justification);
        // Taking the date before and after the call allows the run to cross midnight.
        const QDate before = QDate::currentDate();
        TDSCMDScriptClient proxy(&m_conn);
        proxy.PularLinha(7, 3, 1, 42, justification);
        // ROWS 1 with IDPULO DESC picks the jump this call just recorded.
        const auto rows =
            query(QStringLiteral("SELECT CLICOD, CMDSEQ, IDSIS, USUCOD, PULJUSTIFICATIVA, PULDATA "
                                 "FROM CMDPULO ORDER BY IDPULO DESC ROWS 1"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].mid(0, 4), (QVariantList{7, 3, 1, 42}));
        // The justification must come back exactly as passed, empty text, apostrophes and CRLF
        // included.
        QCOMPARE(rows[0][4].toString(), justification);
        QVERIFY(rows[0][5].toDate() >= before && rows[0][5].toDate() <= QDate::currentDate());
    }

    void getDownloadListsFilesOrNothing()
    {
        TDSCMDScriptClient proxy(&m_conn);
        // A system with no downloads gives nullopt, not an empty list.
        QCOMPARE(proxy.getDownload(2), std::nullopt);
        {
            fb::Attachment db = m_srv->attachStorage();
            // Each insert is committed in its own transaction before the proxy asks, and the
            // attachment is closed at the end of the scope.
            db.executeInOwnTransaction(
                QStringLiteral("INSERT INTO CADSISDOWNLOAD VALUES (NEXT VALUE FOR "
                               "GEN_CADSISDOWNLOAD, 2, 'quil/exe/quil.exe')"));
            db.executeInOwnTransaction(
                QStringLiteral("INSERT INTO CADSISDOWNLOAD VALUES (NEXT VALUE FOR "
                               "GEN_CADSISDOWNLOAD, 2, 'quil/ajuda.pdf')"));
        }
        // The paths are expected back in the order they were inserted.
        QCOMPARE(proxy.getDownload(2),
                 std::optional<QStringList>(
                     {QStringLiteral("quil/exe/quil.exe"), QStringLiteral("quil/ajuda.pdf")}));
    }

    void ftpCredentialsAreEmpty()
    {
        TDSCMDScriptClient proxy(&m_conn);
        QCOMPARE(proxy.getUsuarioFTP(), QString());
        QCOMPARE(proxy.getSenhaFTP(), QString());
    }

    void datasetEventsAcceptTheirTable()
    {
        // A one-row table: a map whose "rows" array holds the single row [1].
        const QCborValue table(QCborMap{{QStringLiteral("rows"), QCborArray{QCborArray{1}}}});
        TDSCMDScriptClient script(&m_conn);
        script.SQLUpdateBeforeOpen(table);
        script.sqlPulosBeforeOpen(QCborValue(QCborValue::Null));
        script.cdsPulosAfterInsert(table);
        script.sqlLinhaPorDataBeforeOpen(table);
        TDSFuncoesClient funcoes(&m_conn);
        funcoes.SQLControleBeforeOpen(table);
        // Each event method prepares one command on its own proxy: four on the script proxy and
        // one on the functions proxy.
        QCOMPARE(script.commandsCreated(), 4);
        QCOMPARE(funcoes.commandsCreated(), 1);
    }

    // -- TDSFuncoes -------------------------------------------------------------------------

    void retornaIdGivesNewKeysAboveTheTable()
    {
        TDSFuncoesClient proxy(&m_conn);
        // Table and column names are matched without regard to case. Each call gives a new key,
        // higher than the one before and than the start-up registration.
        const int a = proxy.RetornaID(QStringLiteral("UPDCLIENT"), QStringLiteral("IDUPD"));
        const int b = proxy.RetornaID(QStringLiteral("updclient"), QStringLiteral("idupd"));
        QVERIFY(a > m_idupd);
        QVERIFY(b > a);
    }

    void serverDateAndTimeOfDay()
    {
        TDSFuncoesClient proxy(&m_conn);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QDateTime data = proxy.GetData();
        const QDateTime hora = proxy.GetHora();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QVERIFY(data.date() >= before.date() && data.date() <= after.date());
        // GetData carries only the date, with the time at midnight.
        QCOMPARE(data.time(), QTime(0, 0));
        // GetHora carries only the time, on the day 1899-12-30.
        QCOMPARE(hora.date(), QDate(1899, 12, 30));
        // If the two-second window crosses midnight, the time comparison would wrap, so it is
        // skipped.
        QVERIFY(before.date() != after.date() ||
                (hora.time() >= before.time() && hora.time() <= after.time()));
    }

    // -- TClientLog -------------------------------------------------------------------------

    void runLogFromStartToEnd()
    {
        TClientLogClient log(&m_conn);
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
        // Opens a log on this connection for user 42 and the start-up registration. Until
        // Finaliza, the getters read that open log.
        log.Iniciar(42, m_idupd);
        QCOMPARE(log.getUSUCOD(), 42);
        QCOMPARE(log.GetIDUPD(), m_idupd);
        QCOMPARE(log.GetDataInicio().date(), started.addSecs(1).date());
        QCOMPARE(log.GetDataFim(), QDateTime()); // not ended yet
        QCOMPARE(log.GetUltimaLinha(), 0);

        log.SetPrimeiraLinha(4);
        log.SetHoraFim(QDateTime(QDate(1899, 12, 30), QTime(10, 20, 30)));
        QCOMPARE(log.GetPrimeiraLinha(), 4);
        QCOMPARE(log.GetHoraFim().time(), QTime(10, 20, 30));

        // Finaliza's first and second arguments become LOGPRIMEIRALINHA and LOGULTIMALINHA. That
        // is why the row shows 2 even though SetPrimeiraLinha(4) ran before.
        log.Finaliza(2, 0, QStringLiteral("Erro ao executar linha 3:\rDROP TABLE A"));
        const auto rows =
            query(QStringLiteral("SELECT USUCOD, IDUPD, LOGPRIMEIRALINHA, LOGULTIMALINHA, LOGERRO, "
                                 "LOGDATAFIM FROM CLIENTLOG ORDER BY IDLOG DESC ROWS 1"));
        QCOMPARE(rows[0].mid(0, 4), (QVariantList{42, m_idupd, 2, 0}));
        QCOMPARE(rows[0][4].toString(), QStringLiteral("Erro ao executar linha 3:\rDROP TABLE A"));
        // Finaliza fills the end date.
        QVERIFY(!rows[0][5].isNull());

        // The log is closed now: there is nothing more to end or read on this connection.
        try {
            log.Finaliza(2, 3, QString());
            QFAIL("ended a log twice");
        } catch (const wire::ServerError &e) {
            QCOMPARE(e.message(), QStringLiteral("Nenhum log de atualização aberto nesta conexão"));
        }
        // Reading after the end is refused too, not only a second Finaliza.
        QVERIFY_THROWS_EXCEPTION(wire::ServerError, log.getUSUCOD());
    }

    void everyLogPropertyWritesItsColumn()
    {
        TClientLogClient log(&m_conn);
        log.Iniciar(1, m_idupd);
        // A fixed day and time let each column be compared exactly.
        const QDate day(2024, 9, 19);
        const QTime time(13, 14, 15);
        const QDate zero(1899, 12, 30);
        struct Property
        {
            const char *column;
            QVariant stored;
            std::function<void()> set;
            std::function<QVariant()> get;
        };
        // Each entry pairs a setter with the column it must write at once, the value expected
        // there, and the getter. Dates and times go in as QDateTime, but each column keeps only
        // its date or its time part.
        const Property properties[] = {
            {"USUCOD", 11, [&] { log.SetUSUCOD(11); }, [&] { return QVariant(log.getUSUCOD()); }},
            {"IDUPD", 12, [&] { log.SetIDUPD(12); }, [&] { return QVariant(log.GetIDUPD()); }},
            {"LOGPRIMEIRALINHA", 13, [&] { log.SetPrimeiraLinha(13); },
             [&] { return QVariant(log.GetPrimeiraLinha()); }},
            {"LOGULTIMALINHA", 14, [&] { log.SetUltimaLinha(14); },
             [&] { return QVariant(log.GetUltimaLinha()); }},
            {"LOGDATAINICIO", day, [&] { log.SetDataInicio(QDateTime(day, time)); },
             [&] { return QVariant(log.GetDataInicio()); }},
            {"LOGHORAINICIO", time, [&] { log.SetHoraInicio(QDateTime(zero, time)); },
             [&] { return QVariant(log.getHoraInicio()); }},
            {"LOGDATAFIM", day.addDays(1),
             [&] { log.SetDataFim(QDateTime(day.addDays(1), QTime(0, 0))); },
             [&] { return QVariant(log.GetDataFim()); }},
            {"LOGHORAFIM", time.addSecs(60),
             [&] { log.SetHoraFim(QDateTime(zero, time.addSecs(60))); },
             [&] { return QVariant(log.GetHoraFim()); }},
        };
        // After each setter, the newest CLIENTLOG row, this test's log, must already hold the
        // value.
        for (const Property &p : properties) {
            p.set();
            const QVariant column =
                query(QStringLiteral("SELECT %1 FROM CLIENTLOG ORDER BY IDLOG DESC ROWS 1")
                          .arg(QLatin1String(p.column)))[0][0];
            QCOMPARE(column, p.stored);
            const QVariant read = p.get();
            // Date columns read back at midnight, and time columns on 1899-12-30. For example,
            // LOGHORAFIM holds 13:15:15 and reads back as 1899-12-30 13:15:15.
            if (p.stored.typeId() == QMetaType::QDate)
                QCOMPARE(read.toDateTime(), QDateTime(p.stored.toDate(), QTime(0, 0)));
            else if (p.stored.typeId() == QMetaType::QTime)
                QCOMPARE(read.toDateTime(), QDateTime(zero, p.stored.toTime()));
            else
                QCOMPARE(read, p.stored);
        }
        // Closes the log so later tests can open their own on the same connection.
        log.Finaliza(0, 0, QString());
    }

    void successfulRunHasEmptyErrorText()
    {
        TClientLogClient log(&m_conn);
        log.Iniciar(1, m_idupd);
        log.Finaliza(0, 3, QString());
        const auto rows = query(QStringLiteral(
            "SELECT LOGULTIMALINHA, LOGERRO FROM CLIENTLOG ORDER BY IDLOG DESC ROWS 1"));
        QCOMPARE(rows[0][0].toInt(), 3);
        // An empty error text is stored as '' and not as NULL, as the next check makes sure.
        QCOMPARE(rows[0][1].toString(), QString(""));
        QVERIFY(!rows[0][1].isNull());
    }

    void runLogBelongsToItsConnection()
    {
        TClientLogClient mine(&m_conn);
        mine.Iniciar(5, m_idupd);
        server::ServerConnection other;
        connect(other);
        TClientLogClient theirs(&other);
        // A second logged-in connection cannot end the log opened on m_conn.
        QVERIFY_THROWS_EXCEPTION(wire::ServerError, theirs.Finaliza(0, 0, QString()));
        // The owner can still end it, which also leaves m_conn free for later tests.
        mine.Finaliza(0, 0, QString());
    }

    // -- the proxies themselves -------------------------------------------------------------

    void methodCalledTwicePreparesOnce()
    {
        TDSCMDScriptClient proxy(&m_conn);
        QCOMPARE(proxy.commandsCreated(), 0);
        // No command exists for a method before its first call.
        QVERIFY(!proxy.command(QStringLiteral("TDSCMDScript.ValidaVersao")));
        QVERIFY(proxy.ValidaVersao(3));
        const server::ServerMethodCommand *first =
            proxy.command(QStringLiteral("TDSCMDScript.ValidaVersao"));
        QVERIFY(!proxy.ValidaVersao(1));
        QCOMPARE(proxy.commandsCreated(), 1);
        QCOMPARE(proxy.command(QStringLiteral("TDSCMDScript.ValidaVersao")), first);
        // The second call reuses the first command: still one command, the same pointer, now run
        // twice.
        QCOMPARE(first->executionCount(), 2);
        QCOMPARE(first->CommandType, QStringLiteral("DataSnap.ServerMethod"));
        // Another method gets a command of its own.
        proxy.GetUltimaLinha(1);
        // Commands are kept per method name, so a new method makes a second one.
        QCOMPARE(proxy.commandsCreated(), 2);
        QVERIFY(proxy.InstanceOwner());
        // A proxy owns its instance by default. Passing false as the second argument turns that
        // off.
        QVERIFY(!TDSFuncoesClient(&m_conn, false).InstanceOwner());
    }

    void proxyRefusesAbsentOrClosedConnection()
    {
        // Both a null connection and one never opened are refused when the proxy is built, before
        // any call.
        QVERIFY_THROWS_EXCEPTION(kv::Error, TDSCMDScriptClient(nullptr));
        server::ServerConnection closed;
        try {
            TClientLogClient log(&closed);
            QFAIL("made on a closed connection");
        } catch (const kv::Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Conexão com o servidor não está aberta"));
        }
    }

    void lostServerSurfacesAsTransportError()
    {
        // A server of its own, so stopping it leaves m_srv and m_conn untouched.
        support::TestServer srv;
        srv.createAccessTables();
        server::ServerConnection c;
        c.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        c.setParam(QStringLiteral("port"), QString::number(srv.port()));
        c.open();
        support::TestServer::logIn(c.client());
        TDSFuncoesClient proxy(&c);
        // One successful call first, so the failure below comes from losing the server and not
        // from a bad setup.
        proxy.GetData();
        srv.stop();
        try {
            proxy.GetData();
            QFAIL("answered after the server stopped");
        } catch (const wire::TransportError &e) {
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("A conexão com o servidor \"127.0.0.1\" na porta")),
                     qPrintable(e.message()));
        }
        // After the transport error, the connection reports itself as no longer connected.
        QVERIFY(!c.connected());
    }
};

QTEST_GUILESS_MAIN(TstProxy)
#include "tst_proxy.moc"
