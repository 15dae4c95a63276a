/*
 * Drives TBuscaRapida and its search window against a CustomerServer, comparing every SQL
 * statement the server records with the exact text expected, spacing included, and checking what
 * each lookup leaves in ValorChave and ValorLista. init builds a fresh search configured on the
 * CADCLI customers and empties the statement log, so each test compares only its own statements,
 * and cleanup requires the shared dataset to be closed after every test. Window tests go through
 * abreBusca, which registers a modal driver before showFormBusca blocks, so the scripted keys and
 * clicks run inside the modal loop. Data-driven slots pair each input with its statement and its
 * result.
 */
#include "CustomerServer.h"

#include "access/uDMUsuario.h"
#include "support/ClientSession.h"
#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"
#include "widgets/uBuscaRapida.h"
#include "widgets/uBuscaRapidaForm.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <functional>

using widgetstest::CustomerServer;

namespace {

// Object name handed to support::whenModal to pick out the search window;
// searchButtonRunsTheQuickSearch in the other test file uses the same literal.
const QString kBusca = QStringLiteral("fBuscaRapidaForm");

// The customer search of the program's client code selection.
void configuraComboCli(TBuscaRapida &b, ds::DataSet &cds)
{
    // The expected SQL strings below all rest on these settings: table CADCLI under alias A, key
    // CLICOD and list column CLINOME.
    b.setObjectName(QStringLiteral("brComboCli"));
    b.NomeTabela = QStringLiteral("CADCLI");
    b.CampoChave = QStringLiteral("CLICOD");
    b.CampoLista = QStringLiteral("CLINOME");
    b.ClientDataSet = &cds;
    // The third value of each entry is the column width. In order, the four entries give the
    // select list A.CLICOD, A.CLICGC, A.CLINOME, A.CLIMARCA of searchStatement, and the widths 50,
    // 100, 300, 300 and the titles that windowLayout checks.
    b.ColunasGrid = {{QStringLiteral("CLICOD"), QStringLiteral("Código"), 50},
                     {QStringLiteral("CLICGC"), QStringLiteral("CNPJ"), 100},
                     {QStringLiteral("CLINOME"), QStringLiteral("Razão Social"), 300},
                     {QStringLiteral("CLIMARCA"), QStringLiteral("Nome Fantasia"), 300}};
    // windowLayout expects the window to open at exactly this size;
    // usersThroughTheAccessControlProvider sets none and gets 600 by 410.
    b.FormWidth = 700;
    b.FormHeight = 550;
}

// Reads column c of every grid row as text, top to bottom, so a check can compare the order shown;
// an empty grid gives an empty list.
QStringList coluna(TfBuscaRapidaForm *f, int c)
{
    QStringList out;
    for (int r = 0; r < f->gridModel->rowCount(); ++r)
        out << f->gridModel->index(r, c).data().toString();
    return out;
}

void tecla(TfBuscaRapidaForm *f, Qt::Key key)
{
    // Keys go straight to the text box, where Return, Esc, Up, Down and Delete drive the window in
    // these tests.
    QTest::keyClick(f->edCampoLista, key);
}

void digita(TfBuscaRapidaForm *f, const QString &texto)
{
    // Unlike tecla, the box is given focus first, so the typing also works after a click has moved
    // focus to the grid.
    f->edCampoLista->setFocus();
    QTest::keyClicks(f->edCampoLista, texto);
}

} // namespace

// The quick search and its window against a real Update Server: every statement goes through
// the provider dspComboCli (or dspUserControl) and is written down on its way.
class TstBuscaRapida : public QObject
{
    Q_OBJECT

    std::unique_ptr<CustomerServer> m_srv;
    // Made fresh in init; it records the message boxes shown, read back as m_ui->boxes in
    // searchButtonShowsTheServersError.
    std::unique_ptr<support::ScriptedUi> m_ui;
    // init rebuilds it for each test, so a Cache, FiltroDefault or NomeTabela changed by one test
    // does not carry over to the next.
    std::unique_ptr<TBuscaRapida> m_busca;

    TBuscaRapida &busca() { return *m_busca; }
    // The dataset belongs to the server object, which lasts the whole test case, so cleanup checks
    // that each test left it closed.
    ds::DataSet &cds() { return m_srv->cdsComboCli; }
    // The server's log of received statements; tests clear it and compare it with exact SQL text.
    QStringList &statements() { return m_srv->statements(); }

    // Opens the search window; `action` runs inside it once it shows (and closes it with Esc
    // when it is left open by a failed check).
    bool abreBusca(std::function<void(TfBuscaRapidaForm *)> action)
    {
        // The driver must exist before showFormBusca is called, because that call blocks in the
        // modal window until it closes; the lambda runs inside that modal loop.
        const auto driver = support::whenModal(kBusca, [action](QWidget *w) {
            auto *f = static_cast<TfBuscaRapidaForm *>(w);
            // Keys sent before the window is active could be lost. If the wait fails, QVERIFY
            // returns from the lambda before action runs.
            QVERIFY(QTest::qWaitForWindowActive(f));
            action(f);
            // When action returns without choosing or closing, for example after a failed check
            // returned early, Esc closes the window so that showFormBusca can return.
            if (f->isVisible())
                tecla(f, Qt::Key_Escape);
        });
        busca().showFormBusca();
        // Callers wrap this in QVERIFY; replayedSearchErrorReachesTheCaller expects the
        // dereferenced driver to be false when showFormBusca throws before the window appears.
        return bool(*driver);
    }

private slots:
    void initTestCase()
    {
        // One server serves every test; it must report connected, or none of the statements below
        // could run.
        m_srv = std::make_unique<CustomerServer>();
        QVERIFY(m_srv->connected);
    }

    void init()
    {
        m_ui = std::make_unique<support::ScriptedUi>();
        m_busca = std::make_unique<TBuscaRapida>();
        // The log is cleared last, so only statements sent by the test itself are compared.
        configuraComboCli(busca(), cds());
        statements().clear();
    }

    void cleanup()
    {
        // Every lookup and every closing of the window, error paths included, is expected to close
        // the shared dataset.
        QVERIFY2(!cds().isActive(), "the dataset is closed after every operation");
        m_busca.reset();
        m_ui.reset();
    }

    // -- the component's own statements ----------------------------------------------------------

    void operations_data()
    {
        // Each row names one TBuscaRapida method in operacao; valor is used only by
        // ExisteValorChave and ExisteValorLista.
        QTest::addColumn<QString>("operacao");
        QTest::addColumn<QString>("chave");  // CampoChave; CampoLista is CLINOME
        QTest::addColumn<QString>("filtro"); // FiltroDefault
        QTest::addColumn<QString>("valor");
        QTest::addColumn<QString>("sql"); // empty: nothing sent
        QTest::addColumn<QVariant>("resposta");
        QTest::addColumn<QVariant>("valorChave");
        QTest::addColumn<QVariant>("valorLista");

        // A null QVariant marks "no value" in the resposta, valorChave and valorLista columns.
        const QVariant nulo;
        // The lookup selects the key and list columns of the matching row, puts FiltroDefault
        // between the condition and Order by, and quotes the value as text even for a numeric key.
        QTest::newRow("key found")
            << "ExisteValorChave"
            << "CLICOD"
            << ""
            << "15"
            << "SELECT A.CLICOD,  A.CLINOME FROM CADCLI A WHERE A.CLICOD = '15'   Order by CLINOME"
            << QVariant(true) << QVariant(15) << QVariant("Mercado Quinze");
        QTest::newRow("key not found")
            << "ExisteValorChave"
            << "CLICOD"
            << ""
            << "99"
            << "SELECT A.CLICOD,  A.CLINOME FROM CADCLI A WHERE A.CLICOD = '99'   Order by CLINOME"
            << QVariant(false) << nulo << nulo;
        // An empty value returns false without any statement. The null expected key also shows
        // that the 7 set in operations before the call was cleared.
        QTest::newRow("empty key sends nothing") << "ExisteValorChave"
                                                 << "CLICOD"
                                                 << ""
                                                 << ""
                                                 << "" << QVariant(false) << nulo << nulo;
        // FiltroDefault is pasted as written after the key condition, so it needs its own leading
        // AND; here it excludes key 15 and the lookup fails.
        QTest::newRow("filter excludes the key")
            << "ExisteValorChave"
            << "CLICOD"
            << "AND A.CLICOD < 10"
            << "15"
            << "SELECT A.CLICOD,  A.CLINOME FROM CADCLI A WHERE A.CLICOD = '15' AND A.CLICOD < 10  "
               "Order by CLINOME"
            << QVariant(false) << nulo << nulo;
        // When key and list column are the same, the column appears once, in the case given for
        // CampoChave; the apostrophe is doubled inside the quoted literal.
        QTest::newRow("same key and list column, apostrophe doubled")
            << "ExisteValorChave"
            << "clinome"
            << ""
            << "Padaria D'Ouro"
            << "SELECT A.clinome FROM CADCLI A WHERE A.clinome = 'Padaria D''Ouro'   Order by "
               "CLINOME"
            << QVariant(true) << QVariant("Padaria D'Ouro") << QVariant("Padaria D'Ouro");
        // ExisteValorLista still looks up by CampoChave and returns the list column's value: key 2
        // gives "Padaria D'Ouro".
        QTest::newRow("list value by variant")
            << "ExisteValorLista"
            << "CLICOD"
            << ""
            << "2"
            << "SELECT A.CLICOD,  A.CLINOME FROM CADCLI A WHERE A.CLICOD = '2'   Order by CLINOME"
            << QVariant("Padaria D'Ouro") << QVariant(2) << QVariant("Padaria D'Ouro");
        // A null QVariant is looked up as the empty string, and the statement is still sent.
        QTest::newRow("list value of null looks up ''")
            << "ExisteValorLista"
            << "CLINOME"
            << ""
            << "<null>"
            << "SELECT A.CLINOME FROM CADCLI A WHERE A.CLINOME = ''   Order by CLINOME" << nulo
            << nulo << nulo;
        // Count and first-key statements use WHERE 1=1 followed directly by FiltroDefault, so the
        // filter brings its own AND; two names match 'Sil%'.
        QTest::newRow("count")
            << "QuantasOpcoesExistem"
            << "CLICOD"
            << " AND A.CLINOME LIKE 'Sil%'"
            << ""
            << "Select Count(1) as QTD FROM CADCLI A WHERE 1=1   AND A.CLINOME LIKE 'Sil%'"
            << QVariant(2) << nulo << nulo;
        QTest::newRow("count of nothing")
            << "QuantasOpcoesExistem"
            << "CLICOD"
            << " AND 1=0"
            << ""
            << "Select Count(1) as QTD FROM CADCLI A WHERE 1=1   AND 1=0" << QVariant(0) << nulo
            << nulo;
        // Select First 1 gives the first key that passes the filter, here 15 among the keys above
        // 10; with no rows the result is null.
        QTest::newRow("first key")
            << "ValorChavePrimeiraOpcao"
            << "CLICOD"
            << " AND A.CLICOD > 10"
            << ""
            << "Select First 1 CLICOD FROM CADCLI A WHERE 1=1   AND A.CLICOD > 10" << QVariant(15)
            << nulo << nulo;
        QTest::newRow("first key of nothing")
            << "ValorChavePrimeiraOpcao"
            << "CLICOD"
            << " AND 1=0"
            << ""
            << "Select First 1 CLICOD FROM CADCLI A WHERE 1=1   AND 1=0" << nulo << nulo << nulo;
    }
    void operations()
    {
        QFETCH(QString, operacao);
        QFETCH(QString, chave);
        QFETCH(QString, valor);
        // CampoChave changes from row to row, while CampoLista stays CLINOME from
        // configuraComboCli.
        busca().CampoChave = chave;
        QFETCH(QString, filtro);
        busca().FiltroDefault = filtro;
        // Values left by an earlier lookup must not survive this one.
        busca().ValorChave = 7;
        busca().ValorLista = QStringLiteral("antes");
        // Only the Existe operations set ValorChave and ValorLista, so only they are checked for
        // those values afterwards.
        const bool consulta = operacao.startsWith(QLatin1String("Existe"));

        QVariant obtida;
        if (operacao == QLatin1String("ExisteValorChave"))
            obtida = busca().ExisteValorChave(valor);
        else if (operacao == QLatin1String("ExisteValorLista"))
            obtida = busca().ExisteValorLista(valor == QLatin1String("<null>") ? QVariant()
                                                                               : QVariant(valor));
        else if (operacao == QLatin1String("QuantasOpcoesExistem"))
            obtida = busca().QuantasOpcoesExistem();
        else
            obtida = busca().ValorChavePrimeiraOpcao();

        QFETCH(QString, sql);
        // An empty expected sql means that no statement was sent at all.
        QCOMPARE(statements(), sql.isEmpty() ? QStringList() : QStringList{sql});
        QFETCH(QVariant, resposta);
        // Null-ness and text are compared instead of the QVariants themselves, so a value the
        // server returns with another numeric or string type still matches the expected one.
        QCOMPARE(obtida.isNull(), resposta.isNull());
        QCOMPARE(obtida.toString(), resposta.toString());
        if (consulta) {
            QFETCH(QVariant, valorChave);
            QFETCH(QVariant, valorLista);
            QCOMPARE(busca().ValorChave.isNull(), valorChave.isNull());
            QCOMPARE(busca().ValorChave.toString(), valorChave.toString());
            QCOMPARE(busca().ValorLista.toString(), valorLista.toString());
        }
    }

    void serverErrorReachesTheCallerAndClosesTheDataSet()
    {
        // A table the server does not have makes the lookup statement fail.
        busca().NomeTabela = QStringLiteral("NAOEXISTE");
        try {
            busca().ExisteValorChave(QStringLiteral("1"));
            QFAIL("no error");
        } catch (const kv::Error &e) {
            // The kv::Error message carries the server's text, which names the missing table.
            QVERIFY2(e.message().contains(QLatin1String("NAOEXISTE")), qPrintable(e.message()));
        }
        // The dataset is closed even when the statement failed.
        QVERIFY(!cds().isActive());
        // With the table restored, an unknown column in FiltroDefault makes the count statement
        // throw in the same way.
        busca().NomeTabela = QStringLiteral("CADCLI");
        busca().FiltroDefault = QStringLiteral(" AND NOPE = 1");
        QVERIFY_THROWS_EXCEPTION(kv::Error, busca().QuantasOpcoesExistem());
    }

    void usersThroughTheAccessControlProvider()
    {
        // The access-control component's own search of users, on its dataset (dspUserControl).
        support::TestServer server;
        // The client configuration and the access tables are written into a temporary directory
        // that is removed when dir goes out of scope.
        QTemporaryDir dir;
        server.writeClientConf(dir.path(), 1);
        QVERIFY(support::createAccessTables(server, dir.path(), *m_ui));
        // The connection reads its configuration from that directory and is logged in before the
        // user data module and its cdsUserControl are used.
        TDMConexao conexao(dir.path());
        QVERIFY(conexao.DataModuleCreate());
        support::TestServer::logIn(conexao.SQLCUpdate.client());
        TDMUsuario usuario(conexao);
        TBuscaRapida brUsuarios;
        brUsuarios.NomeTabela = QStringLiteral("UCUSUARIO");
        brUsuarios.CampoChave = QStringLiteral("USUCOD");
        brUsuarios.CampoLista = QStringLiteral("USULOGIN");
        brUsuarios.ClientDataSet = &usuario.cdsUserControl;
        brUsuarios.ColunasGrid = {{QStringLiteral("USUCOD"), QStringLiteral("Código"), 70},
                                  {QStringLiteral("USULOGIN"), QStringLiteral("Login"), 150}};
        // The expected values rest on what createAccessTables wrote: user 1 with login ADM, and
        // one user in all.
        QVERIFY(brUsuarios.ExisteValorChave(QStringLiteral("1")));
        QCOMPARE(brUsuarios.ValorLista.toString(), QStringLiteral("ADM"));
        QCOMPARE(brUsuarios.QuantasOpcoesExistem(), 1);

        const auto driver = support::whenModal(kBusca, [](QWidget *w) {
            auto *f = static_cast<TfBuscaRapidaForm *>(w);
            // No FormWidth or FormHeight was set here, so 600 by 410 is the size without them; the
            // label takes the title of the CampoLista column, "Login".
            QCOMPARE(f->size(), QSize(600, 410));
            QCOMPARE(f->lbCampoLista->text(), QStringLiteral("Login"));
            digita(f, QStringLiteral("ad"));
            // The first Return searches for "ad"; the second, with a row current, chooses it and
            // closes the window.
            tecla(f, Qt::Key_Return);
            QCOMPARE(coluna(f, 1), QStringList{"ADM"});
            tecla(f, Qt::Key_Return);
        });
        brUsuarios.showFormBusca();
        QVERIFY(*driver);
        QCOMPARE(brUsuarios.ValorChave.toInt(), 1);
        // The chosen key is 1, and the access-control dataset is left closed just like the
        // customers' one.
        QVERIFY(!usuario.cdsUserControl.isActive());
    }

    // -- the search window -----------------------------------------------------------------------

    void windowLayout()
    {
        int aberturas = 0;
        // onAfterOpen is called with the search itself each time the dataset opens, and counts the
        // openings.
        busca().onAfterOpen = [&](TBuscaRapida *b) {
            QCOMPARE(b, m_busca.get());
            ++aberturas;
        };
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            QCOMPARE(f->windowTitle(), QStringLiteral("Busca"));
            QCOMPARE(f->size(), QSize(700, 550));
            QCOMPARE(f->lbCampoLista->text(), QStringLiteral("Razão Social"));
            QVERIFY(f->lbCampoLista->font().bold());
            QCOMPARE(f->edCampoLista->width(), 470);
            QCOMPARE(f->sbBusca->toolTip(), QStringLiteral("Iniciar Busca dos dados"));
            QVERIFY(!f->sbBusca->icon().isNull());
            QVERIFY(!f->ckbDiferenciarMaiusMinusc->isChecked());
            // Nothing is fetched when the window opens, so the status shows zero rows until the
            // first search.
            QCOMPARE(f->statusText(), QStringLiteral("0 Registros Encontrados"));
            QList<int> larguras;
            QStringList titulos;
            for (int c = 0; c < f->gridModel->columnCount(); ++c) {
                larguras << f->DBGrid1->columnWidth(c);
                titulos << f->gridModel->headerData(c, Qt::Horizontal).toString();
            }
            // Widths and titles come from ColunasGrid, in order.
            QCOMPARE(larguras, (QList<int>{50, 100, 300, 300}));
            QCOMPARE(titulos, (QStringList{"Código", "CNPJ", "Razão Social", "Nome Fantasia"}));
            QVERIFY(f->edCampoLista->hasFocus());

            // The current row is painted light blue with black text.
            tecla(f, Qt::Key_Return);
            // The search with empty text fetched all six customers and opened the dataset once.
            QCOMPARE(aberturas, 1);
            QCOMPARE(f->statusText(), QStringLiteral("6 Registros Encontrados"));
            tecla(f, Qt::Key_Down);
            // The grid is grabbed as an image and the pixel near the bottom-right corner of two
            // cells is compared: the current row, reached with Down, and row 0.
            const QImage img = f->DBGrid1->viewport()->grab().toImage();
            const QRect atual =
                f->DBGrid1->visualRect(f->gridModel->index(cds().currentPosition(), 0));
            const QRect outra = f->DBGrid1->visualRect(f->gridModel->index(0, 0));
            QCOMPARE(QColor(img.pixel(atual.right() - 2, atual.bottom() - 2)),
                     QColor(166, 202, 240));
            QVERIFY(QColor(img.pixel(outra.right() - 2, outra.bottom() - 2)) !=
                    QColor(166, 202, 240));
        }));
    }

    void searchStatement_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<bool>("maiusculas"); // the check box
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QString>("condicao");
        QTest::addColumn<QStringList>("nomes");

        const QString semFiltro;
        // Unticked, both the column and the text are lowered, and a % is added after the typed
        // text.
        QTest::newRow("lowered, with a trailing %")
            << "Sil" << false << semFiltro
            << " AND Lower(A.CLINOME) LIKE('sil%')   Order by CLINOME"
            << QStringList{"Silva & Filhos", "Silveira Materiais"};
        // Ticked, the column is compared as it is, so "sil" matches none of the names starting
        // with "Sil".
        QTest::newRow("case kept with the box ticked")
            << "Sil" << true << semFiltro << " AND A.CLINOME LIKE('Sil%')   Order by CLINOME"
            << QStringList{"Silva & Filhos", "Silveira Materiais"};
        QTest::newRow("box ticked, other case")
            << "sil" << true << semFiltro << " AND A.CLINOME LIKE('sil%')   Order by CLINOME"
            << QStringList{};
        // A % typed at the start stays, so the text matches anywhere in the name.
        QTest::newRow("leading % matches anywhere")
            << "%silv" << false << semFiltro
            << " AND Lower(A.CLINOME) LIKE('%silv%')   Order by CLINOME"
            << QStringList{"Casa Silvestre", "Silva & Filhos", "Silveira Materiais"};
        QTest::newRow("apostrophe doubled")
            << "Padaria D'" << false << semFiltro
            << " AND Lower(A.CLINOME) LIKE('padaria d''%')   Order by CLINOME"
            << QStringList{"Padaria D'Ouro"};
        // Empty text adds no LIKE at all, only FiltroDefault before Order by; keys 1 and 2 pass
        // the filter.
        QTest::newRow("empty text, default filter")
            << "" << false << " AND A.CLICOD < 3"
            << "  AND A.CLICOD < 3 Order by CLINOME"
            << QStringList{"Alfa Comércio Ltda", "Padaria D'Ouro"};
    }
    void searchStatement()
    {
        QFETCH(QString, texto);
        QFETCH(bool, maiusculas);
        QFETCH(QString, filtro);
        QFETCH(QStringList, nomes);
        busca().FiltroDefault = filtro;
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            f->ckbDiferenciarMaiusMinusc->setChecked(maiusculas);
            digita(f, texto);
            QVERIFY(statements().isEmpty()); // typing asks nothing
            tecla(f, Qt::Key_Return);
            QCOMPARE(coluna(f, 2), nomes);
            // The status line is the row count followed by " Registros Encontrados".
            QCOMPARE(f->statusText(), QString::number(nomes.size()) + " Registros Encontrados");
            tecla(f, Qt::Key_Escape);
        }));
        // The full statement is the four grid columns, WHERE 1=1, and then the row's condition.
        QFETCH(QString, condicao);
        QCOMPARE(statements(),
                 QStringList{"SELECT A.CLICOD, A.CLICGC, A.CLINOME, A.CLIMARCA FROM CADCLI A WHERE "
                             "1=1 " +
                             condicao});
        // Esc: nothing chosen.
        QVERIFY(busca().ValorChave.isNull());
        QVERIFY(busca().ValorLista.isNull());
    }

    void secondEnterChoosesTheCurrentRow()
    {
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            digita(f, QStringLiteral("sil"));
            tecla(f, Qt::Key_Return);
            // "sil" gives Silva & Filhos, then Silveira Materiais; Down makes the second one, key
            // 4, current, and Return on a filled result chooses it.
            tecla(f, Qt::Key_Down);
            tecla(f, Qt::Key_Return);
            QVERIFY(!f->isVisible());
            // The form keeps the chosen key in wValorChaveEscolhido, readable here before the
            // modal call returns.
            QCOMPARE(f->wValorChaveEscolhido.toInt(), 4);
        }));
        // The choice is read again from the server by its key.
        QCOMPARE(statements().size(), 2);
        QCOMPARE(statements().last(), QStringLiteral("SELECT A.CLICOD,  A.CLINOME FROM CADCLI A "
                                                     "WHERE A.CLICOD = '4'   Order by CLINOME"));
        QCOMPARE(busca().ValorChave.toInt(), 4);
        QCOMPARE(busca().ValorLista.toString(), QStringLiteral("Silveira Materiais"));
    }

    void doubleClickChoosesAndEnterOnNothingSearches()
    {
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            // A double click on an empty result chooses nothing and keeps the window.
            QTest::mouseDClick(f->DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
            QVERIFY(f->isVisible());
            // "zzz" finds nothing, and a Return with no rows searches again instead of choosing,
            // which makes two statements.
            digita(f, QStringLiteral("zzz"));
            tecla(f, Qt::Key_Return);
            tecla(f, Qt::Key_Return); // still nothing: searches again
            QCOMPARE(statements().size(), 2);
            QVERIFY(f->isVisible());
            // Empty text fetches all six rows ordered by name, so row 1 is Casa Silvestre, key 5.
            f->edCampoLista->clear();
            tecla(f, Qt::Key_Return);
            const QRect r = f->DBGrid1->visualRect(f->gridModel->index(1, 2));
            // The click makes the row current; the double click then chooses it and closes the
            // window.
            QTest::mouseClick(f->DBGrid1->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(f->DBGrid1->viewport(), Qt::LeftButton, {}, r.center());
            QVERIFY(!f->isVisible());
        }));
        QCOMPARE(busca().ValorChave.toInt(), 5); // Casa Silvestre, second by name
    }

    void typingMovesWithinTheFetchedRows()
    {
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            // Return with empty text fetches every customer; the steps below work only on these
            // rows.
            tecla(f, Qt::Key_Return);
            QCOMPARE(f->gridModel->rowCount(), 6);
            const auto atual = [&] {
                return cds().fieldByName(QStringLiteral("CLINOME")).toString();
            };
            // Each step replaces the whole text and expects the current row to move to the first
            // name starting with it, ignoring case; when no name matches, as with "silvex", the
            // row stays.
            const struct
            {
                const char *texto;
                const char *linha;
            } passos[] = {{"mer", "Mercado Quinze"},
                          {"sil", "Silva & Filhos"},
                          {"silve", "Silveira Materiais"},
                          {"silvex", "Silveira Materiais"}, // nothing begins so: stays
                          {"PAD", "Padaria D'Ouro"}};
            for (const auto &p : passos) {
                f->edCampoLista->setText(QString::fromUtf8(p.texto));
                QCOMPARE(atual(), QString::fromUtf8(p.linha));
            }
            // Up moves from Padaria D'Ouro to the row before it in name order.
            tecla(f, Qt::Key_Up);
            QCOMPARE(atual(), QStringLiteral("Mercado Quinze"));
            // Only the first search reached the server; positioning uses the rows already fetched.
            QCOMPARE(statements().size(), 1);

            // Delete while editing empties the text and the result.
            tecla(f, Qt::Key_Delete);
            QCOMPARE(f->edCampoLista->text(), QString());
            QVERIFY(!cds().isActive());
            QCOMPARE(f->gridModel->rowCount(), 0);
            QCOMPARE(f->statusText(), QStringLiteral("0 Registros Encontrados"));
        }));
    }

    void titleClickSortsAndChangesTheSearchColumn_data()
    {
        QTest::addColumn<QString>("texto");
        // The row with text shows that a title click drops a filtered result instead of sorting
        // it.
        QTest::newRow("empty text: the rows stay, sorted") << "";
        QTest::newRow("with text: the result empties") << "%a";
    }
    void titleClickSortsAndChangesTheSearchColumn()
    {
        QFETCH(QString, texto);
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            digita(f, texto);
            tecla(f, Qt::Key_Return);
            QVERIFY(f->gridModel->rowCount() > 1);
            QHeaderView *h = f->DBGrid1->horizontalHeader();
            // Clicks 10 pixels into header section c, halfway down the header.
            const auto clica = [&](int c) {
                QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                                  QPoint(h->sectionViewportPosition(c) + 10, h->height() / 2));
            };
            clica(1);
            // A title click makes that column the search column, retitles the label, empties the
            // text and gives focus back to the box.
            QCOMPARE(f->campoBusca, QStringLiteral("CLICGC"));
            QCOMPARE(f->lbCampoLista->text(), QStringLiteral("CNPJ"));
            QVERIFY(f->edCampoLista->hasFocus());
            QCOMPARE(f->edCampoLista->text(), QString());
            // Only the clicked column's title is bold.
            for (int c = 0; c < 4; ++c)
                QCOMPARE(f->gridModel->isTitleBold(c), c == 1);
            // With text typed, the result is dropped and the dataset closed, so there is nothing
            // to sort and the test ends here.
            if (!texto.isEmpty()) {
                QVERIFY(!cds().isActive());
                return;
            }
            // The first click sorts ascending on CLICGC through an index on the dataset; keys in
            // CNPJ order are 5, 1, 15, 2, 3, 4.
            QCOMPARE(cds().indexName(), QStringLiteral("idxNormaCLICGC"));
            QCOMPARE(coluna(f, 0), (QStringList{"5", "1", "15", "2", "3", "4"}));
            // A second click on the same title reverses the order with a descending index; only
            // one index definition remains.
            clica(1);
            QCOMPARE(cds().indexName(), QStringLiteral("idxDescCLICGC"));
            QCOMPARE(coluna(f, 0), (QStringList{"4", "3", "2", "15", "1", "5"}));
            QCOMPARE(cds().indexDefs().size(), 1);
            // The next search looks in the new column.
            digita(f, QStringLiteral("15."));
            f->sbBusca->click();
            QCOMPARE(
                statements().last(),
                QStringLiteral("SELECT A.CLICOD, A.CLICGC, A.CLINOME, A.CLIMARCA FROM CADCLI A "
                               "WHERE 1=1  AND Lower(A.CLICGC) LIKE('15.%')   Order by CLICGC"));
            QCOMPARE(coluna(f, 0), QStringList{"15"});
        }));
        // Closing the window drops the sort.
        QVERIFY(cds().indexDefs().isEmpty());
    }

    void searchButtonShowsTheServersError()
    {
        // A filter on a column the server does not have makes the window's search fail.
        busca().FiltroDefault = QStringLiteral(" AND NOPE = 1");
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            f->sbBusca->click();
            // After the error the search button is enabled and the window stays open.
            QVERIFY(f->sbBusca->isEnabled());
            QVERIFY(f->isVisible());
        }));
        // The error reaches the user as one message box through ScriptedUi, a fixed heading
        // followed by the server's text.
        QCOMPARE(m_ui->boxes.size(), 1);
        const ui::MessageBoxRequest &box = m_ui->boxes.first();
        QVERIFY2(box.text.startsWith(QStringLiteral("ERRO AO CONSULTAR BANCO DE DADOS!\r\r")),
                 qPrintable(box.text));
        QVERIFY2(box.text.contains(QLatin1String("NOPE")), qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("ERRO"));
        QCOMPARE(box.icon, ui::Icon::Error);
    }

    void cacheReplaysTheLastSearch()
    {
        // With Cache on, the text, the rows and the row left current are kept after the window
        // closes.
        busca().Cache = true;
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            digita(f, QStringLiteral("sil"));
            tecla(f, Qt::Key_Return);
            tecla(f, Qt::Key_Down); // Silveira, key 4
            tecla(f, Qt::Key_Escape);
        }));
        // Esc chooses nothing, even though a row was current.
        QVERIFY(busca().ValorChave.isNull());
        statements().clear();
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            // Replayed before the window showed: the text, the rows, the row left current.
            QCOMPARE(statements().size(), 1);
            QCOMPARE(f->edCampoLista->text(), QStringLiteral("sil"));
            QCOMPARE(f->gridModel->rowCount(), 2);
            QCOMPARE(cds().fieldByName(QStringLiteral("CLICOD")).toInt(), 4);
            // Delete forgets it.
            tecla(f, Qt::Key_Delete);
        }));
        statements().clear();
        // After Delete the next opening finds nothing remembered and sends nothing.
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            QVERIFY(statements().isEmpty());
            QCOMPARE(f->edCampoLista->text(), QString());
        }));

        // Without the cache nothing is remembered.
        busca().Cache = false;
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            digita(f, QStringLiteral("sil"));
            tecla(f, Qt::Key_Return);
        }));
        statements().clear();
        // Without the cache, opening again sends no statement and replays nothing.
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *) { QVERIFY(statements().isEmpty()); }));
    }

    void replayedSearchErrorReachesTheCaller()
    {
        busca().Cache = true;
        QVERIFY(abreBusca([&](TfBuscaRapidaForm *f) {
            digita(f, QStringLiteral("a"));
            tecla(f, Qt::Key_Return);
        }));
        // The cached search will now be replayed against a table that fails.
        busca().NomeTabela = QStringLiteral("NAOEXISTE");
        // If the window did show, this callback would only close it.
        const auto driver = support::whenModal(
            kBusca, [](QWidget *w) { w->close(); }, 500);
        // The replay's error comes out of showFormBusca itself, before any window.
        QVERIFY_THROWS_EXCEPTION(kv::Error, busca().showFormBusca());
        // The driver is expected to be false because the window never appeared.
        QVERIFY(!*driver);
    }
};

// Builds the application object and runs every private slot of TstBuscaRapida, with init and
// cleanup around each test function.
QTEST_MAIN(TstBuscaRapida)
#include "tst_buscarapida.moc"
