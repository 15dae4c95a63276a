#include "UpdateClient.h"

#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include <QTest>

// The update data module's event handlers, on its real datasets, against the Update Server
// program running as a process whose clock is seven hours away from this one's (so that the
// workstation's date and time can be told from the server's).

namespace {

constexpr int kCustomer = 9;
constexpr int kGridCustomer = 10; // twelve registrations, nothing else

class StatusRecorder : public IStatusPanel
{
public:
    QStringList texts;
    void setStatusText(const QString &text) override { texts << text; }
};

} // namespace

class TstDMCmdScript : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<updatetest::ShiftedClockServer> m_srv;
    std::unique_ptr<updatetest::Client> m_client;
    int m_highestKey = 0;

    TDMCmdScript &dm() { return *m_client->dm; }

    void openRegistration(ds::DataSet &cds, int idupd)
    {
        cds.close();
        cds.setParamValue(QStringLiteral("IDUPD"), idupd);
        cds.open();
    }

private slots:
    void initTestCase()
    {
        m_srv = std::make_unique<updatetest::ShiftedClockServer>();
        m_srv->admin(QStringLiteral("system.add"), {1, QStringLiteral("Sistema")});
        m_srv->admin(QStringLiteral("customer.add"),
                     {kCustomer, QStringLiteral("Cliente"), QCborValue(), QCborValue()});
        m_srv->admin(QStringLiteral("customer.add"),
                     {kGridCustomer, QStringLiteral("Doze lojas"), QCborValue(), QCborValue()});
        for (int i = 0; i < 12; ++i)
            m_highestKey = qMax(m_highestKey,
                                m_srv->addRegistration(kGridCustomer, 1,
                                                       QStringLiteral("/dados/loja%1.fdb").arg(i)));
        m_client = std::make_unique<updatetest::Client>(m_srv->port(), kCustomer);
    }
    void cleanupTestCase()
    {
        m_client.reset();
        m_srv.reset();
    }

    // -- a new registration ----------------------------------------------------------------------

    void afterInsertFillsNewRegistration()
    {
        ds::DataSet &cds = dm().cdsUPDClient;
        openRegistration(cds, 0);
        QVERIFY(cds.isEmpty());

        const QDateTime before = updatetest::workstationNow();
        cds.append();
        const QDateTime after = updatetest::workstationNow();

        const int key = cds.fieldByName(QStringLiteral("IDUPD")).toInt();
        QVERIFY(key > m_highestKey);
        QCOMPARE(cds.fieldByName(QStringLiteral("CLICOD")).toInt(), kCustomer);
        QCOMPARE(cds.fieldByName(QStringLiteral("UPDLINHA")).toInt(), 0);
        QVERIFY(!cds.fieldByName(QStringLiteral("UPDLINHA")).isNull());
        // The workstation's clock, not the server's.
        const QDateTime stamp =
            updatetest::wallClock(cds.fieldByName(QStringLiteral("UPDDATA")).toDate(),
                                  cds.fieldByName(QStringLiteral("UPDHORA")).toTime());
        QVERIFY2(stamp.addSecs(1) >= before && stamp <= after,
                 qPrintable(stamp.toString(Qt::ISODateWithMs) + " not within " +
                            before.toString(Qt::ISODateWithMs)));

        // A cancelled insertion keeps its key: the next one gets another.
        cds.cancel();
        cds.append();
        const int next = cds.fieldByName(QStringLiteral("IDUPD")).toInt();
        QVERIFY(next > key);

        // The row is a complete registration once the user fills in the rest.
        cds.fieldByName(QStringLiteral("IDSIS")).setValue(1);
        cds.fieldByName(QStringLiteral("UPDSTR")).setValue(QStringLiteral("/dados/nova.fdb"));
        cds.fieldByName(QStringLiteral("UPDAPELIDO")).setValue(QStringLiteral("Nova"));
        cds.fieldByName(QStringLiteral("UPDPATH")).setValue(QStringLiteral("/opt/nova"));
        cds.post();
        QCOMPARE(cds.applyUpdates(0), 0);
        openRegistration(cds, next);
        QCOMPARE(cds.recordCount(), 1);
        QCOMPARE(cds.fieldByName(QStringLiteral("CLICOD")).toInt(), kCustomer);
        QCOMPARE(cds.fieldByName(QStringLiteral("UPDLINHA")).toInt(), 0);
        cds.close();
    }

    void afterInsertWithoutKeyCannotBePosted()
    {
        support::TestServer other;
        other.createAccessTables();
        updatetest::Client client(other.port(), kCustomer);
        ds::DataSet &cds = client.dm->cdsUPDClient;
        openRegistration(cds, 0);
        other.stop();

        QString error;
        try {
            cds.append();
        } catch (const std::exception &e) {
            error = kv::messageOf(e);
        }
        QVERIFY2(!error.isEmpty(), "the insertion must fail with the server's error");
        QCOMPARE(cds.state(), ds::State::Insert);
        QVERIFY(cds.fieldByName(QStringLiteral("IDUPD")).isNull());
        QVERIFY_THROWS_EXCEPTION(kv::Error, cds.post());
        cds.cancel();
    }

    // -- the registrations grid's position -----------------------------------------------------

    void afterScrollStatusText_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<QString>("text");
        QTest::newRow("open") << "open"
                              << "(1 / 12) Registros";
        QTest::newRow("third") << "recno 3"
                               << "(3 / 12) Registros";
        QTest::newRow("last") << "last"
                              << "(12 / 12) Registros";
        QTest::newRow("back from the last") << "prior"
                                            << "(11 / 12) Registros";
    }
    void afterScrollStatusText()
    {
        QFETCH(QString, move);
        QFETCH(QString, text);
        StatusRecorder status;
        dm().setStatusPanel(&status);
        ds::DataSet &grid = dm().cdsGridUpdate;
        grid.close();
        grid.setParamValue(QStringLiteral("CLICOD"), kGridCustomer);
        grid.open();
        if (move == QLatin1String("recno 3"))
            grid.setRecNo(3);
        else if (move == QLatin1String("last"))
            grid.last();
        else if (move == QLatin1String("prior")) {
            grid.last();
            grid.prior();
        }
        dm().setStatusPanel(nullptr);
        grid.close();
        QVERIFY(!status.texts.isEmpty());
        QCOMPARE(status.texts.last(), text);
    }

    // -- the file name of a file location ------------------------------------------------------

    void fileName_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("path") << "sistema/exe/programa.exe"
                              << "programa.exe";
        QTest::newRow("ends in a slash") << "sistema/exe/"
                                         << "exe";
        QTest::newRow("no slash") << "programa.exe"
                                  << "programa.exe";
        QTest::newRow("empty parts dropped") << "sistema//programa.exe//"
                                             << "programa.exe";
        QTest::newRow("leading blanks skipped") << "sistema/   programa.exe"
                                                << "programa.exe";
        QTest::newRow("trailing blanks kept") << "sistema/programa.exe  "
                                              << "programa.exe  ";
        QTest::newRow("double-quoted slash") << "sistema/\"exe/programa.exe\""
                                             << "\"exe/programa.exe\"";
        QTest::newRow("single-quoted slash") << "'sis/tema'/programa.exe"
                                             << "programa.exe";
        QTest::newRow("unclosed quote runs to the end") << "sistema/'exe/programa.exe"
                                                        << "'exe/programa.exe";
        QTest::newRow("cut to 50")
            << "sistema/" + QString(60, QLatin1Char('a')) << QString(50, QLatin1Char('a'));
    }
    void fileName()
    {
        QFETCH(QString, location);
        QFETCH(QString, fileName);
        ds::DataSet &files = dm().cdsCadDownloadEDIT;
        QVERIFY(files.isActive());
        files.append();
        files.fieldByName(QStringLiteral("DOWLOCAL")).setValue(location);
        files.fieldByName(QStringLiteral("BAIXAR")).setValue(QStringLiteral("S"));
        files.post();
        QCOMPARE(files.fieldByName(QStringLiteral("FILENAME")).toString(), fileName);
        files.emptyDataSet();
    }

    // -- a refused apply -----------------------------------------------------------------------

    void refusedApplyShowsServerMessage()
    {
        const int idupd = m_srv->addRegistration(kCustomer, 1, QStringLiteral("/dados/x.fdb"));
        ds::DataSet &cds = dm().cdsUPDClient;
        openRegistration(cds, idupd);
        cds.edit();
        cds.fieldByName(QStringLiteral("UPDAPELIDO")).setValue(QStringLiteral("Daqui"));
        cds.post();

        // Somebody else changes the registration meanwhile.
        updatetest::Client other(m_srv->port(), kCustomer);
        ds::DataSet &theirs = other.dm->cdsUPDClient;
        openRegistration(theirs, idupd);
        theirs.edit();
        theirs.fieldByName(QStringLiteral("UPDAPELIDO")).setValue(QStringLiteral("De lá"));
        theirs.post();
        QCOMPARE(theirs.applyUpdates(0), 0);

        support::ScriptedUi ui;
        int refused = -1;
        try {
            refused = cds.applyUpdates(0);
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("applyUpdates raised: ") + kv::messageOf(e)));
        }
        QCOMPARE(refused, 1);
        QCOMPARE(ui.boxes.size(), 1);
        QCOMPARE(ui.boxes[0].text, QString::fromLatin1(ds::kRowChangedMessage) + QLatin1Char('.'));
        QCOMPARE(ui.boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(ui.boxes[0].icon, ui::Icon::Error);
        QCOMPARE(ui.boxes[0].buttons, ui::Ok);

        openRegistration(theirs, idupd);
        QCOMPARE(theirs.fieldByName(QStringLiteral("UPDAPELIDO")).toString(),
                 QStringLiteral("De lá"));
        cds.close();
        theirs.close();
    }
};

QTEST_MAIN(TstDMCmdScript)
#include "tst_dmcmdscript.moc"
