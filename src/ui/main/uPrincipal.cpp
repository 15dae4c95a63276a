/*
 * Builds and runs the main window of the update client. A stacked widget holds a main page, whose
 * read-only grid lists the update registrations of the configured client code from cdsGridUpdate,
 * and an editor page bound to cdsUPDClient. The constructor lays out both pages, routes key
 * presses through a key preview, and runs FormCreate, which asks for a login and checks the client
 * version with the server. Every button action runs inside executa, whose m_executando flag keeps
 * actions, column sorting, Sair and closing from overlapping. Page changes go through
 * mostraPagina, which reloads the data of the page it shows.
 */
#include "ui/main/uPrincipal.h"

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "platform/core/Version.h"
#include "platform/dataset/Bindings.h"
#include "platform/dataset/DataSetModel.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"
#include "ui/main/uDMQuilSetup.h"
#include "ui/main/uFrmData.h"
#include "update/WindowRunObserver.h"
#include "widgets/uSmartEdit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Field names shared by cdsGridUpdate and cdsUPDClient; kCLICOD is also the grid's parameter name.
const QString kIDUPD = QStringLiteral("IDUPD");
const QString kIDSIS = QStringLiteral("IDSIS");
const QString kUPDLINHA = QStringLiteral("UPDLINHA");
const QString kUPDSTR = QStringLiteral("UPDSTR");
const QString kCLICOD = QStringLiteral("CLICOD");

// The width is only a minimum and the height at least 30, so a layout may make the button larger.
QPushButton *botao(QWidget *parent, const QString &nome, const QString &texto, int largura)
{
    auto *b = new QPushButton(texto, parent);
    b->setObjectName(nome);
    b->setMinimumSize(largura, 30);
    return b;
}

QLabel *rotulo(QWidget *parent, const QString &texto)
{
    auto *l = new QLabel(texto, parent);
    return l;
}

QLineEdit *campo(QWidget *parent, const QString &nome)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(nome);
    return e;
}

} // namespace

TFormPrincipal::TFormPrincipal(TDMConexao &conexao, TDMUsuario &usuario, TDMCmdScript &cmdScript,
                               QWidget *parent)
    : QMainWindow(parent)
    , m_conexao(conexao)
    , m_usuario(usuario)
    , m_cmd(cmdScript)
{
    setObjectName(QStringLiteral("FormPrincipal"));
    // The title carries the version and release date from the kv constants, read as Latin-1.
    setWindowTitle(QStringLiteral("Korvane Update Vr %1 - %2")
                       .arg(QLatin1String(kv::kVersion), QLatin1String(kv::kReleaseDate)));
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setStyleHint(QFont::SansSerif);
    fonte.setPointSize(8);
    setFont(fonte);
    // A white window colour; setAutoFillBackground makes the window paint with it.
    QPalette paleta = palette();
    paleta.setColor(QPalette::Window, Qt::white);
    setPalette(paleta);
    setAutoFillBackground(true);

    tsPai = new QStackedWidget(this);
    tsPai->setObjectName(QStringLiteral("tsPai"));
    setCentralWidget(tsPai);
    tsTelaPrincipal = new QWidget(tsPai);
    tsTelaPrincipal->setObjectName(QStringLiteral("tsTelaPrincipal"));
    tsTelaPrincipal->setWindowTitle(QStringLiteral("Tela Principal"));
    tsCadastro = new QWidget(tsPai);
    tsCadastro->setObjectName(QStringLiteral("tsCadastro"));
    tsCadastro->setWindowTitle(QStringLiteral("Cadastro"));
    tsPai->addWidget(tsTelaPrincipal);
    tsPai->addWidget(tsCadastro);

    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // The single status panel, with stretch 1 so it fills the bar; setStatusText and statusText
    // read and write it for m_cmd.
    m_status = new QLabel(StatusBar1);
    m_status->setObjectName(QStringLiteral("StatusPanel0"));
    m_status->setIndent(6); // a small margin from the window's left edge
    StatusBar1->addWidget(m_status, 1);

    montaTelaPrincipal();
    montaCadastro();
    // The main page must be current at first show, because showEvent loads the grid only in that
    // case.
    tsPai->setCurrentWidget(tsTelaPrincipal);

    // Client area 905 x 632, centred on the desktop.
    resize(905, 632);
    // Centring comes after the resize so that rect() already has the final size.
    if (const QScreen *tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());

    // Each key press reaches FormKeyDown through this preview; tratada stays false unless
    // FormKeyDown returns, so a key whose handling throws counts as not handled.
    new ui::KeyPreview(this, [this](QWidget *, QKeyEvent *e) {
        bool tratada = false;
        ui::guard([&] { tratada = FormKeyDown(e); });
        return tratada;
    });

    // The window is registered as m_cmd's status panel before FormCreate runs, and the destructor
    // removes it, so m_cmd is never left holding this window after it is gone.
    m_cmd.setStatusPanel(this);
    // FormCreate runs last, after both pages and the key handling exist.
    ui::guard([this] { FormCreate(); });
}

TFormPrincipal::~TFormPrincipal()
{
    m_cmd.setStatusPanel(nullptr);
}

void TFormPrincipal::montaTelaPrincipal()
{
    dbGridQuilCorp = new QTableView(tsTelaPrincipal);
    dbGridQuilCorp->setObjectName(QStringLiteral("dbGridQuilCorp"));
    // Columns of the grid, each a field, a title and a width.
    gridModel =
        new ds::DataSetModel(&m_cmd.cdsGridUpdate,
                             {{QStringLiteral("UPDAPELIDO"), QStringLiteral("APELIDO"), 212},
                              {QStringLiteral("SISNOME"), QStringLiteral("SISTEMA"), 154},
                              {kUPDSTR, QStringLiteral("STRING DE CONEXÃO"), 356},
                              {QStringLiteral("UPDDATA"), QStringLiteral("DATA"), 92},
                              {QStringLiteral("UPDHORA"), QStringLiteral("HORA"), 0},
                              {kUPDLINHA, QStringLiteral("ULTIMA LINHA"), 113}},
                             dbGridQuilCorp);
    ds::bindTableView(dbGridQuilCorp, gridModel);
    // Tab leaves the grid for the buttons (the grid is read-only: there is no cell to move to).
    dbGridQuilCorp->setTabKeyNavigation(false);
    dbGridQuilCorp->verticalHeader()->hide();
    dbGridQuilCorp->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Only the sorted column's title is bold, not the titles of the selected row's cells.
    dbGridQuilCorp->horizontalHeader()->setHighlightSections(false);
    // A click on a column title sorts by that column, but not while an action is running.
    gridModel->onTitleClick = [this](int coluna) {
        if (!m_executando)
            OrdenaDataSetGrid(coluna);
    };

    btnIncluir =
        botao(tsTelaPrincipal, QStringLiteral("btnIncluir"), QStringLiteral("Incluir (F2)"), 110);
    btnExcluir =
        botao(tsTelaPrincipal, QStringLiteral("btnExcluir"), QStringLiteral("Excluir"), 110);
    btnAlterar =
        botao(tsTelaPrincipal, QStringLiteral("btnAlterar"), QStringLiteral("Alterar (F3)"), 110);
    btnAtualizar = botao(tsTelaPrincipal, QStringLiteral("btnAtualizar"),
                         QStringLiteral("Atualizar (F4)"), 110);
    btnClicod = botao(tsTelaPrincipal, QStringLiteral("btnClicod"), QStringLiteral("CLICOD"), 110);
    btnSite = botao(tsTelaPrincipal, QStringLiteral("btnSite"), QStringLiteral("Site (F5)"), 110);
    btnSair = botao(tsTelaPrincipal, QStringLiteral("btnSair"), QStringLiteral("Sair (Esc)"), 110);

    auto *botoes = new QHBoxLayout;
    botoes->setSpacing(6);
    for (QPushButton *b :
         {btnIncluir, btnExcluir, btnAlterar, btnAtualizar, btnClicod, btnSite, btnSair})
        botoes->addWidget(b);
    // The stretch keeps the buttons packed at the left.
    botoes->addStretch(1);

    auto *pagina = new QVBoxLayout(tsTelaPrincipal);
    pagina->setContentsMargins(8, 8, 8, 8);
    pagina->setSpacing(8);
    pagina->addWidget(dbGridQuilCorp, 1);
    pagina->addLayout(botoes);

    QWidget::setTabOrder(dbGridQuilCorp, btnIncluir);
    QWidget::setTabOrder(btnIncluir, btnExcluir);
    QWidget::setTabOrder(btnExcluir, btnAlterar);
    QWidget::setTabOrder(btnAlterar, btnAtualizar);
    QWidget::setTabOrder(btnAtualizar, btnClicod);
    QWidget::setTabOrder(btnClicod, btnSite);
    QWidget::setTabOrder(btnSite, btnSair);

    // Each handler wraps its own work in executa, so the same handler also serves the function
    // keys.
    connect(btnIncluir, &QPushButton::clicked, this, [this] { btnIncluirClick(); });
    connect(btnExcluir, &QPushButton::clicked, this, [this] { btnExcluirClick(); });
    connect(btnAlterar, &QPushButton::clicked, this, [this] { btnAlterarClick(); });
    connect(btnAtualizar, &QPushButton::clicked, this, [this] { btnAtualizarClick(); });
    connect(btnClicod, &QPushButton::clicked, this, [this] { btnClicodClick(); });
    connect(btnSite, &QPushButton::clicked, this, [this] { btnSiteClick(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
}

void TFormPrincipal::montaCadastro()
{
    cbSistema = new QComboBox(tsCadastro);
    cbSistema->setObjectName(QStringLiteral("cbSistema"));
    cbSistema->setMinimumWidth(300);
    edApelido = campo(tsCadastro, QStringLiteral("edApelido"));
    edStrConexao = campo(tsCadastro, QStringLiteral("edStrConexao"));
    btnTesteConexao =
        botao(tsCadastro, QStringLiteral("btnTesteConexao"), QStringLiteral("Teste Conexão"), 110);
    edCaminho = campo(tsCadastro, QStringLiteral("edCaminho"));
    edUltimaLinha = campo(tsCadastro, QStringLiteral("edUltimaLinha"));
    edUltimaLinha->setMaximumWidth(100);
    btnMais = botao(tsCadastro, QStringLiteral("btnMais"), QStringLiteral("+"), 30);
    btnMenos = botao(tsCadastro, QStringLiteral("btnMenos"), QStringLiteral("-"), 30);
    btnMais->setFixedWidth(30);
    btnMenos->setFixedWidth(30);
    btnPorData = botao(tsCadastro, QStringLiteral("btnPorData"), QStringLiteral("Por Data"), 90);
    // The last line changes only through these three, which stay out of the tab order.
    for (QPushButton *b : {btnMais, btnMenos, btnPorData})
        b->setFocusPolicy(Qt::ClickFocus);
    btnCancelar = botao(tsCadastro, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"), 100);
    btnConfirmar =
        botao(tsCadastro, QStringLiteral("btnConfirmar"), QStringLiteral("Confirmar"), 100);

    // Every editor control is bound to cdsUPDClient. cbSistema stores IDSIS and shows SISNOME from
    // cdsComboCadSis, which tsCadastroShow reopens each time the editor is shown.
    ds::DataSet &upd = m_cmd.cdsUPDClient;
    ds::bindLookupComboBox(cbSistema, &upd, kIDSIS, &m_cmd.cdsComboCadSis, kIDSIS,
                           QStringLiteral("SISNOME"));
    ds::bindLineEdit(edApelido, &upd, QStringLiteral("UPDAPELIDO"));
    ds::bindLineEdit(edStrConexao, &upd, kUPDSTR);
    ds::bindLineEdit(edCaminho, &upd, QStringLiteral("UPDPATH"));
    ds::bindLineEdit(edUltimaLinha, &upd, kUPDLINHA, true);

    // Each control under its label, top to bottom; Cancelar and Confirmar at the bottom right.
    auto *pagina = new QVBoxLayout(tsCadastro);
    pagina->setContentsMargins(16, 16, 16, 8);
    pagina->setSpacing(4);
    // Adds a label, then a row of controls. With estica the first control gets stretch 1 and takes
    // the spare width, as edStrConexao does beside its fixed button. Without it, a trailing
    // stretch keeps every control at its natural width on the left.
    auto linha = [&](const QString &texto, const QList<QWidget *> &controles, bool estica) {
        pagina->addWidget(rotulo(tsCadastro, texto));
        auto *h = new QHBoxLayout;
        h->setSpacing(6);
        for (int i = 0; i < controles.size(); ++i)
            h->addWidget(controles[i], estica && i == 0 ? 1 : 0);
        if (!estica)
            h->addStretch(1);
        pagina->addLayout(h);
        pagina->addSpacing(8);
    };
    // The note sits inside the Ultima Linha row, after the Por Data button.
    auto *nota =
        rotulo(tsCadastro, QStringLiteral("O sistema irá pegar a última linha desta data"));
    nota->setObjectName(QStringLiteral("lbPorData"));
    linha(QStringLiteral("Sistema"), {cbSistema}, false);
    linha(QStringLiteral("Apelido"), {edApelido}, true);
    linha(QStringLiteral("String de Conexão"), {edStrConexao, btnTesteConexao}, true);
    linha(QStringLiteral("Caminho do Sistema (Ex.: C:\\Quilwin)"), {edCaminho}, true);
    linha(QStringLiteral("Ultima Linha"), {edUltimaLinha, btnMais, btnMenos, btnPorData, nota},
          false);
    // The stretch pushes Cancelar and Confirmar to the bottom of the page.
    pagina->addStretch(1);
    auto *rodape = new QHBoxLayout;
    rodape->addStretch(1);
    rodape->addWidget(btnCancelar);
    rodape->addWidget(btnConfirmar);
    pagina->addLayout(rodape);

    // Tab reaches Confirmar before Cancelar, although Cancelar is shown to its left.
    QWidget::setTabOrder(cbSistema, edApelido);
    QWidget::setTabOrder(edApelido, edStrConexao);
    QWidget::setTabOrder(edStrConexao, btnTesteConexao);
    QWidget::setTabOrder(btnTesteConexao, edCaminho);
    QWidget::setTabOrder(edCaminho, edUltimaLinha);
    QWidget::setTabOrder(edUltimaLinha, btnConfirmar);
    QWidget::setTabOrder(btnConfirmar, btnCancelar);

    connect(btnTesteConexao, &QPushButton::clicked, this, [this] { btnTesteConexaoClick(); });
    connect(btnMais, &QPushButton::clicked, this, [this] { btnMaisClick(); });
    connect(btnMenos, &QPushButton::clicked, this, [this] { btnMenosClick(); });
    connect(btnConfirmar, &QPushButton::clicked, this, [this] { btnConfirmarClick(); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
    connect(btnPorData, &QPushButton::clicked, this, [this] { btnPorDataClick(); });
}

// ---------------------------------------------------------------------------------------------
// Creation, pages, keys

void TFormPrincipal::FormCreate()
{
    // The login gate: a refused login ends the program, after the version check below. A login
    // that fails with an error counts as refused, so nobody reaches the window without one.
    bool logado = false;
    try {
        logado = m_usuario.UserControl1.ShowFormlogin();
    } catch (const std::exception &e) {
        ui::showError(kv::messageOf(e));
    }
    if (!logado)
        ui::requestTermination();

    bool aceita = false;
    {
        // The proxy lives only in this block, so its prepared command is freed before any message
        // is shown.
        TDSCMDScriptClient proxy(&m_conexao.SQLCUpdate);
        aceita = proxy.ValidaVersao(kVersaoCliente);
    }
    if (!aceita) {
        ui::messageBox(QStringLiteral("Versão incompativel com o servidor!"),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        ui::requestTermination();
    }
}

// The grid is loaded only at the first show; later shows, such as a restore from minimised, do not
// query again.
void TFormPrincipal::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_mostrada)
        return;
    // The window opens on its main page, and showing that page loads the grid.
    m_mostrada = true;
    if (tsPai->currentWidget() == tsTelaPrincipal)
        ui::guard([this] { tsTelaPrincipalShow(); });
}

void TFormPrincipal::closeEvent(QCloseEvent *event)
{
    // An update run in progress holds the datasets and the target connection: it ends first.
    if (m_executando) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Returns true for keys it has handled or swallowed, so they go no further; any other key returns
// false and follows its normal path. Esc means Sair on the main page and Cancelar on the editor.
bool TFormPrincipal::FormKeyDown(QKeyEvent *event)
{
    const bool principal = tsPai->currentWidget() == tsTelaPrincipal;
    switch (event->key()) {
    case Qt::Key_F2:
    case Qt::Key_F3:
    case Qt::Key_F4:
    case Qt::Key_F5:
        // Keys of the main page only; on the editor they are swallowed, so that F4 does not
        // open the Sistema list.
        if (!principal)
            return true;
        // The outer switch admits only F2 to F5, so the default here is F5.
        switch (event->key()) {
        case Qt::Key_F2:
            btnIncluirClick();
            break;
        case Qt::Key_F3:
            btnAlterarClick();
            break;
        case Qt::Key_F4:
            btnAtualizarClick();
            break;
        default:
            btnSiteClick();
            break;
        }
        return true;
    case Qt::Key_Escape:
        if (principal)
            btnSairClick();
        else
            btnCancelarClick();
        return true;
    default:
        return false;
    }
}

// The page is made current before its load runs, and the focus is placed on its first control.
void TFormPrincipal::mostraPagina(QWidget *pagina)
{
    tsPai->setCurrentWidget(pagina);
    // The status bar counts the grid's rows: it belongs to the main page.
    StatusBar1->setVisible(pagina == tsTelaPrincipal);
    if (pagina == tsTelaPrincipal) {
        dbGridQuilCorp->setFocus();
        tsTelaPrincipalShow();
    } else {
        cbSistema->setFocus();
        tsCadastroShow();
    }
}

void TFormPrincipal::tsTelaPrincipalShow()
{
    carregaGrid();
}

// Reopening the system list on each visit keeps cbSistema in step with the server.
void TFormPrincipal::tsCadastroShow()
{
    m_cmd.cdsComboCadSis.close();
    m_cmd.cdsComboCadSis.open();
}

// The parameter is set while the dataset is closed, so open() queries again with the current
// client code.
void TFormPrincipal::carregaGrid()
{
    ds::DataSet &grid = m_cmd.cdsGridUpdate;
    grid.close();
    grid.setParamValue(kCLICOD, m_conexao.clientCode());
    grid.open();
}

// Returns a null QVariant when the grid is closed or empty. Callers then get 0 from toInt() and an
// empty string from toString(); on an empty grid, for example, Alterar opens key 0.
QVariant TFormPrincipal::valorGrid(const QString &campo) const
{
    ds::DataSet &grid = m_cmd.cdsGridUpdate;
    if (!grid.isActive() || grid.isEmpty())
        return QVariant();
    return grid.fieldByName(campo).value();
}

void TFormPrincipal::setStatusText(const QString &text)
{
    m_status->setText(text);
}

QString TFormPrincipal::statusText() const
{
    return m_status->text();
}

// A second call while one is running returns at once, for example a click during a modal dialog's
// event loop. The button, if one is given, is disabled only for the inner block. The flag is
// cleared after that block ends, so the button is enabled again before new actions are accepted.
template <typename F> void TFormPrincipal::executa(QPushButton *botao, F &&comando)
{
    if (m_executando)
        return;
    m_executando = true;
    {
        ui::DisabledButton desabilitado(botao);
        ui::guard(std::forward<F>(comando));
    }
    m_executando = false;
}

// ---------------------------------------------------------------------------------------------
// Main page

void TFormPrincipal::btnIncluirClick()
{
    // Key 0 opens an empty cdsUPDClient, so append() starts the only row in it.
    executa(btnIncluir, [this] {
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        upd.close();
        upd.setParamValue(kIDUPD, 0);
        upd.open();
        // The new row takes its key from the server now, even if it is cancelled later.
        upd.append();
        mostraPagina(tsCadastro);
    });
}

void TFormPrincipal::btnAlterarClick()
{
    executa(btnAlterar, [this] {
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        // The key comes from the grid row current at the click.
        const int idupd = valorGrid(kIDUPD).toInt();
        upd.close();
        upd.setParamValue(kIDUPD, idupd);
        upd.open();
        // On an empty grid the key is 0, nothing comes back, and editing starts a new row.
        upd.edit();
        mostraPagina(tsCadastro);
    });
}

void TFormPrincipal::btnExcluirClick()
{
    executa(btnExcluir, [this] {
        // The user must pass the permission check before being asked; a refusal ends the action
        // without a message.
        if (!m_usuario.UserControl1.Permite(18, true))
            return;
        // No is the default answer, so Enter does not delete.
        if (ui::messageBox(QStringLiteral("Deseja EXCLUIR o registro?"), QStringLiteral("ATENCÃO"),
                           ui::Icon::Question, ui::Yes | ui::No, ui::No) != ui::Yes)
            return;
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        const int idupd = valorGrid(kIDUPD).toInt();
        // The one registration is loaded by its key and then deleted; applyUpdates(0) sends the
        // delete to the server.
        upd.close();
        upd.setParamValue(kIDUPD, idupd);
        upd.open();
        upd.remove();
        // A refusal by the server is shown by the dataset's reconcile handling; the apply
        // returns and the grid is loaded again with the registration still in it.
        upd.applyUpdates(0);
        upd.close();
        carregaGrid();
    });
}

void TFormPrincipal::btnAtualizarClick()
{
    executa(btnAtualizar, [this] {
        // All four values come from the selected grid row before the run. On an empty grid they
        // are 0, 0, 0 and an empty string.
        const int idupd = valorGrid(kIDUPD).toInt();
        const int idsis = valorGrid(kIDSIS).toInt();
        const int linha = valorGrid(kUPDLINHA).toInt();
        const QString conexao = valorGrid(kUPDSTR).toString();
        try {
            // The observer exists only inside the try, so its window is gone before an error
            // message appears.
            WindowRunObserver janela;
            m_cmd.Atualizar(idupd, idsis, linha, conexao, janela);
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO NO PROCESSO DE ATUALIZAÇÃO!\r\r") +
                               kv::messageOf(e),
                           QStringLiteral("ERRO"), ui::Icon::Error);
        }
        // The grid is reloaded whether or not the run succeeded, and the cursor goes back to the
        // same registration by its IDUPD.
        carregaGrid();
        m_cmd.cdsGridUpdate.locate(kIDUPD, idupd);
    });
}

void TFormPrincipal::btnClicodClick()
{
    // No permission check, and the button stays enabled.
    executa(nullptr, [this] {
        // A non-zero code already in the configuration file ends the action with a notice, so the
        // code can be chosen only once.
        const server::ClientConf &conf = m_conexao.clientConf();
        const int atual = server::ClientConf::clientCode(conf.readLines());
        if (atual != 0) {
            ui::messageBox(QStringLiteral("Já foi configurado o código ") + QString::number(atual),
                           QStringLiteral("ATENÇÃO"), ui::Icon::Information);
            return;
        }
        // The selection module exists only for this one choice and is destroyed when the block
        // ends.
        TDMQuilSetup quilSetup(m_conexao);
        quilSetup.brComboCli.showFormBusca();
        const QVariant escolhido = quilSetup.brComboCli.ValorChave;
        // A null or non-positive key ends the action without any change.
        if (escolhido.isNull() || escolhido.toInt() <= 0)
            return;
        // The file first: when it cannot be written, the program keeps its client code too.
        conf.writeClientCode(escolhido.toInt());
        m_conexao.setClientCode(escolhido.toInt());
    });
}

void TFormPrincipal::btnSiteClick()
{
    // No button is passed to executa, so Site stays enabled while the browser is opened.
    executa(nullptr, [] { ui::openUrl(QUrl(kSite)); });
}

void TFormPrincipal::btnSairClick()
{
    // Closing goes through closeEvent, which refuses as well while a run is in progress.
    if (!m_executando)
        close();
}

// Toggles the order on repeated clicks. The first click on SISNOME finds no idxASISNOME, so it
// builds idxASISNOME ascending; the second finds idxASISNOME and builds idxDSISNOME descending.
// The third finds idxDSISNOME, which differs from idxASISNOME, so the order is ascending again. A
// click on another column always starts ascending.
void TFormPrincipal::OrdenaDataSetGrid(int column)
{
    ds::DataSet &grid = m_cmd.cdsGridUpdate;
    if (!grid.isActive())
        return;
    const QString campo = gridModel->fieldNameAt(column);
    const int indice = grid.fieldIndex(campo);
    // Columns with no dataset field and calculated fields are not sorted.
    if (indice < 0 || grid.isCalculated(indice))
        return;
    const QString atual = grid.indexName();
    // Both the field-name ordering and the old index definitions are cleared, so at most one index
    // exists at a time.
    grid.setIndexFieldNames(QString());
    grid.clearIndexDefs();
    const bool descendente = atual == QStringLiteral("idxA") + campo;
    const QString nome = (descendente ? QStringLiteral("idxD") : QStringLiteral("idxA")) + campo;
    grid.addIndex(nome, campo, descendente);
    grid.setIndexName(nome);
    // Only the sorted column's title is bold.
    for (int c = 0; c < gridModel->columnCount(); ++c)
        gridModel->setTitleBold(c, c == column);
}

// ---------------------------------------------------------------------------------------------
// Registration editor

void TFormPrincipal::btnTesteConexaoClick()
{
    executa(btnTesteConexao, [this] {
        // The test uses its own connection, sqlConTeste, so the update connection is not touched.
        server::FirebirdConnection &teste = m_conexao.sqlConTeste;
        // The string as it stands in the field, saved or not.
        teste.setDatabase(edStrConexao->text());
        try {
            teste.open();
            ui::showMessage(QStringLiteral("Conexao efetuada com sucesso!"));
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO AO TESTAR A STRING DE CONEXÃO!\r\r") +
                               kv::messageOf(e),
                           QStringLiteral("ERRO"), ui::Icon::Error);
        }
        // The test connection is closed whether the open succeeded or failed.
        teste.close();
    });
}

void TFormPrincipal::btnMaisClick()
{
    executa(nullptr, [this] {
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        const int proxima = upd.fieldByName(kUPDLINHA).toInt() + 1;
        QString justificativa;
        if (!ui::prompt(QStringLiteral("Justificativa"),
                        QStringLiteral("Porque pular a linha ") + QString::number(proxima) +
                            QStringLiteral(" do script?"),
                        justificativa))
            return;
        // A row that cannot be kept (a required field empty, say a new registration without
        // its system) fails here, before the server records a skip for it.
        if (upd.state() != ds::State::Browse) {
            upd.post();
            // After a successful post the row goes back into edit mode.
            upd.edit();
        }
        // Without an active user the skip is recorded with USUCOD 0.
        const TUsuario *ativo = m_usuario.UserControl1.UsuarioAtivo();
        {
            TDSCMDScriptClient proxy(&m_conexao.SQLCUpdate);
            proxy.PularLinha(upd.fieldByName(kCLICOD).toInt(), proxima,
                             upd.fieldByName(kIDSIS).toInt(), ativo ? ativo->USUCOD : 0,
                             justificativa);
        }
        // The skip saves the whole registration; a refusal is reported by the dataset and the
        // change stays pending for Confirmar or Cancelar.
        if (upd.state() == ds::State::Browse)
            upd.edit();
        // The new line is saved and applied at once, unlike the minus button's change, and the row
        // goes back into edit mode afterwards.
        upd.fieldByName(kUPDLINHA).setValue(proxima);
        upd.post();
        upd.applyUpdates(0);
        upd.edit();
    });
}

void TFormPrincipal::btnMenosClick()
{
    // Lowers the line by one, for example from 121 to 120, with no justification and no call to
    // the server; the change waits for Confirmar.
    executa(nullptr, [this] {
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        if (upd.state() == ds::State::Browse)
            upd.edit();
        upd.fieldByName(kUPDLINHA).setValue(upd.fieldByName(kUPDLINHA).toInt() - 1);
    });
}

void TFormPrincipal::btnPorDataClick()
{
    executa(btnPorData, [this] {
        TFrmData dialogo(this);
        if (dialogo.exec() != QDialog::Accepted)
            return;
        // An empty or invalid date throws, and the message leaves through executa's command.
        const QDate data = dialogo.edtData->AsDate();
        if (!data.isValid())
            throw kv::Error(QStringLiteral("Informe a data"));
        QDate hoje;
        {
            // Today is the server's date, not the local clock, so a date ahead of the server is
            // refused.
            TDSFuncoesClient proxy(&m_conexao.SQLCUpdate);
            hoje = proxy.GetData().date();
        }
        if (hoje < data)
            throw kv::Error(QStringLiteral("a data deve ser menor ou igual a hoje!"));
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        ds::DataSet &linha = m_cmd.cdsLinhaPorData;
        linha.close();
        linha.setParamValue(kIDSIS, upd.fieldByName(kIDSIS).toInt());
        linha.setParamValue(QStringLiteral("DATA"), data);
        linha.open();
        const int cmdseq =
            linha.isEmpty() ? 0 : linha.fieldByName(QStringLiteral("CMDSEQ")).toInt();
        // Saved by Confirmar, like every other change of the editor.
        if (upd.state() == ds::State::Browse)
            upd.edit();
        upd.fieldByName(kUPDLINHA).setValue(cmdseq);
    });
}

void TFormPrincipal::btnConfirmarClick()
{
    executa(btnConfirmar, [this] {
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        // When the post or the apply throws, the message is shown and the editor stays open with
        // the changes still in cdsUPDClient.
        try {
            upd.post();
            // A change the server refuses is reported by the dataset and dropped by the close.
            upd.applyUpdates(0);
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO AO SALVAR: ") + kv::messageOf(e),
                           QStringLiteral("ATENÇÃO"), ui::Icon::Error);
            return;
        }
        // Closing discards whatever the server did not accept before the grid is reloaded.
        upd.close();
        mostraPagina(tsTelaPrincipal);
    });
}

void TFormPrincipal::btnCancelarClick()
{
    executa(btnCancelar, [this] {
        ds::DataSet &upd = m_cmd.cdsUPDClient;
        // The dataset may already be closed, and cancel() is called only while it is open.
        if (upd.isActive())
            upd.cancel(); // a new row is dropped
        upd.close();
        mostraPagina(tsTelaPrincipal);
    });
}
