/*
 * Drives the main window of the update client from end to end. Each test seeds an in-process
 * server with preparaServidor and adds registrations with registra. It then calls abre, which
 * starts the application, logs ADM in and shows TFormPrincipal, and acts on the window through
 * real clicks and keys. The checks cover the grid model, the datasets of the command-script
 * module, the server's tables (read directly through consulta) and the message boxes, prompts and
 * URLs recorded by the scripted UI seam. preparaServidor must run before registra and abre because
 * both use the server and the temporary directory it creates, and cleanup tears everything down
 * after every test and data row.
 */
#include "app/Startup.h"
#include "platform/dataset/DataSetModel.h"
#include "server/uDMConexao.h"
#include "support/ClientSession.h"
#include "support/TestDatabases.h"
#include "ui/main/uPrincipal.h"
#include "update/uDMCmdScript.h"
#include "widgets/uSmartEdit.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// These declarations let QTest::addColumn and QFETCH carry these types in data tables: the answer
// button in excluir, the dataset state in the key tests and the optional reason in the Mais tests.
Q_DECLARE_METATYPE(ui::Button)
Q_DECLARE_METATYPE(ds::State)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// preparaServidor writes this client code into the client config, and registra files every
// registration under it, so tests compare CLICOD fields against it.
constexpr int kClicod = 7;
// Seeded systems; their names sort differently from their registrations' natural order.
constexpr int kContabil = 1;
constexpr int kVendas = 2;
constexpr int kAlmox = 3;

// Turns each carriage return into '|' so that message texts, which separate paragraphs with
// "\r\r", can be matched on one line. For example, "negado!\r\rFunçao" becomes "negado!||Funçao".
// The parameter is taken by value, so the caller's string is left untouched.
QString lf(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char('|'));
}

} // namespace

// The main window of a real installation: an in-process Update Server with its access-control
// tables, ADM logged in through the real login dialog, registrations on real target databases.
// Message boxes and the "Justificativa" prompt go through the scripted seam.
class TstPrincipal : public QObject
{
    Q_OBJECT

private:
    // Created by preparaServidor and reset last in cleanup, after the application that talks to it
    // is gone.
    std::unique_ptr<support::TestServer> m_srv;
    // Holds the client config file; the application is started on this path, and resetting the
    // directory deletes the files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records every message box, prompt and opened URL, and hands out the answers queued by answer
    // and answerPrompt.
    std::unique_ptr<support::ScriptedUi> m_ui;
    // Owns the program's modules and the main window; abre creates it only after the server and
    // directory exist.
    std::unique_ptr<app::Startup> m_app;
    // A non-owning pointer into the window held by m_app. cleanup clears it before m_app is reset
    // so it never outlives the window.
    TFormPrincipal *f = nullptr;

    // These accessors dereference without a check. srv and scripted are valid only after
    // preparaServidor; cmd, grid and upd are valid only after abre.
    support::TestServer &srv() { return *m_srv; }
    support::ScriptedUi &scripted() { return *m_ui; }
    TDMCmdScript &cmd() { return *m_app->cmdScript(); }
    // The dataset behind the main page's grid; its current record follows the grid's current row.
    ds::DataSet &grid() { return cmd().cdsGridUpdate; }
    // The registration dataset that the editor page binds to; Incluir and Alterar put it into
    // Insert or Edit.
    ds::DataSet &upd() { return cmd().cdsUPDClient; }

    // Runs SQL straight on the server's storage, outside the application, so checks see what was
    // actually saved rather than what the window shows.
    QVector<QVariantList> consulta(const QString &sql, const QVariantList &params = {})
    {
        return srv().queryStorage(sql, params);
    }
    void executaNoServidor(const QString &sql, const QVariantList &params = {})
    {
        srv().executeOnStorage(sql, params);
    }
    // Returns one registration's columns in the order IDSIS, UPDLINHA, UPDAPELIDO, UPDSTR,
    // UPDPATH, CLICOD, so value(1) is the last line, value(2) the alias and value(3) the
    // connection string. value(0) of an empty result is an empty list, which tests read as
    // "deleted" or "never saved".
    QVariantList registro(int idupd)
    {
        return consulta(QStringLiteral("SELECT IDSIS, UPDLINHA, UPDAPELIDO, UPDSTR, UPDPATH, "
                                       "CLICOD FROM UPDCLIENT WHERE IDUPD = ?"),
                        {idupd})
            .value(0);
    }
    // The table name is concatenated into the SQL, so it is only called with fixed names.
    int conta(const QString &tabela)
    {
        return consulta(QStringLiteral("SELECT COUNT(*) FROM ") + tabela).value(0).value(0).toInt();
    }

    // The server of one test: three systems, the client, the access-control tables made by the
    // access-control component itself and, unless told otherwise, function 18 granted to ADM's
    // profile through the admin commands.
    bool preparaServidor(bool permiteExcluir = true)
    {
        // The server comes first because the client config needs its port, and the config is
        // written into the fresh directory.
        m_srv = std::make_unique<support::TestServer>();
        m_dir = std::make_unique<QTemporaryDir>();
        srv().writeClientConf(m_dir->path(), kClicod);
        m_ui = std::make_unique<support::ScriptedUi>();
        srv().addSystem(kContabil, QStringLiteral("Contábil"));
        srv().addSystem(kVendas, QStringLiteral("Vendas"));
        srv().addSystem(kAlmox, QStringLiteral("Almoxarifado"));
        srv().addCustomer(kClicod, QStringLiteral("Loja Teste"));
        // If the access tables cannot be made, returning false stops the calling test at its
        // QVERIFY.
        if (!support::createAccessTables(srv(), m_dir->path(), scripted()))
            return false;
        // When false, function 18 is never defined or granted, which is the case of the excluir
        // row "without function 18".
        if (permiteExcluir) {
            srv().admin(QStringLiteral("acl.function.add"),
                        {18, QStringLiteral("EXCLUIR REGISTRO"), 1});
            srv().admin(QStringLiteral("acl.grant"), {1, 18});
        }
        // Drops whatever the setup recorded, so a test's checks on boxes and prompts see only its
        // own steps.
        scripted().clear();
        return true;
    }

    // An empty conexao stores a path that does not exist, which is enough for tests that only read
    // or edit the grid. Tests that run an update or test a connection pass a real embedded
    // database instead. The return value is the new IDUPD.
    int registra(int idsis, const QString &apelido, const QString &conexao = QString())
    {
        return srv().addRegistration(kClicod, idsis, apelido,
                                     conexao.isEmpty() ? QStringLiteral("/nao/existe.fdb")
                                                       : conexao,
                                     QStringLiteral("/opt/sistema"));
    }

    // Starts the program's modules; ADM logs in through the login dialog; the window is shown,
    // which loads the grid.
    bool abre()
    {
        // The login handler is armed before Startup is built, because the dialog opens during
        // start; its result is read only after start returns.
        const auto entrou = support::loginWhenAsked();
        m_app = std::make_unique<app::Startup>(m_dir->path());
        // abre fails if the modules did not start, if the login did not succeed, or if the program
        // asked to terminate.
        if (!m_app->start() || !*entrou || ui::terminationRequested())
            return false;
        f = m_app->principal();
        f->show();
        // Waiting for exposure gives the grid and header real geometry, which the mouse helpers
        // below depend on.
        return QTest::qWaitForWindowExposed(f);
    }

    // Reads the displayed text of one column row by row, so the result reflects the grid's current
    // sort.
    QStringList colunaGrid(int coluna)
    {
        QStringList out;
        for (int r = 0; r < f->gridModel->rowCount(); ++r)
            out << f->gridModel->index(r, coluna).data().toString();
        return out;
    }

    void clicaLinha(int linha)
    {
        // Clicks the centre of the row's first cell, making it current the way a user would; the
        // row must be visible for the click to land.
        const QRect r = f->dbGridQuilCorp->visualRect(f->gridModel->index(linha, 0));
        QTest::mouseClick(f->dbGridQuilCorp->viewport(), Qt::LeftButton, {}, r.center());
    }

    void clicaTitulo(int coluna)
    {
        QHeaderView *h = f->dbGridQuilCorp->horizontalHeader();
        // Clicks 10 pixels inside the left edge of the section, halfway down the header.
        // sectionViewportPosition already accounts for horizontal scrolling.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(coluna) + 10, h->height() / 2));
    }

    // Types into a bound edit as a person would (replacing what it holds).
    static void digita(QLineEdit *e, const QString &texto)
    {
        e->setFocus();
        // Selecting everything first makes the typing replace the old text instead of appending to
        // it.
        e->selectAll();
        // An empty target cannot be typed, so Backspace deletes the selection instead.
        if (texto.isEmpty())
            QTest::keyClick(e, Qt::Key_Backspace);
        else
            QTest::keyClicks(e, texto);
    }

    // Picks a system in the lookup list with the keyboard.
    bool escolheSistema(const QString &nome)
    {
        QComboBox *cb = f->cbSistema;
        cb->setFocus();
        // Home goes to the first item, then Down is pressed until the text matches. The bound of
        // count + 1 presses makes a missing name end with false instead of looping forever.
        QTest::keyClick(cb, Qt::Key_Home);
        for (int i = 0; i <= cb->count() && cb->currentText() != nome; ++i)
            QTest::keyClick(cb, Qt::Key_Down);
        return cb->currentText() == nome;
    }

    // The IDUPD of the grid dataset's current record, which shows which registration the grid is
    // positioned on.
    int idupdAtual() { return grid().fieldByName(QStringLiteral("IDUPD")).toInt(); }

private slots:
    // Runs after every test function and every data row. The order matters: the window pointer and
    // application go first, then the seam, the directory and finally the server they used.
    void cleanup()
    {
        f = nullptr;
        m_app.reset();
        m_ui.reset();
        m_dir.reset();
        m_srv.reset();
    }

    // -- the window and its main page -----------------------------------------------------------

    void windowShowsTheClientsRegistrations()
    {
        // Two registrations belong to the configured client.
        QVERIFY(preparaServidor());
        registra(kContabil, QStringLiteral("Matriz"));
        registra(kVendas, QStringLiteral("Filial"));
        // A second customer with its own registration, which must not reach this client's grid.
        srv().addCustomer(8, QStringLiteral("Outra Loja"));
        srv().addRegistration(8, kVendas, QStringLiteral("De outro cliente"), QStringLiteral("/x"));
        QVERIFY(abre());

        // The window's fixed look: title, size, white background, font, and two pages with the
        // main page current.
        QCOMPARE(f->windowTitle(), QStringLiteral("Korvane Update Vr 1.3.4 - 19/09/2024"));
        QCOMPARE(f->size(), QSize(905, 632));
        QCOMPARE(f->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(f->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(f->tsPai->count(), 2);
        QCOMPARE(f->tsPai->widget(0)->objectName(), QStringLiteral("tsTelaPrincipal"));
        QCOMPARE(f->tsPai->widget(1)->objectName(), QStringLiteral("tsCadastro"));
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);

        QStringList titulos;
        QList<int> larguras;
        // Collects each column's title and width; the width of column 4 is not checked.
        for (int c = 0; c < f->gridModel->columnCount(); ++c) {
            titulos << f->gridModel->headerData(c, Qt::Horizontal).toString();
            larguras << f->dbGridQuilCorp->columnWidth(c);
        }
        QCOMPARE(titulos, (QStringList{"APELIDO", "SISTEMA", "STRING DE CONEXÃO", "DATA", "HORA",
                                       "ULTIMA LINHA"}));
        QCOMPARE(larguras.mid(0, 4), (QList<int>{212, 154, 356, 92}));
        QCOMPARE(larguras[5], 113);
        QCOMPARE(f->dbGridQuilCorp->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(f->dbGridQuilCorp->selectionBehavior(), QAbstractItemView::SelectRows);

        // Only this client's registrations, the first one current.
        QCOMPARE(colunaGrid(0), (QStringList{"Matriz", "Filial"}));
        QCOMPARE(colunaGrid(1), (QStringList{"Contábil", "Vendas"}));
        QCOMPARE(colunaGrid(5), (QStringList{"0", "0"}));
        QCOMPARE(f->statusText(), QStringLiteral("(1 / 2) Registros"));
        // Clicking the second row moves the status counter to 2 and the grid dataset onto the
        // second registration.
        clicaLinha(1);
        QCOMPARE(f->statusText(), QStringLiteral("(2 / 2) Registros"));
        QCOMPARE(idupdAtual(), 2);

        // Buttons in one row under the grid, in this order, which is also the tab order.
        QStringList botoes;
        // Walks the focus chain from the grid, skipping widgets that are not buttons, and collects
        // the next seven buttons. The focus chain is the tab order, so this checks both layout
        // order and tab order.
        QWidget *w = f->dbGridQuilCorp;
        for (int i = 0; i < 7; ++i) {
            w = w->nextInFocusChain();
            while (!qobject_cast<QPushButton *>(w))
                w = w->nextInFocusChain();
            botoes << static_cast<QPushButton *>(w)->text();
        }
        QCOMPARE(botoes, (QStringList{"Incluir (F2)", "Excluir", "Alterar (F3)", "Atualizar (F4)",
                                      "CLICOD", "Site (F5)", "Sair (Esc)"}));
        // The buttons sit below the grid, not beside it.
        QVERIFY(f->btnIncluir->geometry().top() > f->dbGridQuilCorp->geometry().bottom());
        QVERIFY(scripted().boxes.isEmpty());
    }

    void aLoadWithoutRowsKeepsTheStatusText()
    {
        QVERIFY(preparaServidor());
        registra(kContabil, QStringLiteral("Matriz"));
        QVERIFY(abre());
        QCOMPARE(f->statusText(), QStringLiteral("(1 / 1) Registros"));
        // Another client with no registrations: the grid comes back empty, the text stays.
        m_app->conexao()->setClientCode(99);
        // Opening the editor and leaving it with Esc reloads the grid, which is the load under
        // test.
        f->btnAlterar->click();
        QTest::keyClick(f->edApelido, Qt::Key_Escape);
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        QCOMPARE(f->gridModel->rowCount(), 0);
        // An empty load leaves the status text from the previous load as it was.
        QCOMPARE(f->statusText(), QStringLiteral("(1 / 1) Registros"));
    }

    void titleClicksSortUpDownUp()
    {
        QVERIFY(preparaServidor());
        registra(kContabil, QStringLiteral("B"));
        registra(kVendas, QStringLiteral("C"));
        registra(kAlmox, QStringLiteral("A"));
        QVERIFY(abre());
        // Before any click, the grid shows the registrations in registration order, which is not
        // name order.
        QCOMPARE(colunaGrid(1), (QStringList{"Contábil", "Vendas", "Almoxarifado"}));

        const QStringList asc{"Almoxarifado", "Contábil", "Vendas"};
        const QStringList desc{"Vendas", "Contábil", "Almoxarifado"};
        // Each click gives the column clicked, the system column expected afterwards and the index
        // name. The name is "idxA" or "idxD" followed by the field: repeated clicks on one column
        // alternate A and D, and a new column starts with A. For the alias column, A, B, C
        // ascending means Almoxarifado, Contábil, Vendas, and C, B, A descending means Vendas,
        // Contábil, Almoxarifado.
        const struct
        {
            int coluna;
            QStringList sistemas;
            QString indice;
        } cliques[] = {{1, asc, "idxASISNOME"},
                       {1, desc, "idxDSISNOME"},
                       {1, asc, "idxASISNOME"},
                       {0, asc /* A, B, C */, "idxAUPDAPELIDO"},
                       {0, QStringList{"Vendas", "Contábil", "Almoxarifado"}, "idxDUPDAPELIDO"}};
        for (const auto &c : cliques) {
            clicaTitulo(c.coluna);
            QCOMPARE(colunaGrid(1), c.sistemas);
            QCOMPARE(grid().indexName(), c.indice);
            // Exactly one index definition after each click, so a new sort replaces the old one
            // instead of adding to it.
            QCOMPARE(grid().indexDefs().size(), 1);
            // Only the sorted column's title is bold.
            for (int col = 0; col < f->gridModel->columnCount(); ++col)
                QCOMPARE(f->gridModel->isTitleBold(col), col == c.coluna);
        }
        QVERIFY(scripted().boxes.isEmpty());
    }

    void sortAndReloadKeepTheUsersColumnsAndScroll()
    {
        QVERIFY(preparaServidor());
        registra(kContabil, QStringLiteral("B"), QStringLiteral("/dados/b.fdb"));
        registra(kVendas, QStringLiteral("C"), QStringLiteral("/dados/c.fdb"));
        registra(kAlmox, QStringLiteral("A"), QStringLiteral("/dados/a.fdb"));
        QVERIFY(abre());
        QTableView *g = f->dbGridQuilCorp;
        QScrollBar *rolagem = g->horizontalScrollBar();
        // Widening column 2 to 900 gives the horizontal scroll bar a range, so a scroll position
        // can be kept or lost.
        g->setColumnWidth(2, 900); // the user widens the connection string
        rolagem->setValue(rolagem->maximum());
        const int rolado = rolagem->value();
        QVERIFY(rolado > 0);
        // The untouched columns keep their default widths, the user's width stays 900 and the
        // scroll position stays where the user left it.
        const auto confere = [&] {
            QCOMPARE(g->columnWidth(0), 212);
            QCOMPARE(g->columnWidth(2), 900);
            QCOMPARE(g->columnWidth(5), 113);
            QCOMPARE(rolagem->value(), rolado);
        };

        // Sorting by connection string puts a.fdb, b.fdb, c.fdb first to last, so the aliases read
        // A, B, C.
        clicaTitulo(2);
        QCOMPARE(grid().indexName(), QStringLiteral("idxAUPDSTR"));
        QCOMPARE(colunaGrid(0), (QStringList{"A", "B", "C"}));
        confere();
        // A reload: the editor opened and left with Esc loads the grid again.
        f->btnAlterar->click();
        QTest::keyClick(f->edApelido, Qt::Key_Escape);
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        confere();
    }

    // -- CLICOD ---------------------------------------------------------------------------------

    void clicod_data()
    {
        QTest::addColumn<QByteArray>("clicod"); // the line in Client.Conf
        QTest::addColumn<bool>("somenteLeitura");
        QTest::addColumn<bool>("escolhe");      // a customer in the search; otherwise Esc
        QTest::addColumn<QByteArray>("depois"); // the line afterwards
        QTest::addColumn<int>("codigo");        // the program's client code afterwards
        QTest::addColumn<QStringList>("caixas");
        // A nonzero code means no search is shown: an information box names the code, and the file
        // stays as it was.
        QTest::newRow("already configured")
            << QByteArray("Clicod=12") << false << true << QByteArray("Clicod=12") << 12
            << QStringList{"ATENÇÃO|Já foi configurado o código 12"};
        // Esc closes the search without a choice, so the file and the code stay 0.
        QTest::newRow("Esc in the search") << QByteArray("Clicod=0") << false << false
                                           << QByteArray("Clicod=0") << 0 << QStringList{};
        // A key written in lower case is still found, and the line is written back as "Clicod=15",
        // 15 being the customer the search finds.
        QTest::newRow("a customer chosen, key in lower case")
            << QByteArray("clicod=0") << false << true << QByteArray("Clicod=15") << 15
            << QStringList{};
        // The write fails on a file the owner cannot write, so a box appears and the file and code
        // stay 0.
        QTest::newRow("read-only file")
            << QByteArray("Clicod=0") << true << true << QByteArray("Clicod=0") << 0
            << QStringList{"Korvane Update|Não foi possível gravar o arquivo "};
    }
    void clicod()
    {
        QFETCH(QByteArray, clicod);
        QFETCH(bool, somenteLeitura);
        QFETCH(bool, escolhe);
        QVERIFY(preparaServidor());
        // "pad", typed in the search below, is the start of customer 15's name only.
        srv().addCustomer(15, QStringLiteral("Padaria Quinze"));
        srv().addCustomer(12, QStringLiteral("Mercado Doze"));
        // A CR LF file with a comment and the other keys around the client code.
        const auto conteudo = [&](const QByteArray &linha) {
            return "# Korvane Update\r\n" + linha +
                   "\r\nHostName=127.0.0.1\r\nport=" + QByteArray::number(srv().port()) + "\r\n";
        };
        const QString arquivo = m_dir->filePath(QStringLiteral("Client.Conf"));
        {
            // The inner scope closes the file before the application starts and reads it.
            QFile f(arquivo);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(conteudo(clicod));
        }
        QVERIFY(abre());
        // The file is made read-only only after abre, so the application can still read it at
        // start and only the rewrite fails.
        if (somenteLeitura)
            QFile::setPermissions(arquivo, QFileDevice::ReadOwner | QFileDevice::ReadGroup);

        // Waits up to 5000 ms for the modal search and acts on it. The first Return runs the
        // search on "pad"; the second Return picks the found customer, while Esc closes the search
        // without a choice.
        const auto busca = support::whenModal(
            QStringLiteral("fBuscaRapidaForm"),
            [escolhe](QWidget *w) {
                auto *texto = w->findChild<QLineEdit *>(QStringLiteral("edCampoLista"));
                QTest::keyClicks(texto, QStringLiteral("pad"));
                QTest::keyClick(texto, Qt::Key_Return);
                QTest::keyClick(texto, escolhe ? Qt::Key_Return : Qt::Key_Escape);
            },
            5'000);
        f->btnClicod->click();
        // The search appears only when the file's key ends in "=0".
        QCOMPARE(bool(*busca), clicod.endsWith("=0")); // asked only while none is chosen
        QVERIFY(f->btnClicod->isEnabled());

        QStringList vistas;
        for (const ui::MessageBoxRequest &b : scripted().boxes)
            vistas << b.title + QLatin1Char('|') + b.text;
        QFETCH(QStringList, caixas);
        QCOMPARE(vistas.size(), caixas.size());
        for (int i = 0; i < caixas.size(); ++i)
            QVERIFY2(vistas[i].startsWith(caixas[i]), qPrintable(vistas[i]));
        // The "already configured" box is informational rather than an error.
        if (!caixas.isEmpty() && caixas[0].startsWith(QLatin1String("ATENÇÃO")))
            QCOMPARE(scripted().boxes[0].icon, ui::Icon::Information);
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QFETCH(QByteArray, depois);
        // Compares the file byte for byte with the same template around the expected key line.
        QCOMPARE(f.readAll(), conteudo(depois));
        QTEST(m_app->conexao()->clientCode(), "codigo");
        // Gives write back to the owner so the temporary directory can be removed.
        QFile::setPermissions(arquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // -- Por Data ---------------------------------------------------------------------------------

    void porData_data()
    {
        QTest::addColumn<QString>("data"); // typed in the dialog
        QTest::addColumn<bool>("ok");      // OK, or Cancelar
        QTest::addColumn<int>("linha");    // UPDLINHA afterwards
        QTest::addColumn<QString>("erro");
        // Today and tomorrow are computed at run time, so those rows stay valid on any day.
        const QString hoje = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        const QString amanha =
            QDate::currentDate().addDays(1).toString(QStringLiteral("dd/MM/yyyy"));
        QTest::newRow("between two lines") << "15/01/2024" << true << 1 << "";
        QTest::newRow("on a line's day") << "20/01/2024" << true << 1 << "";
        QTest::newRow("before every line") << "01/01/2024" << true << 0 << "";
        QTest::newRow("the server's own date") << hoje << true << 3 << "";
        QTest::newRow("after the server's date")
            << amanha << true << 2 << "a data deve ser menor ou igual a hoje!";
        QTest::newRow("empty date") << "" << true << 2 << "Informe a data.";
        QTest::newRow("Cancelar") << "15/01/2024" << false << 2 << "";
    }
    void porData()
    {
        QFETCH(QString, data);
        QFETCH(bool, ok);
        QVERIFY(preparaServidor());
        // Three script lines for the system; the loop below dates them ten days apart, in line
        // order.
        srv().appendScript(kContabil, {QStringLiteral("CREATE TABLE A (N INTEGER)"),
                                       QStringLiteral("INSERT INTO A VALUES (1)"),
                                       QStringLiteral("INSERT INTO A VALUES (2)")});
        // Lines 1, 2 and 3 dated 10, 20 and 30 January 2024.
        for (int seq = 1; seq <= 3; ++seq)
            executaNoServidor(
                QStringLiteral("UPDATE CMDSCRIPT SET CMDDATA = ? WHERE IDSIS = ? AND CMDSEQ = ?"),
                {QDate(2024, 1, seq * 10), kContabil, seq});
        const int idupd = registra(kContabil, QStringLiteral("Matriz"));
        executaNoServidor(QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = 2 WHERE IDUPD = ?"),
                          {idupd});
        QVERIFY(abre());
        f->btnAlterar->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);

        // Set from inside the dialog, to check that the button is disabled while its dialog is
        // open.
        bool desabilitado = false;
        const auto dialogo = support::whenModal(QStringLiteral("FrmData"), [&](QWidget *d) {
            desabilitado = !f->btnPorData->isEnabled();
            QCOMPARE(d->windowTitle(), QStringLiteral("Linha pela data"));
            auto *campo = d->findChild<TSmartEdit *>(QStringLiteral("edtData"));
            QVERIFY(campo);
            QTest::keyClicks(campo->edit(), data);
            QTest::keyClick(campo->edit(), ok ? Qt::Key_Return : Qt::Key_Escape);
        });
        f->btnPorData->click();
        QVERIFY(*dialogo);
        QVERIFY(desabilitado);
        QVERIFY(f->btnPorData->isEnabled());
        QFETCH(QString, erro);
        // Either exactly the expected error text, or no box at all.
        QCOMPARE(scripted().texts(), erro.isEmpty() ? QStringList() : QStringList{erro});
        QFETCH(int, linha);
        QCOMPARE(upd().fieldByName(QStringLiteral("UPDLINHA")).toInt(), linha);
        QCOMPARE(f->edUltimaLinha->text(), QString::number(linha));
        // Saved only by Confirmar.
        QCOMPARE(registro(idupd).value(1).toInt(), 2);
        f->btnConfirmar->click();
        QCOMPARE(registro(idupd).value(1).toInt(), linha);
    }

    void porDataWithoutASystemAsksForSystemZero()
    {
        QVERIFY(preparaServidor());
        QVERIFY(abre());
        f->btnIncluir->click();
        // Menos moves the new registration to -1, so the dialog's result of 0 is a visible change.
        f->btnMenos->click();
        QCOMPARE(upd().fieldByName(QStringLiteral("UPDLINHA")).toInt(), -1);
        const auto dialogo = support::whenModal(QStringLiteral("FrmData"), [](QWidget *d) {
            auto *campo = d->findChild<TSmartEdit *>(QStringLiteral("edtData"));
            QTest::keyClicks(campo->edit(), QStringLiteral("15012024"));
            QTest::keyClick(campo->edit(), Qt::Key_Return);
        });
        f->btnPorData->click();
        QVERIFY(*dialogo);
        QVERIFY(scripted().boxes.isEmpty());
        // With no system chosen, the lookup is run for system 0, which has no lines and so gives
        // 0.
        QCOMPARE(cmd().cdsLinhaPorData.paramValue(QStringLiteral("IDSIS")).toInt(), 0);
        QCOMPARE(upd().fieldByName(QStringLiteral("UPDLINHA")).toInt(), 0);
    }

    // -- keys -------------------------------------------------------------------------------------

    void keysRunTheirPagesCommands_data()
    {
        QTest::addColumn<int>("pagina");
        QTest::addColumn<int>("tecla");
        QTest::addColumn<int>("paginaDepois");
        QTest::addColumn<ds::State>("estado"); // of the registration dataset afterwards
        QTest::addColumn<bool>("abriuSite");
        QTest::addColumn<bool>("janelaAberta");
        // On the main page F2 inserts, F3 edits, F5 opens the site and Esc closes the window. In
        // the editor, F2 to F5 leave the edit as it is, and only Esc returns to the main page.
        QTest::newRow("F2 main page")
            << 0 << int(Qt::Key_F2) << 1 << ds::State::Insert << false << true;
        QTest::newRow("F3 main page")
            << 0 << int(Qt::Key_F3) << 1 << ds::State::Edit << false << true;
        QTest::newRow("F5 main page")
            << 0 << int(Qt::Key_F5) << 0 << ds::State::Inactive << true << true;
        QTest::newRow("Esc main page")
            << 0 << int(Qt::Key_Escape) << 0 << ds::State::Inactive << false << false;
        QTest::newRow("F2 editor") << 1 << int(Qt::Key_F2) << 1 << ds::State::Edit << false << true;
        QTest::newRow("F3 editor") << 1 << int(Qt::Key_F3) << 1 << ds::State::Edit << false << true;
        QTest::newRow("F4 editor") << 1 << int(Qt::Key_F4) << 1 << ds::State::Edit << false << true;
        QTest::newRow("F5 editor") << 1 << int(Qt::Key_F5) << 1 << ds::State::Edit << false << true;
        QTest::newRow("Esc editor")
            << 1 << int(Qt::Key_Escape) << 0 << ds::State::Inactive << false << true;
    }
    void keysRunTheirPagesCommands()
    {
        QFETCH(int, pagina);
        QFETCH(int, tecla);
        QFETCH(int, paginaDepois);
        QFETCH(ds::State, estado);
        QFETCH(bool, abriuSite);
        QFETCH(bool, janelaAberta);
        QVERIFY(preparaServidor());
        // Both registrations point at a real embedded database, and system Vendas has a script
        // line, so F4 would find work to do if it ran; the CLIENTLOG count of 0 below shows that
        // it did not.
        const QString alvo = support::createEmbeddedDatabase(QStringLiteral("teclas"));
        registra(kContabil, QStringLiteral("Matriz"), alvo);
        const int segundo = registra(kVendas, QStringLiteral("Filial"), alvo);
        srv().appendScript(kVendas, {QStringLiteral("CREATE TABLE T (ID INTEGER)")});
        QVERIFY(abre());
        // Row 1 is Filial, the second registration, so Edit must land on it.
        clicaLinha(1);
        QWidget *alvoDaTecla = f->dbGridQuilCorp;
        if (pagina == 1) {
            f->btnAlterar->click();
            QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
            alvoDaTecla = f->edApelido;
            // A typed change to the alias, which Esc in the editor must discard.
            digita(f->edApelido, QStringLiteral("Filial 2"));
        }

        QTest::keyClick(alvoDaTecla, Qt::Key(tecla));

        QCOMPARE(f->tsPai->currentIndex(), paginaDepois);
        QCOMPARE(upd().state(), estado);
        QCOMPARE(scripted().openedUrls,
                 abriuSite ? QList<QUrl>{QUrl(TFormPrincipal::kSite)} : QList<QUrl>{});
        QCOMPARE(f->isVisible(), janelaAberta);
        QCOMPARE(conta(QStringLiteral("CLIENTLOG")), 0); // F4 ran no update anywhere here
        QVERIFY2(scripted().boxes.isEmpty(), qPrintable(scripted().texts().join(" / ")));
        if (estado == ds::State::Edit) // the registration of the grid's current row
            QCOMPARE(upd().fieldByName(QStringLiteral("IDUPD")).toInt(), segundo);
        if (estado == ds::State::Insert) {
            // A new registration gets an id above the existing ones, the configured client, and a
            // last line of 0 that cannot be typed over.
            QVERIFY(upd().fieldByName(QStringLiteral("IDUPD")).toInt() > segundo);
            QCOMPARE(upd().fieldByName(QStringLiteral("CLICOD")).toInt(), kClicod);
            QCOMPARE(f->edUltimaLinha->text(), QStringLiteral("0"));
            QVERIFY(f->edUltimaLinha->isReadOnly());
        }
        if (pagina == 1 && paginaDepois == 0) // Esc dropped the edit
            QCOMPARE(registro(segundo).value(2).toString(), QStringLiteral("Filial"));
    }

    // -- Incluir, Alterar
    // --------------------------------------------------------------------------

    void incluirThenConfirmarSavesTheRegistration()
    {
        QVERIFY(preparaServidor());
        registra(kContabil, QStringLiteral("Matriz"));
        QVERIFY(abre());
        f->btnIncluir->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
        QVERIFY(f->btnIncluir->isEnabled());
        const int idupd = upd().fieldByName(QStringLiteral("IDUPD")).toInt();
        // The new IDUPD is assigned at the insert, before anything is saved, and is above the
        // existing registration's id.
        QVERIFY(idupd > 1);
        // The combo lists the systems sorted by name, so Almoxarifado comes first although it was
        // added third.
        QCOMPARE(f->cbSistema->count(), 3); // the systems, by name
        QCOMPARE(f->cbSistema->itemText(0), QStringLiteral("Almoxarifado"));
        QVERIFY(escolheSistema(QStringLiteral("Vendas")));
        digita(f->edApelido, QStringLiteral("Filial"));
        digita(f->edStrConexao, QStringLiteral("servidor:/dados/filial.fdb"));
        digita(f->edCaminho, QStringLiteral("C:\\Quilwin"));
        f->btnConfirmar->click();

        QVERIFY2(scripted().boxes.isEmpty(), qPrintable(scripted().texts().join(" / ")));
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        // After a save the registration dataset is closed, and the grid is loaded again.
        QVERIFY(!upd().isActive());
        QCOMPARE(registro(idupd), (QVariantList{kVendas, 0, "Filial", "servidor:/dados/filial.fdb",
                                                "C:\\Quilwin", kClicod}));
        QCOMPARE(colunaGrid(0), (QStringList{"Matriz", "Filial"}));
        // The reload puts the grid back on its first row.
        QCOMPARE(f->statusText(), QStringLiteral("(1 / 2) Registros"));
    }

    void alterarChangesTheCurrentRegistration()
    {
        QVERIFY(preparaServidor());
        registra(kContabil, QStringLiteral("Matriz"));
        const int filial = registra(kVendas, QStringLiteral("Filial"));
        QVERIFY(abre());
        clicaLinha(1);
        f->btnAlterar->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
        // The editor opens filled with the current row's registration.
        QCOMPARE(f->cbSistema->currentText(), QStringLiteral("Vendas"));
        QCOMPARE(f->edApelido->text(), QStringLiteral("Filial"));
        QCOMPARE(f->edUltimaLinha->text(), QStringLiteral("0"));
        digita(f->edApelido, QStringLiteral("Filial Centro"));
        QVERIFY(escolheSistema(QStringLiteral("Almoxarifado")));
        f->btnConfirmar->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        // System and alias changed; the last line stays 0.
        QCOMPARE(registro(filial).mid(0, 3), (QVariantList{kAlmox, 0, "Filial Centro"}));
        QCOMPARE(colunaGrid(0), (QStringList{"Matriz", "Filial Centro"}));
        QCOMPARE(colunaGrid(1), (QStringList{"Contábil", "Almoxarifado"}));
    }

    void alterarOnEmptyGridStartsANewRegistration()
    {
        QVERIFY(preparaServidor());
        QVERIFY(abre());
        QCOMPARE(f->gridModel->rowCount(), 0);
        // With no row to edit, Alterar starts a new registration just as Incluir would.
        f->btnAlterar->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
        QCOMPARE(upd().state(), ds::State::Insert);
        QVERIFY(upd().fieldByName(QStringLiteral("IDUPD")).toInt() > 0);
        QCOMPARE(upd().fieldByName(QStringLiteral("CLICOD")).toInt(), kClicod);
        QVERIFY(scripted().boxes.isEmpty());
    }

    // -- Excluir
    // -----------------------------------------------------------------------------------

    void excluir_data()
    {
        QTest::addColumn<bool>("permite");        // ADM's profile holds function 18
        QTest::addColumn<bool>("vazia");          // the client has no registration
        QTest::addColumn<ui::Button>("resposta"); // to the question; NoButton: never asked
        QTest::addColumn<bool>("recusa");         // another table refers to the registration
        QTest::addColumn<QStringList>("caixas");  // "title: beginning of the text"
        QTest::addColumn<bool>("excluido");
        QTest::addColumn<bool>("recarregou");
        const QString pergunta = QStringLiteral("ATENCÃO: Deseja EXCLUIR o registro?");
        // Yes deletes and reloads: 2 rows, minus the deleted one, plus "Nova" added after opening,
        // gives 2 again. No changes nothing. Without function 18, the access-denied box replaces
        // the question. On an empty grid, Yes runs into the dataset's empty-set error with no
        // reload. When the server refuses, the foreign-key error shows, and the reload picks up
        // "Nova", giving 3.
        QTest::newRow("allowed, Yes")
            << true << false << ui::Yes << false << QStringList{pergunta} << true << true;
        QTest::newRow("allowed, No")
            << true << false << ui::No << false << QStringList{pergunta} << false << false;
        QTest::newRow("without function 18")
            << false << false << ui::NoButton << false
            << QStringList{"ATENÇÃO: Acesso negado!||Funçao não permitida para este usuário.|"
                           "Código da função: 18"}
            << false << false;
        QTest::newRow("empty grid, Yes")
            << true << true << ui::Yes << false
            << QStringList{pergunta,
                           "Korvane Update: cdsUPDClient: Operação não permitida em um conjunto de "
                           "dados vazio."}
            << false << false;
        QTest::newRow("server refuses")
            << true << false << ui::Yes << true
            << QStringList{pergunta, "Korvane Update: violation of FOREIGN KEY constraint"} << false
            << true;
    }
    void excluir()
    {
        QFETCH(bool, permite);
        QFETCH(bool, vazia);
        QFETCH(ui::Button, resposta);
        QFETCH(bool, recusa);
        QFETCH(QStringList, caixas);
        QFETCH(bool, excluido);
        QFETCH(bool, recarregou);
        QVERIFY(preparaServidor(permite));
        // With an empty grid no registration is made and primeiro is not checked afterwards.
        const int primeiro = vazia ? 0 : registra(kContabil, QStringLiteral("Matriz"));
        if (!vazia)
            registra(kVendas, QStringLiteral("Filial"));
        // A table referring to the first registration makes the server refuse its deletion.
        if (recusa) {
            executaNoServidor(QStringLiteral("CREATE TABLE USO_REGISTRO (IDUPD INTEGER "
                                             "REFERENCES UPDCLIENT (IDUPD))"));
            executaNoServidor(QStringLiteral("INSERT INTO USO_REGISTRO VALUES (?)"), {primeiro});
        }
        QVERIFY(abre());
        const int linhas = f->gridModel->rowCount();
        // Shows up in the grid only if the command loads it again.
        registra(kAlmox, QStringLiteral("Nova"));
        // An answer is queued only for rows where the question is expected to be asked.
        if (resposta != ui::NoButton)
            scripted().answer(resposta);

        f->btnExcluir->click();

        QStringList vistas;
        for (const auto &b : scripted().boxes)
            vistas << b.title + QStringLiteral(": ") + lf(b.text);
        QCOMPARE(vistas.size(), caixas.size());
        for (int i = 0; i < caixas.size(); ++i)
            QVERIFY2(vistas[i].startsWith(caixas[i]), qPrintable(vistas[i]));
        if (resposta != ui::NoButton) {
            // The question offers Yes and No, defaults to No and shows the question icon.
            QCOMPARE(scripted().boxes[0].buttons, ui::Buttons(ui::Yes | ui::No));
            QCOMPARE(scripted().boxes[0].defaultButton, ui::No);
            QCOMPARE(scripted().boxes[0].icon, ui::Icon::Question);
        }
        if (!vazia)
            QCOMPARE(registro(primeiro).isEmpty(), excluido);
        // Row count is unchanged without a reload; with one, it drops by the deleted row and gains
        // "Nova".
        QCOMPARE(f->gridModel->rowCount(), recarregou ? linhas + (excluido ? 0 : 1) : linhas);
        QVERIFY(f->btnExcluir->isEnabled());
        // The command ends with the button enabled again and no command marked as running.
        QVERIFY(!f->executando());
    }

    // -- Atualizar
    // ---------------------------------------------------------------------------------

    void atualizar_data()
    {
        QTest::addColumn<QStringList>("linhas");
        QTest::addColumn<int>("ultimaLinha"); // the registration's line afterwards
        QTest::addColumn<QString>("caixa");   // "title: beginning of the text"
        QTest::addColumn<int>("linhasNaTabela");
        QTest::newRow("success")
            << QStringList{"CREATE TABLE PRODUTO (ID INTEGER)",
                           "INSERT INTO PRODUTO VALUES (1);\r\nINSERT INTO PRODUTO VALUES (2);",
                           "INSERT INTO PRODUTO VALUES (3);"}
            << 3 << "PARABÉNS: Atualização concluida com sucesso!" << 3;
        QTest::newRow("third line fails")
            << QStringList{"CREATE TABLE PRODUTO (ID INTEGER)", "INSERT INTO PRODUTO VALUES (1);",
                           "INSERT INTO NAO_EXISTE VALUES (2);", "INSERT INTO PRODUTO VALUES (3);"}
            << 2 << "ERRO: ERRO NO PROCESSO DE ATUALIZAÇÃO!||" << 1;
    }
    void atualizar()
    {
        QFETCH(QStringList, linhas);
        QFETCH(int, ultimaLinha);
        QFETCH(QString, caixa);
        QFETCH(int, linhasNaTabela);
        QVERIFY(preparaServidor());
        // Only Filial points at a real database; the other two registrations point at a path that
        // does not exist.
        const QString alvo = support::createEmbeddedDatabase(QStringLiteral("alvo"));
        registra(kContabil, QStringLiteral("Matriz"));
        const int idupd = registra(kVendas, QStringLiteral("Filial"), alvo);
        registra(kAlmox, QStringLiteral("Deposito"));
        srv().appendScript(kVendas, linhas);
        QVERIFY(abre());
        // Row 1 is Filial, so F4 updates that registration.
        clicaLinha(1);

        // F4 on the grid runs Atualizar on the current registration.
        QTest::keyClick(f->dbGridQuilCorp, Qt::Key_F4);

        QCOMPARE(scripted().boxes.size(), 1);
        const QString vista =
            scripted().boxes[0].title + QStringLiteral(": ") + lf(scripted().boxes[0].text);
        QVERIFY2(vista.startsWith(caixa), qPrintable(vista));
        // Reloaded, and back on the same registration showing its new last line.
        QCOMPARE(idupdAtual(), idupd);
        QCOMPARE(f->dbGridQuilCorp->currentIndex().row(), 1);
        QCOMPARE(f->gridModel->index(1, 5).data().toString(), QString::number(ultimaLinha));
        QCOMPARE(f->statusText(), QStringLiteral("(2 / 3) Registros"));
        QCOMPARE(registro(idupd).value(1).toInt(), ultimaLinha);
        QVERIFY(f->btnAtualizar->isEnabled());

        // Attaches to the target database directly and counts PRODUTO's rows, to check what
        // actually reached it.
        fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(alvo));
        fb::Transaction tr = db.startTransaction();
        QCOMPARE(fb::selectAll(db, tr, QStringLiteral("SELECT COUNT(*) FROM PRODUTO"))
                     .value(0)
                     .value(0)
                     .toInt(),
                 linhasNaTabela);
    }

    void atualizarRefusesASecondCommandWhileItRuns()
    {
        QVERIFY(preparaServidor());
        const QString alvo = support::createEmbeddedDatabase(QStringLiteral("reentrada"));
        const int idupd = registra(kVendas, QStringLiteral("Filial"), alvo);
        srv().appendScript(kVendas, {QStringLiteral("CREATE TABLE T (ID INTEGER)"),
                                     QStringLiteral("INSERT INTO T VALUES (1)")});
        QVERIFY(abre());
        // Delivered while the run lets window messages flow: the keys of two commands, a
        // click on another command's button and a look at the Atualizar button.
        bool botaoHabilitado = true;
        bool viuExecucao = false;
        // Posted events and queued calls are handled only when the event loop runs. They are all
        // queued before the click, so they arrive while the update is running and letting window
        // messages flow.
        QCoreApplication::postEvent(f->dbGridQuilCorp,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier));
        QCoreApplication::postEvent(f->dbGridQuilCorp,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier));
        QCoreApplication::postEvent(
            f->dbGridQuilCorp, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        QMetaObject::invokeMethod(f->btnIncluir, "click", Qt::QueuedConnection);
        // Records, during the run, whether the Atualizar button is enabled and whether the window
        // reports a command as running.
        QMetaObject::invokeMethod(
            f,
            [&] {
                botaoHabilitado = f->btnAtualizar->isEnabled();
                viuExecucao = f->executando();
            },
            Qt::QueuedConnection);

        // click runs the update synchronously, handling the queued events along the way.
        f->btnAtualizar->click();

        QVERIFY(viuExecucao);
        QVERIFY(!botaoHabilitado);
        // Only the success box: the F2, Esc and Incluir delivered mid-run did nothing, which the
        // page and visibility checks below confirm.
        QCOMPARE(scripted().texts(), QStringList{"Atualização concluida com sucesso!"});
        // One CLIENTLOG row shows one run, with both script lines applied.
        QCOMPARE(conta(QStringLiteral("CLIENTLOG")), 1);
        QCOMPARE(registro(idupd).value(1).toInt(), 2);
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        QVERIFY(!upd().isActive() || upd().state() == ds::State::Browse);
        QVERIFY(f->isVisible());
        QVERIFY(f->btnAtualizar->isEnabled());
        // Afterwards the keys work again.
        QTest::keyClick(f->dbGridQuilCorp, Qt::Key_F2);
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
    }

    void siteOpensTheVendorsPage()
    {
        QVERIFY(preparaServidor());
        QVERIFY(abre());
        f->btnSite->click();
        // The URL is recorded by the seam rather than opened.
        QCOMPARE(scripted().openedUrls, QList<QUrl>{QUrl(TFormPrincipal::kSite)});
        QVERIFY(QUrl(TFormPrincipal::kSite).isValid());
        QVERIFY(scripted().boxes.isEmpty());
    }

    // -- the registration editor ---------------------------------------------------------------

    void confirmarWithEmptyAliasStaysOnTheEditor()
    {
        QVERIFY(preparaServidor());
        QVERIFY(abre());
        f->btnIncluir->click();
        QVERIFY(escolheSistema(QStringLiteral("Contábil")));
        digita(f->edStrConexao, QStringLiteral("/dados/a.fdb"));
        digita(f->edCaminho, QStringLiteral("/opt/a"));
        f->btnConfirmar->click();
        // The missing alias is reported as a save error with the error icon.
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(scripted().boxes[0].text,
                 QStringLiteral("ERRO AO SALVAR: O campo UPDAPELIDO é obrigatório"));
        QCOMPARE(scripted().boxes[0].title, QStringLiteral("ATENÇÃO"));
        QCOMPARE(scripted().boxes[0].icon, ui::Icon::Error);
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
        QCOMPARE(upd().state(), ds::State::Insert);
        QVERIFY(f->btnConfirmar->isEnabled());
        // Nothing reaches the server, and the insert stays open for another try.
        QCOMPARE(conta(QStringLiteral("UPDCLIENT")), 0);
        // Filling it in lets the same registration be saved.
        digita(f->edApelido, QStringLiteral("Agora sim"));
        f->btnConfirmar->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        QCOMPARE(colunaGrid(0), QStringList{"Agora sim"});
    }

    void confirmarOfARefusedChangeKeepsTheServersValues()
    {
        QVERIFY(preparaServidor());
        const int idupd = registra(kContabil, QStringLiteral("Matriz"));
        QVERIFY(abre());
        f->btnAlterar->click();
        digita(f->edApelido, QStringLiteral("Minha mudanca"));
        // Somebody else changes the registration meanwhile.
        executaNoServidor(
            QStringLiteral("UPDATE UPDCLIENT SET UPDAPELIDO = 'Deles' WHERE IDUPD = ?"), {idupd});
        f->btnConfirmar->click();
        QCOMPARE(scripted().boxes.size(), 1);
        // The save is refused. The window returns to the main page, and the reloaded grid shows
        // the server's value rather than the one typed.
        QCOMPARE(scripted().boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(scripted().boxes[0].text,
                 QStringLiteral("Registro alterado ou excluído por outro usuário."));
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        QCOMPARE(colunaGrid(0), QStringList{"Deles"});
    }

    void maisRecordsTheSkipAndSavesTheRegistration_data()
    {
        QTest::addColumn<std::optional<QString>>("justificativa"); // nullopt: Cancel
        QTest::newRow("with a reason")
            << std::optional<QString>(QStringLiteral("Tabela já existe"));
        // An empty reason still records the skip, with an empty text.
        QTest::newRow("empty reason") << std::optional<QString>(QString());
        // Cancelling the prompt records nothing.
        QTest::newRow("cancelled") << std::optional<QString>();
    }
    void maisRecordsTheSkipAndSavesTheRegistration()
    {
        QFETCH(std::optional<QString>, justificativa);
        QVERIFY(preparaServidor());
        QVERIFY(abre());
        f->btnIncluir->click();
        const int idupd = upd().fieldByName(QStringLiteral("IDUPD")).toInt();
        QVERIFY(escolheSistema(QStringLiteral("Vendas")));
        digita(f->edApelido, QStringLiteral("Nova"));
        digita(f->edStrConexao, QStringLiteral("/dados/nova.fdb"));
        digita(f->edCaminho, QStringLiteral("/opt/nova"));
        // The prompt's answer is queued before the click that asks for it.
        scripted().answerPrompt(justificativa);

        f->btnMais->click();

        // Prompts are recorded as "title|text".
        QCOMPARE(scripted().prompts,
                 QStringList{"Justificativa|Porque pular a linha 1 do script?"});
        QVERIFY2(scripted().boxes.isEmpty(), qPrintable(scripted().texts().join(" / ")));
        const auto pulos = consulta(
            QStringLiteral("SELECT CLICOD, CMDSEQ, IDSIS, USUCOD, PULJUSTIFICATIVA FROM CMDPULO"));
        if (!justificativa) {
            QVERIFY(pulos.isEmpty());
            QCOMPARE(f->edUltimaLinha->text(), QStringLiteral("0"));
            QCOMPARE(upd().state(), ds::State::Insert);
            QVERIFY(registro(idupd).isEmpty());
            return;
        }
        QCOMPARE(pulos, (QVector<QVariantList>{{kClicod, 1, kVendas, 1, *justificativa}}));
        QCOMPARE(f->edUltimaLinha->text(), QStringLiteral("1"));
        // The saved registration stays open in Edit, so later typing can still be cancelled.
        QCOMPARE(upd().state(), ds::State::Edit);
        QCOMPARE(registro(idupd).mid(0, 3), (QVariantList{kVendas, 1, "Nova"}));
        // Cancelar drops only what came after the save: the registration stays.
        digita(f->edApelido, QStringLiteral("Descartado"));
        f->btnCancelar->click();
        QCOMPARE(f->tsPai->currentWidget(), f->tsTelaPrincipal);
        QCOMPARE(registro(idupd).mid(0, 3), (QVariantList{kVendas, 1, "Nova"}));
        QCOMPARE(colunaGrid(0), QStringList{"Nova"});
        QCOMPARE(colunaGrid(5), QStringList{"1"});
    }

    void menosGoesBelowZeroAndConfirmarSavesIt()
    {
        QVERIFY(preparaServidor());
        const int idupd = registra(kContabil, QStringLiteral("Matriz"));
        QVERIFY(abre());
        f->btnAlterar->click();
        f->btnMenos->click();
        // Menos changes only the editor and the dataset; the server keeps 0 until Confirmar.
        QCOMPARE(f->edUltimaLinha->text(), QStringLiteral("-1"));
        QCOMPARE(registro(idupd).value(1).toInt(), 0); // nothing saved yet
        f->btnMenos->click();
        f->btnConfirmar->click();
        QVERIFY(scripted().boxes.isEmpty());
        // Two presses give -2; Menos goes below zero, and Confirmar saves it.
        QCOMPARE(registro(idupd).value(1).toInt(), -2);
        QCOMPARE(colunaGrid(5), QStringList{"-2"});
        // Unlike Mais, Menos records no skip.
        QCOMPARE(conta(QStringLiteral("CMDPULO")), 0);
    }

    void testeConexaoTestsTheTextAsTyped_data()
    {
        QTest::addColumn<bool>("existe");
        QTest::newRow("good") << true;
        QTest::newRow("bad") << false;
    }
    void testeConexaoTestsTheTextAsTyped()
    {
        QFETCH(bool, existe);
        QVERIFY(preparaServidor());
        const QString bom = support::createEmbeddedDatabase(QStringLiteral("teste"));
        // A path under the temporary folder whose directory is never created.
        const QString ruim = QDir::tempPath() + QStringLiteral("/kv-nao-existe/banco.fdb");
        // What is stored is the opposite of what gets typed.
        const int idupd = registra(kContabil, QStringLiteral("Matriz"), existe ? ruim : bom);
        QVERIFY(abre());
        f->btnAlterar->click();
        digita(f->edStrConexao, existe ? bom : ruim);

        // The test uses the text in the edit, not the stored connection string.
        f->btnTesteConexao->click();

        QCOMPARE(scripted().boxes.size(), 1);
        const ui::MessageBoxRequest &b = scripted().boxes[0];
        if (existe) {
            QCOMPARE(b.text, QStringLiteral("Conexao efetuada com sucesso!"));
            QCOMPARE(b.title, QStringLiteral("Korvane Update"));
            QCOMPARE(b.icon, ui::Icon::None);
        } else {
            // The error text begins with a heading and two carriage returns, then names the
            // failing path.
            QVERIFY2(b.text.startsWith(QStringLiteral("ERRO AO TESTAR A STRING DE CONEXÃO!\r\r")),
                     qPrintable(b.text));
            QVERIFY2(b.text.contains(ruim), qPrintable(b.text));
            QCOMPARE(b.title, QStringLiteral("ERRO"));
            QCOMPARE(b.icon, ui::Icon::Error);
        }
        // The test connection is closed again once the test is done.
        QVERIFY(!m_app->conexao()->sqlConTeste.connected());
        QVERIFY(f->btnTesteConexao->isEnabled());
        QCOMPARE(f->tsPai->currentWidget(), f->tsCadastro);
        // The stored connection string is unchanged, since the test saves nothing.
        QCOMPARE(registro(idupd).value(3).toString(), existe ? ruim : bom); // nothing saved
    }
};

// QTEST_MAIN creates the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstPrincipal)
#include "tst_principal.moc"
