/*
 * Qt Test suite that runs an in-process update server, seeds its storage with three systems, one
 * customer, a three-line script for system 1 and one registration, and then checks the server's
 * providers the way a client would. Each test builds its own Client, a logged-in connection with
 * three provider connections on it, and calls open, execute or apply through a named provider. It
 * then compares the field layouts, rows, error messages and the data left in storage. Storage is
 * shared by every test and tests add rows to it, so some expectations depend on Qt Test running
 * the slots in declaration order after initTestCase. The last test calls positionalParams directly
 * and needs no server.
 */
#include "platform/dataset/DataSet.h"
#include "server/ServerConnection.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"
#include "updateserver/Providers.h"

#include <QTest>

using ds::FieldType;

namespace {

// A client of the test server: its own TCP connection and the three provider connections.
struct Client
{
    explicit Client(quint16 port)
        : cmdScript(&connection, QStringLiteral("TDSCmdScript"))
        , usuario(&connection, QStringLiteral("TDSUsuario"))
        , quilSetup(&connection, QStringLiteral("TDSQuilSetup"))
    {
        connection.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        connection.setParam(QStringLiteral("port"), QString::number(port));
        connection.open();
        // Login happens only after open succeeds, on the wire client underneath, so every later
        // provider call on any of the three members runs in a logged-in session.
        support::TestServer::logIn(connection.client());
    }
    // Declared before the three providers, so it is constructed before they receive its address;
    // reordering these fields would hand them an object not yet constructed.
    server::ServerConnection connection;
    server::ProviderConnection cmdScript;
    server::ProviderConnection usuario;
    server::ProviderConnection quilSetup;
};

// Renders a field list as "NAME type(size) required" entries joined by ", ". For example, a
// required text field SISNOME of size 50 gives "SISNOME text(50) required". A size of 0 drops the
// parentheses and an optional field drops " required".
QString describe(const QVector<ds::FieldDef> &fields)
{
    // Indexed by the integer value of FieldType, so this order has to follow the enum's order.
    static const char *const names[] = {"integer", "bigint", "double", "char",     "text",
                                        "memo",    "date",   "time",   "timestamp"};
    QStringList out;
    for (const auto &f : fields)
        out << QStringLiteral("%1 %2%3%4")
                   .arg(f.name, QLatin1String(names[int(f.type)]),
                        f.size ? QStringLiteral("(%1)").arg(f.size) : QString(),
                        f.required ? QStringLiteral(" required") : QString());
    return out.join(QStringLiteral(", "));
}

} // namespace

// The server and the registration id are created once in initTestCase and shared by every test
// slot.
class TstProviders : public QObject
{
    Q_OBJECT

    std::unique_ptr<support::TestServer> m_server;
    // Registration id returned by addRegistration, passed as both IDUPD and idupd in
    // fixedProviderFields.
    int m_idupd = 0;

    // Writes straight to storage, bypassing the providers, for data the TestServer helpers do not
    // set.
    void execStorage(const QString &sql, const QVariantList &params = {})
    {
        m_server->executeOnStorage(sql, params);
    }

private slots:
    // System 3 gets no script, which gives lineByDate a system with no lines. Customer 15 is the
    // CLICOD used by the grid tests, and the author "ANA" comes back as USUNOME in
    // gridAndScriptRows.
    void initTestCase()
    {
        m_server = std::make_unique<support::TestServer>();
        m_server->createAccessTables();
        m_server->addSystem(1, QStringLiteral("QUILWIN"));
        m_server->addSystem(2, QStringLiteral("ACADEMIA"));
        m_server->addSystem(3, QStringLiteral("SEM LINHAS"));
        m_server->addCustomer(15, QStringLiteral("Padaria D'Ouro"));
        m_server->appendScript(1,
                               {QStringLiteral("CREATE TABLE A (N INTEGER)"),
                                QStringLiteral("INSERT INTO A VALUES (1)"),
                                QStringLiteral("INSERT INTO A VALUES (2)")},
                               QStringLiteral("ANA"));
        m_idupd = m_server->addRegistration(15, 1, QStringLiteral("Loja 1"),
                                            QStringLiteral("/dados/loja1.fdb"),
                                            QStringLiteral("/opt/quilwin"));
        // Lines 1, 2, 3 of system 1 dated 10, 20 and 30 January 2024.
        for (int seq = 1; seq <= 3; ++seq)
            execStorage(
                QStringLiteral("UPDATE CMDSCRIPT SET CMDDATA = ? WHERE IDSIS = 1 AND CMDSEQ = ?"),
                {QDate(2024, 1, seq * 10), seq});
        // Without this row dspCadSisDownload would return nothing and fixedProviderFields, which
        // requires rows, would fail for it.
        execStorage(QStringLiteral("INSERT INTO CADSISDOWNLOAD (IDDOW, IDSIS, DOWLOCAL) VALUES (1, "
                                   "1, 'sistema/exe/programa.exe')"));
    }
    void cleanupTestCase() { m_server.reset(); }

    // Expected field layout of each provider in column order, written as describe produces it;
    // names, types, sizes and required flags all have to match.
    void fixedProviderFields_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("fields");
        QTest::newRow("dspGridUpdate")
            << "dspGridUpdate"
            << "IDUPD integer required, IDSIS integer required, SISNOME text(50) required, "
               "UPDSTR text(500) required, UPDDATA date required, UPDHORA time required, "
               "UPDLINHA integer required, UPDAPELIDO text(50) required, UPDAPELIDO_1 text(50) "
               "required";
        QTest::newRow("DSPUPDClient")
            << "DSPUPDClient"
            << "IDUPD integer required, IDSIS integer required, UPDLINHA integer required, "
               "UPDDATA date required, UPDHORA time required, CLICOD integer required, "
               "UPDSTR text(500) required, UPDAPELIDO text(50) required, UPDPATH text(500) "
               "required";
        QTest::newRow("dspUpdate")
            << "dspUpdate"
            << "IDSIS integer required, CMDSEQ integer required, CMDTEXT memo "
               "required, CMDDATA date required, USUNOME text(50), CMDHORA time required";
        QTest::newRow("dspUPDUltimaLinha") << "dspUPDUltimaLinha"
                                           << "IDUPD integer required, UPDLINHA integer required";
        QTest::newRow("dspComboCadSis") << "dspComboCadSis"
                                        << "IDSIS integer required, SISNOME text(50) required";
        QTest::newRow("dspCadSisDownload") << "dspCadSisDownload"
                                           << "DOWLOCAL text(500) required";
        QTest::newRow("dspLinhaPorData") << "dspLinhaPorData"
                                         << "CMDSEQ integer required";
    }
    // Every provider receives the same superset of parameters, including both spellings of IDUPD.
    // DATA 15 January falls between the seeded lines of 10 and 20 January, so each provider has at
    // least one row to return.
    void fixedProviderFields()
    {
        QFETCH(QString, provider);
        QFETCH(QString, fields);
        Client c(m_server->port());
        const ds::Params params{{QStringLiteral("CLICOD"), FieldType::Integer, 15},
                                {QStringLiteral("IDUPD"), FieldType::Integer, m_idupd},
                                {QStringLiteral("idupd"), FieldType::Integer, m_idupd},
                                {QStringLiteral("IDSIS"), FieldType::Integer, 1},
                                {QStringLiteral("ULTIMALINHA"), FieldType::Integer, 0},
                                {QStringLiteral("DATA"), FieldType::Date, QDate(2024, 1, 15)}};
        const ds::DataPacket packet = c.cmdScript.open(provider, params, {});
        QCOMPARE(describe(packet.fields), fields);
        QVERIFY(!packet.rows.isEmpty());
    }

    // Column 2 is SISNOME, and columns 7 and 8 are UPDAPELIDO and UPDAPELIDO_1, which must hold
    // the same value. Expecting one row for customer 15 relies on this slot running before
    // registrationWithoutPath adds more registrations for that customer.
    void gridAndScriptRows()
    {
        Client c(m_server->port());
        ds::DataPacket grid =
            c.cmdScript.open(QStringLiteral("dspGridUpdate"),
                             {{QStringLiteral("CLICOD"), FieldType::Integer, 15}}, {});
        QCOMPARE(grid.rows.size(), 1);
        QCOMPARE(grid.rows[0][2].toString(), QStringLiteral("QUILWIN"));
        QCOMPARE(grid.rows[0][8], grid.rows[0][7]);
        QVERIFY(c.cmdScript
                    .open(QStringLiteral("dspGridUpdate"),
                          {{QStringLiteral("CLICOD"), FieldType::Integer, 99}}, {})
                    .rows.isEmpty());

        const ds::DataPacket lines =
            c.cmdScript.open(QStringLiteral("dspUpdate"),
                             {{QStringLiteral("IDSIS"), FieldType::Integer, 1},
                              {QStringLiteral("ULTIMALINHA"), FieldType::Integer, 1}},
                             {});
        QCOMPARE(lines.rows.size(), 2);
        QCOMPARE(lines.rows[0][1].toInt(), 2);
        QCOMPARE(lines.rows[1][1].toInt(), 3);
        QCOMPARE(lines.rows[1][2].toString(), QStringLiteral("INSERT INTO A VALUES (2)"));
        QCOMPARE(lines.rows[1][4].toString(), QStringLiteral("ANA"));
    }

    // Lines of system 1 are dated 10, 20 and 30 January. The expected value is the highest CMDSEQ
    // dated strictly before the given day, or 0 when there is none. So 20 January gives 1, 21
    // January gives 2, 1 January gives 0 and 2030 gives 3.
    void lineByDate_data()
    {
        QTest::addColumn<int>("idsis");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<int>("expected"); // -1: no row
        QTest::newRow("before the first line") << 1 << QDate(2024, 1, 1) << 0;
        QTest::newRow("on the second line's day") << 1 << QDate(2024, 1, 20) << 1;
        QTest::newRow("between lines") << 1 << QDate(2024, 1, 21) << 2;
        QTest::newRow("after the last line") << 1 << QDate(2030, 1, 1) << 3;
        QTest::newRow("system without lines") << 3 << QDate(2024, 1, 1) << -1;
    }
    // A negative expected value switches the check from the returned CMDSEQ to an empty packet.
    void lineByDate()
    {
        QFETCH(int, idsis);
        QFETCH(QDate, date);
        QFETCH(int, expected);
        Client c(m_server->port());
        const ds::DataPacket p =
            c.cmdScript.open(QStringLiteral("dspLinhaPorData"),
                             {{QStringLiteral("IDSIS"), FieldType::Integer, idsis},
                              {QStringLiteral("DATA"), FieldType::Date, date}},
                             {});
        if (expected < 0) {
            QVERIFY(p.rows.isEmpty());
        } else {
            QCOMPARE(p.rows.size(), 1);
            QCOMPARE(p.rows[0][0].toInt(), expected);
        }
    }

    // Runs one registration through insert, update and delete via a DataSet, reopening after each
    // applyUpdates to read what storage kept. At the end, none of the ScriptedUi boxes may have
    // been recorded.
    void registrationInsertChangeDelete()
    {
        support::ScriptedUi scripted;
        Client c(m_server->port());
        ds::DataSet cds(QStringLiteral("cdsUPDClient"));
        cds.setProvider(&c.cmdScript);
        cds.setProviderName(QStringLiteral("DSPUPDClient"));
        cds.setParam(QStringLiteral("IDUPD"), FieldType::Integer, 0);
        // IDUPD 0 matches no registration, so the set opens empty and only supplies the field
        // layout.
        cds.open();
        QVERIFY(cds.isEmpty());
        cds.append();
        // Values follow the DSPUPDClient field order: IDUPD, IDSIS, UPDLINHA, date, time, CLICOD,
        // UPDSTR, UPDAPELIDO, UPDPATH. The apostrophe in UPDSTR has to survive the round trip.
        const QVariantList values{900,
                                  2,
                                  0,
                                  QDate(2024, 5, 6),
                                  QTime(7, 8, 9),
                                  15,
                                  QStringLiteral("localhost:/d/a'b.fdb"),
                                  QStringLiteral("Filial"),
                                  QStringLiteral("C:\\Quilwin")};
        // Fields are set by index, so this list and the provider's column order must line up.
        for (int i = 0; i < values.size(); ++i)
            cds.field(i).setValue(values[i]);
        cds.post();
        // applyUpdates returns the error count; 0 means the insert was accepted.
        QCOMPARE(cds.applyUpdates(0), 0);

        cds.close();
        // The new parameter value only takes effect on the next open, which is why the set is
        // closed first.
        cds.setParamValue(QStringLiteral("IDUPD"), 900);
        cds.open();
        QCOMPARE(cds.recordCount(), 1);
        QCOMPARE(cds.fieldByName(QStringLiteral("UPDSTR")).toString(),
                 QStringLiteral("localhost:/d/a'b.fdb"));
        QCOMPARE(cds.fieldByName(QStringLiteral("UPDHORA")).toTime(), QTime(7, 8, 9));
        cds.edit();
        cds.fieldByName(QStringLiteral("UPDLINHA")).setValue(-1);
        cds.post();
        QCOMPARE(cds.applyUpdates(0), 0);
        cds.close();
        cds.open();
        QCOMPARE(cds.fieldByName(QStringLiteral("UPDLINHA")).toInt(), -1);
        cds.remove();
        QCOMPARE(cds.applyUpdates(0), 0);
        cds.close();
        cds.open();
        QVERIFY(cds.isEmpty());
        QVERIFY(scripted.boxes.isEmpty());
    }

    // Two clients both read CONVALOR 7 before either writes, and each posts 8. The first apply
    // succeeds. The second finds the row changed, reports one error through onReconcileError, and
    // storage ends at 8 rather than 9.
    void concurrentCounterIncrement()
    {
        m_server->executeOnStorage(
            QStringLiteral("UPDATE CONTROLE SET CONVALOR = 7 WHERE CONTABELA = 'UCUSUARIO'"));
        Client a(m_server->port());
        Client b(m_server->port());
        ds::DataSet da, db;
        const QString sql = QStringLiteral("SELECT * FROM CONTROLE WHERE CONTABELA = 'UCUSUARIO'");
        QString refusal;
        // Both sets report into the same refusal string, captured by reference; only db is
        // expected to fill it.
        for (auto [d, client] : {std::pair{&da, &a}, std::pair{&db, &b}}) {
            d->setProvider(&client->usuario);
            d->setProviderName(QStringLiteral("dspUserControl"));
            d->setCommandText(sql);
            d->onReconcileError = [&](ds::DataSet &, const ds::ReconcileError &e) {
                refusal = e.message;
            };
            d->open();
        }
        // Both edits start only after both opens, so both sets hold the stale value 7.
        for (ds::DataSet *d : {&da, &db}) {
            d->edit();
            d->fieldByName(QStringLiteral("CONVALOR"))
                .setValue(d->fieldByName(QStringLiteral("CONVALOR")).toInt64() + 1);
            d->post();
        }
        QCOMPARE(da.applyUpdates(0), 0);
        QCOMPARE(db.applyUpdates(0), 1);
        QCOMPARE(refusal, QString::fromLatin1(ds::kRowChangedMessage));
        db.close();
        db.open();
        QCOMPARE(db.fieldByName(QStringLiteral("CONVALOR")).toInt64(), 8);
    }

    // With maxErrors 0 the one refused row cancels the whole batch. With -1 the two rows with
    // distinct keys are kept.
    void allOrNothing_data()
    {
        QTest::addColumn<int>("maxErrors");
        QTest::addColumn<int>("rowsKept");
        QTest::newRow("0: nothing applied") << 0 << 0;
        QTest::newRow("-1: what it can") << -1 << 2;
    }
    // Three appended rows, the last repeating the second's key, give applyUpdates exactly one
    // error in both data rows. The check set then counts what reached storage.
    void allOrNothing()
    {
        QFETCH(int, maxErrors);
        QFETCH(int, rowsKept);
        Client c(m_server->port());
        // Modules of codes of their own for each row of the table.
        const int base = maxErrors < 0 ? 200 : 100;
        const QString select =
            QStringLiteral("SELECT * FROM UCMODULO WHERE MODCOD >= %1 AND MODCOD < %2")
                .arg(base)
                .arg(base + 100);
        ds::DataSet d;
        d.setProvider(&c.usuario);
        d.setProviderName(QStringLiteral("dspUserControl"));
        d.setCommandText(select);
        // The refused row lands in this empty handler, so the test only looks at the returned
        // count and the stored rows.
        d.onReconcileError = [](ds::DataSet &, const ds::ReconcileError &) {};
        d.open();
        for (int id : {base + 1, base + 2, base + 2}) { // the third row repeats the key: refused
            d.append();
            d.fieldByName(QStringLiteral("MODCOD")).setValue(id);
            d.fieldByName(QStringLiteral("MODNOME")).setValue(QStringLiteral("x"));
            d.post();
        }
        QCOMPARE(d.applyUpdates(maxErrors), 1);
        ds::DataSet check;
        check.setProvider(&c.usuario);
        check.setProviderName(QStringLiteral("dspUserControl"));
        check.setCommandText(select);
        check.open();
        QCOMPARE(check.recordCount(), rowsKept);
    }

    // Nine chunks start at 0, 30, …, 240; the last covers 240 to 255 and has 16 characters. Each
    // chunk becomes the password of user 100+first, so users 100, 130 and so on up to 340.
    void clientStatementsAndParameters()
    {
        Client c(m_server->port());
        const QString p = QStringLiteral("dspUserControl");
        // Every 8-bit character, apostrophe and NUL included, in passwords of 30 characters.
        for (int first = 0; first < 256; first += 30) {
            QString chunk;
            for (int b = first; b < qMin(first + 30, 256); ++b)
                chunk += QChar(b);
            const int usucod = 100 + first;
            c.usuario.execute(
                p,
                {{QStringLiteral("SENHA"), FieldType::Text, chunk},
                 {QStringLiteral("NOME"), FieldType::Text, QStringLiteral("D'Ávila")}},
                QStringLiteral("INSERT INTO UCUSUARIO VALUES (%1, 'U%1', :SENHA, :NOME, 'N', 'N');")
                    .arg(usucod));
            // The parameter is passed as lowercase senha while the text says :SENHA, and the row
            // must still be found. The quoted 'x:y' must not be taken for a parameter.
            const ds::DataPacket byPassword = c.usuario.open(
                p, {{QStringLiteral("senha"), FieldType::Text, chunk}},
                QStringLiteral("SELECT USUCOD, USUSENHA, USUNOME FROM UCUSUARIO WHERE USUSENHA = "
                               ":SENHA AND USUNOME <> 'x:y'"));
            QCOMPARE(byPassword.rows.size(), 1);
            QCOMPARE(byPassword.rows[0][0].toInt(), usucod);
            QCOMPARE(byPassword.rows[0][1].toString(), chunk);
        }
        const ds::DataPacket byName = c.usuario.open(
            p, {{QStringLiteral("NOME"), FieldType::Text, QStringLiteral("D'Ávila")}},
            QStringLiteral("SELECT USUCOD FROM UCUSUARIO WHERE USUNOME = :NOME"));
        // One D'Ávila per chunk, so nine rows.
        QCOMPARE(byName.rows.size(), 9);
        // The text names :NOME but no parameter is passed, and the server must raise kv::Error.
        QVERIFY_THROWS_EXCEPTION(
            kv::Error,
            c.usuario.open(p, {}, QStringLiteral("SELECT USUCOD FROM UCUSUARIO WHERE USUNOME = :NOME")));
    }

    // The kv::Error message must carry the database's own wording and the unknown table's name.
    void serverErrorsCarryFirebirdText()
    {
        Client c(m_server->port());
        try {
            c.usuario.open(QStringLiteral("dspUserControl"), {},
                           QStringLiteral("SELECT 'EXISTE' AS EXISTE FROM NOPE WHERE 1=2"));
            QFAIL("no error");
        } catch (const kv::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("Table unknown")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QLatin1String("NOPE")), qPrintable(e.message()));
        }
        // The connection stays usable after an error.
        QVERIFY(!c.cmdScript.open(QStringLiteral("dspComboCadSis"), {}, {}).rows.isEmpty());
    }

    // dspComboCli on quilSetup answers plain selects, but throws for execute, for an UPDATE …
    // RETURNING sent through open, and for an applied delete. The final select shows customer 15
    // untouched.
    void quickSearchProviderIsReadOnly()
    {
        Client c(m_server->port());
        const QString p = QStringLiteral("dspComboCli");
        const ds::DataPacket cli = c.quilSetup.open(
            p, {},
            QStringLiteral("SELECT CLICOD, CLINOME FROM CADCLI WHERE CLINOME LIKE 'Padaria%'"));
        QCOMPARE(cli.rows.size(), 1);
        QCOMPARE(cli.rows[0][1].toString(), QStringLiteral("Padaria D'Ouro"));
        QVERIFY_THROWS_EXCEPTION(kv::Error,
                                 c.quilSetup.execute(p, {}, QStringLiteral("DELETE FROM CADCLI")));
        QVERIFY_THROWS_EXCEPTION(
            kv::Error,
            c.quilSetup.open(p, {},
                             QStringLiteral("UPDATE CADCLI SET CLINOME = 'X' RETURNING CLICOD")));
        ds::Delta delta;
        delta.fields = cli.fields;
        // The delete carries the row's current values, taken from the packet just read.
        delta.rows.push_back({ds::ChangeKind::Delete, cli.rows[0], {}});
        QVERIFY_THROWS_EXCEPTION(
            kv::Error, c.quilSetup.apply(
                           p, {}, QStringLiteral("SELECT CLICOD, CLINOME FROM CADCLI"), delta, 0));
        QCOMPARE(
            c.quilSetup.open(p, {}, QStringLiteral("SELECT CLINOME FROM CADCLI WHERE CLICOD = 15"))
                .rows[0][0]
                .toString(),
            QStringLiteral("Padaria D'Ouro"));
    }

    // Connection string of a registration and the folder expected as its path. The folder is
    // everything before the last slash or backslash after any host prefix, "." for a bare name and
    // "/" for a file at the root.
    void registrationWithoutPath_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("path");
        QTest::newRow("local file") << "/dados/loja1.fdb"
                                    << "/dados";
        QTest::newRow("on a server") << "localhost:/srv/db/x.fdb"
                                     << "/srv/db";
        QTest::newRow("drive letter") << "C:\\Dados\\X.FDB"
                                      << "C:\\Dados";
        QTest::newRow("bare name") << "x.fdb"
                                   << ".";
        QTest::newRow("root") << "/x.fdb"
                              << "/";
    }
    void registrationWithoutPath()
    {
        // Every field of a registration is required when the client saves it (the stamp after a
        // run does): one added without a folder gets its database's folder.
        QFETCH(QString, connection);
        QFETCH(QString, path);
        // Each data row adds a new registration for customer 15 and system 2 with no path
        // argument, then reads it back by the returned id.
        const int idupd = m_server->addRegistration(15, 2, QStringLiteral("Sem pasta"), connection);
        Client c(m_server->port());
        const ds::DataPacket p =
            c.cmdScript.open(QStringLiteral("DSPUPDClient"),
                             {{QStringLiteral("IDUPD"), FieldType::Integer, idupd}}, {});
        QCOMPARE(p.rows.size(), 1);
        // Column 8 is UPDPATH in the DSPUPDClient layout.
        QCOMPARE(p.rows[0][8].toString(), path);
    }

    // Each named parameter becomes "?" and its name is listed in order of appearance, a repeated
    // name once per use. Colons inside quotes and in block or line comments are left as they are.
    void namedParameterParsing_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two names") << "A = :X and B = :y_1"
                                   << "A = ? and B = ?" << QStringList{"X", "y_1"};
        QTest::newRow("quoted colon") << "A = ':X' and B = :Y"
                                      << "A = ':X' and B = ?" << QStringList{"Y"};
        QTest::newRow("repeated") << ":A + :A"
                                  << "? + ?" << QStringList{"A", "A"};
        QTest::newRow("comment") << "A /* :B */ -- :C\n= :D"
                                 << "A /* :B */ -- :C\n= ?" << QStringList{"D"};
        QTest::newRow("time literal") << "'10:30'"
                                      << "'10:30'" << QStringList{};
    }
    // Calls the parser directly, with no server or connection involved.
    void namedParameterParsing()
    {
        QFETCH(QString, sql);
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        const auto ps = updateserver::positionalParams(sql);
        QCOMPARE(ps.text, text);
        QCOMPARE(ps.names, names);
    }
};

// Creates the application object and runs the private slots in declaration order; the moc include
// is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TstProviders)
#include "tst_providers.moc"
