/*
 * Manages profiles in one dialog with two stacked pages: the browse page searches profiles by a
 * name fragment into cdsGrid, and the detail page edits a single TPerfil held in m_perfil. Incluir
 * or Alterar creates m_perfil, resets and fills the widgets through LimparTela and PreencherTela,
 * and switches to the detail page. Salvar copies the widgets back through LerTela before calling
 * TPerfil::Salvar, and Cancelar drops m_perfil and returns to browsing. Members live as items in
 * lbMembros and permissions as rows of cdsPermissoes until LerTela gathers them into the profile.
 * Every button handler runs inside ui::guard and asks m_uc for a numbered function before acting,
 * and keys go through FormKey, whose shortcuts depend on the page showing.
 */
#include "access/uCadPerfil.h"

#include "access/CadastroSupport.h"
#include "access/DialogSupport.h"
#include "access/uFuncao.h"
#include "access/uPerfil.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>

using accessui::dialogButton;
using accessui::label;
using ui::withButtonDisabled;

namespace {

const QString kAtencao = QStringLiteral("ATENÇÃO");
// Column name shared by the grid definition and by the reads of the selected row's code in Alterar
// and Excluir.
const QString kPERCOD = QStringLiteral("PERCOD");

// Creates an empty named page under parent; the caller still has to add it to its stacked or tab
// widget.
QWidget *pagina(QWidget *parent, const QString &name)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

} // namespace

TfrmCadPerfil::TfrmCadPerfil(TUserControl *pUC)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , cdsGrid(QStringLiteral("cdsGrid"))
    , cdsPermissoes(QStringLiteral("cdsPermissoes"))
    , m_uc(pUC)
{
    setObjectName(QStringLiteral("frmCadPerfil"));
    setWindowTitle(QStringLiteral("Cadastro de Perfil"));
    setFixedSize(501, 402);
    // Sets up cdsPermissoes ahead of montaDetalhe, which binds GridPermissoes to it.
    accessui::createPermissionTable(cdsPermissoes);

    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 501, 402);
    tsGeral = pagina(PageControl1, QStringLiteral("tsGeral"));
    tsDetalhe = pagina(PageControl1, QStringLiteral("tsDetalhe"));
    PageControl1->addWidget(tsGeral);
    PageControl1->addWidget(tsDetalhe);
    // Both pages are built before anything touches their widgets: the setFocus call below needs
    // edNomefiltro, and FormKey clicks buttons from both pages.
    montaGeral();
    montaDetalhe();
    PageControl1->setCurrentWidget(tsGeral);

    // tratada starts false, so a key counts as handled only when FormKey, run under ui::guard,
    // returns true.
    new ui::KeyPreview(this, [this](QWidget *target, QKeyEvent *e) {
        bool tratada = false;
        ui::guard([&] { tratada = FormKey(target, e); });
        return tratada;
    });
    edNomefiltro->setFocus();
}

TfrmCadPerfil::~TfrmCadPerfil() = default;

void TfrmCadPerfil::montaGeral()
{
    pnFiltro = new QFrame(tsGeral);
    pnFiltro->setObjectName(QStringLiteral("pnFiltro"));
    pnFiltro->setFrameShape(QFrame::StyledPanel);
    pnFiltro->setGeometry(0, 0, 501, 62);
    label(pnFiltro, QStringLiteral("Nome:"), QRect(8, 6, 300, 18));
    edNomefiltro = accessui::upperCaseEdit(pnFiltro, QStringLiteral("edNomefiltro"));
    edNomefiltro->setMaxLength(50);
    edNomefiltro->setGeometry(8, 26, 360, 26);
    btnConsultar = dialogButton(pnFiltro, QStringLiteral("btnConsultar"),
                                QStringLiteral("F5 Consultar"), QRect(386, 24, 106, 30));

    // Each column is given as field name, caption and width; the kPERCOD column is also the one
    // read to find the selected profile.
    DBGrid1 = accessui::readOnlyGrid(
        tsGeral, QStringLiteral("DBGrid1"), &cdsGrid,
        {{kPERCOD, QStringLiteral("Código"), 47},
         {QStringLiteral("PERNOME"), QStringLiteral("Nome"), 152},
         {QStringLiteral("PERDESCRICAO"), QStringLiteral("Descrição"), 255}});
    DBGrid1->setGeometry(8, 70, 485, 284);

    btnIncluir = dialogButton(tsGeral, QStringLiteral("btnIncluir"), QStringLiteral("F2 Incluir"),
                              QRect(8, 362, 96, 32));
    btnAlterar = dialogButton(tsGeral, QStringLiteral("btnAlterar"), QStringLiteral("F3 Alterar"),
                              QRect(108, 362, 96, 32));
    btnExcluir = dialogButton(tsGeral, QStringLiteral("btnExcluir"), QStringLiteral("Excluir"),
                              QRect(208, 362, 96, 32));

    // Tab order runs filter, search button, grid, then the three action buttons from left to
    // right.
    setTabOrder(edNomefiltro, btnConsultar);
    setTabOrder(btnConsultar, DBGrid1);
    setTabOrder(DBGrid1, btnIncluir);
    setTabOrder(btnIncluir, btnAlterar);
    setTabOrder(btnAlterar, btnExcluir);

    // Connects a button to a member handler so that each click runs the handler inside ui::guard.
    const auto liga = [this](QPushButton *b, void (TfrmCadPerfil::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { ui::guard([&] { (this->*handler)(); }); });
    };
    liga(btnConsultar, &TfrmCadPerfil::btnConsultarClick);
    liga(btnIncluir, &TfrmCadPerfil::btnIncluirClick);
    liga(btnAlterar, &TfrmCadPerfil::btnAlterarClick);
    liga(btnExcluir, &TfrmCadPerfil::btnExcluirClick);
}

void TfrmCadPerfil::montaDetalhe()
{
    label(tsDetalhe, QStringLiteral("Código:"), QRect(12, 10, 60, 20));
    lbCodigo = new QLabel(QStringLiteral("0"), tsDetalhe);
    lbCodigo->setObjectName(QStringLiteral("lbCodigo"));
    lbCodigo->setGeometry(76, 10, 100, 20);
    label(tsDetalhe, QStringLiteral("Nome do perfil:"), QRect(12, 34, 300, 18));
    edNomePerfil = accessui::upperCaseEdit(tsDetalhe, QStringLiteral("edNomePerfil"));
    edNomePerfil->setMaxLength(50);
    edNomePerfil->setGeometry(12, 52, 477, 26);
    label(tsDetalhe, QStringLiteral("Descrição:"), QRect(12, 82, 300, 18));
    edDescricaoPerfil = accessui::upperCaseEdit(tsDetalhe, QStringLiteral("edDescricaoPerfil"));
    edDescricaoPerfil->setMaxLength(200);
    edDescricaoPerfil->setGeometry(12, 100, 477, 26);

    // Members and permissions sit on tabs inside the detail page; LimparTela brings the Membros
    // tab to the front whenever a profile is opened.
    PageControl2 = new QTabWidget(tsDetalhe);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    PageControl2->setGeometry(8, 134, 485, 222);
    tsMembros = pagina(PageControl2, QStringLiteral("tsMembros"));
    tsPermissoes = pagina(PageControl2, QStringLiteral("tsPermissoes"));
    PageControl2->addTab(tsMembros, QStringLiteral("Membros"));
    PageControl2->addTab(tsPermissoes, QStringLiteral("Permissões"));

    lbMembros = new QListWidget(tsMembros);
    lbMembros->setObjectName(QStringLiteral("lbMembros"));
    lbMembros->setGeometry(8, 8, 340, 176);
    btnAdicionar = dialogButton(tsMembros, QStringLiteral("btnAdicionar"),
                                QStringLiteral("Adicionar..."), QRect(358, 8, 110, 30));
    btnRemover = dialogButton(tsMembros, QStringLiteral("btnRemover"), QStringLiteral("Remover"),
                              QRect(358, 44, 110, 30));

    GridPermissoes =
        accessui::readOnlyGrid(tsPermissoes, QStringLiteral("GridPermissoes"), &cdsPermissoes,
                               {{QStringLiteral("FUNCOD"), QStringLiteral("Código"), 52},
                                {QStringLiteral("FUNNOME"), QStringLiteral("Função"), 246},
                                {QStringLiteral("ModNome"), QStringLiteral("Modulo"), 135}});
    GridPermissoes->setGeometry(8, 8, 340, 176);
    btnAdicionarPermissao = dialogButton(tsPermissoes, QStringLiteral("btnAdicionarPermissao"),
                                         QStringLiteral("Adicionar..."), QRect(358, 8, 110, 30));
    btnRemoverPermissao = dialogButton(tsPermissoes, QStringLiteral("btnRemoverPermissao"),
                                       QStringLiteral("Remover"), QRect(358, 44, 110, 30));

    btnCancelar = dialogButton(tsDetalhe, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"),
                               QRect(305, 362, 92, 32));
    btnSalvar = dialogButton(tsDetalhe, QStringLiteral("btnSalvar"), QStringLiteral("Salvar"),
                             QRect(401, 362, 92, 32));

    setTabOrder(edNomePerfil, edDescricaoPerfil);
    setTabOrder(edDescricaoPerfil, lbMembros);
    setTabOrder(lbMembros, btnAdicionar);
    setTabOrder(btnAdicionar, btnRemover);
    setTabOrder(btnRemover, GridPermissoes);
    setTabOrder(GridPermissoes, btnAdicionarPermissao);
    setTabOrder(btnAdicionarPermissao, btnRemoverPermissao);
    setTabOrder(btnRemoverPermissao, btnCancelar);
    setTabOrder(btnCancelar, btnSalvar);

    const auto liga = [this](QPushButton *b, void (TfrmCadPerfil::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { ui::guard([&] { (this->*handler)(); }); });
    };
    liga(btnSalvar, &TfrmCadPerfil::btnSalvarClick);
    liga(btnCancelar, &TfrmCadPerfil::btnCancelarClick);
    liga(btnAdicionar, &TfrmCadPerfil::btnAdicionarClick);
    liga(btnRemover, &TfrmCadPerfil::btnRemoverClick);
    liga(btnAdicionarPermissao, &TfrmCadPerfil::btnAdicionarPermissaoClick);
    liga(btnRemoverPermissao, &TfrmCadPerfil::btnRemoverPermissaoClick);
}

// ---------------------------------------------------------------------------------------------
// Pages and keys

void TfrmCadPerfil::mostraPagina(QWidget *pagina)
{
    // Switching pages also moves focus: to the profile name on the detail page, to the grid on the
    // browse page.
    PageControl1->setCurrentWidget(pagina);
    if (pagina == tsDetalhe)
        edNomePerfil->setFocus();
    else
        DBGrid1->setFocus();
}

// Returns true when the dialog consumes the key. Return, Enter and Escape act on either page; the
// function keys and Ctrl+Delete act only while browsing.
bool TfrmCadPerfil::FormKey(QWidget *target, QKeyEvent *event)
{
    const bool browsing = PageControl1->currentWidget() == tsGeral;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ui::focusNext(this, target);
        return true;
    // Escape closes the dialog from the browse page, but on the detail page it acts as Cancelar,
    // which drops the profile being edited and goes back to browsing.
    case Qt::Key_Escape:
        if (browsing)
            reject();
        else
            btnCancelar->click();
        return true;
    default:
        break;
    }
    // On the detail page no other key is handled here.
    if (!browsing)
        return false;
    // The browse page's shortcuts click their buttons; F4 does nothing.
    switch (event->key()) {
    case Qt::Key_F2:
        btnIncluir->click();
        return true;
    case Qt::Key_F3:
        btnAlterar->click();
        return true;
    case Qt::Key_F5:
        btnConsultar->click();
        return true;
    case Qt::Key_Delete:
        // Only Delete with Ctrl alone triggers Excluir; plain Delete, or Delete with any other
        // modifier combination, is left unhandled.
        if (event->modifiers() != Qt::ControlModifier)
            return false;
        btnExcluir->click();
        return true;
    default:
        break;
    }
    return false;
}

// True before the first search, while cdsGrid is not yet open, and also when the search found no
// rows; Alterar and Excluir use it to avoid reading a row that isn't there.
bool TfrmCadPerfil::gradeVazia() const
{
    return !cdsGrid.isActive() || cdsGrid.isEmpty();
}

// ---------------------------------------------------------------------------------------------
// Browse page

void TfrmCadPerfil::Aplicarfiltro()
{
    // The filter text travels as a parameter: an apostrophe in it is just a character, and the
    // match stays a containment match on the name.
    m_uc->iniciatrans();
    // The search runs between m_uc's iniciatrans and CommitTrans and replaces cdsGrid's rows;
    // typing ADM, for example, finds both ADMINISTRADOR and SUBADMIN.
    accessui::fillGrid(*m_uc, cdsGrid,
                       QStringLiteral("SELECT PERCOD, PERNOME, PERDESCRICAO FROM UCPERFIL WHERE "
                                      "PERNOME LIKE ('%' || :PERNOME || '%');"),
                       {{QStringLiteral("PERNOME"), ds::FieldType::Text, edNomefiltro->text()}});
    m_uc->CommitTrans();
}

void TfrmCadPerfil::btnConsultarClick()
{
    withButtonDisabled(btnConsultar, [this] { Aplicarfiltro(); });
}

void TfrmCadPerfil::btnIncluirClick()
{
    withButtonDisabled(btnIncluir, [this] {
        // Without function 9, nothing changes: m_perfil, the page and the widgets stay as they
        // were.
        if (!m_uc->Permite(9, true))
            return;
        // A fresh TPerfil replaces any earlier one; LimparTela leaves lbCodigo at 0, which LerTela
        // later copies into PERCOD for the new profile.
        m_perfil = std::make_unique<TPerfil>(m_uc);
        LimparTela();
        mostraPagina(tsDetalhe);
    });
}

void TfrmCadPerfil::btnAlterarClick()
{
    // The empty-grid check comes before the permission check, so an empty list never reaches
    // Permite.
    if (gradeVazia())
        return;
    withButtonDisabled(btnAlterar, [this] {
        if (!m_uc->Permite(7, true))
            return;
        m_perfil = std::make_unique<TPerfil>(m_uc);
        // Loads the profile whose code is in the selected row, then clears the widgets before
        // filling them so that nothing from the previous profile survives.
        m_perfil->Carregar(cdsGrid.fieldByName(kPERCOD).toInt());
        LimparTela();
        PreencherTela();
        mostraPagina(tsDetalhe);
    });
}

void TfrmCadPerfil::btnExcluirClick()
{
    // A row whose code is zero or less is never deleted, and no confirmation is even asked for it.
    if (gradeVazia() || cdsGrid.fieldByName(kPERCOD).toInt() <= 0)
        return;
    withButtonDisabled(btnExcluir, [this] {
        if (!m_uc->Permite(8, true))
            return;
        m_perfil = std::make_unique<TPerfil>(m_uc);
        // Libera resets m_perfil however the lambda ends (a No answer, a throwing Carregar, a
        // caught failure or success), so a profile loaded only for deletion never stays as the
        // profile being edited.
        struct Libera
        {
            std::unique_ptr<TPerfil> &p;
            ~Libera() { p.reset(); }
        } libera{m_perfil};
        m_perfil->Carregar(cdsGrid.fieldByName(kPERCOD).toInt());
        // The question shows PerNome as loaded, which is why Carregar runs before asking; any
        // answer other than Yes returns.
        if (ui::messageBox(QStringLiteral("Tem certeza que deseja excluir o perfil ") +
                               m_perfil->PerNome + QStringLiteral("?"),
                           kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) != ui::Yes)
            return;
        try {
            m_perfil->Excluir();
            // The list is searched again only after Excluir returned normally; a failure shows its
            // message and leaves cdsGrid as it was.
            Aplicarfiltro();
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO: \r\r") + kv::messageOf(e), kAtencao,
                           ui::Icon::Error);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Detail page

void TfrmCadPerfil::btnSalvarClick()
{
    withButtonDisabled(btnSalvar, [this] {
        // Does nothing unless Incluir or Alterar created a profile and Cancelar hasn't dropped it
        // since.
        if (!m_perfil)
            return;
        // An empty name is refused before LerTela, so the TPerfil is untouched and focus returns
        // to the name box.
        if (edNomePerfil->text().isEmpty()) {
            ui::messageBox(QStringLiteral("Informe o nome do perfil!"), kAtencao,
                           ui::Icon::Information);
            edNomePerfil->setFocus();
            return;
        }
        // LerTela overwrites every field of m_perfil from the widgets, including PERCOD from
        // lbCodigo.
        LerTela();
        try {
            // A save that failed has shown why; the page stays with everything typed.
            if (!m_perfil->Salvar()) {
                // A new profile keeps the code it was given, so the next try uses it again.
                lbCodigo->setText(QString::number(m_perfil->PERCOD));
                return;
            }
            // After a save that returned true, the list is searched again with the current filter
            // and the browse page is shown.
            Aplicarfiltro();
            mostraPagina(tsGeral);
        } catch (const std::exception &e) {
            // An exception leaves the detail page showing with what was typed, and lbCodigo is not
            // updated.
            ui::messageBox(QStringLiteral("ERRO: \r\r") + kv::messageOf(e), QStringLiteral("ERRO"),
                           ui::Icon::Error);
        }
    });
}

void TfrmCadPerfil::btnCancelarClick()
{
    // With m_perfil dropped, a later Salvar does nothing until Incluir or Alterar runs again; the
    // widgets keep their text until the next LimparTela.
    m_perfil.reset();
    mostraPagina(tsGeral);
}

void TfrmCadPerfil::btnAdicionarClick()
{
    // The TUsuario is shared because the list item keeps it, and LerTela gets the users back from
    // the items.
    accessui::permittedCommand(btnAdicionar, *m_uc, 10, [this] {
        auto usuario = std::make_shared<TUsuario>(m_uc);
        usuario->Buscar();
        // A code of zero or less after Buscar means no user was chosen, and the list is left as it
        // is.
        if (usuario->USUCOD <= 0)
            return;
        // Duplicates are detected by displayed name: a user whose USUNOME already appears in the
        // list is refused.
        if (accessui::hasLine(lbMembros, usuario->USUNOME)) {
            ui::messageBox(QStringLiteral("O usuário ") + usuario->USUNOME +
                               QStringLiteral(" já se encontra na lista de membros deste grupo!"),
                           kAtencao, ui::Icon::Information);
            return;
        }
        // The item carries the shared TUsuario and shows its USUNOME.
        new accessui::EntityItem<TUsuario>(usuario, usuario->USUNOME, lbMembros);
    });
}

void TfrmCadPerfil::btnRemoverClick()
{
    // Only a current item that is also selected is removed; a current but unselected row does
    // nothing.
    QListWidgetItem *linha = lbMembros->currentItem();
    if (!linha || !linha->isSelected())
        return;
    // The lambda captures the item pointer; deleting a QListWidgetItem also takes it out of
    // lbMembros.
    accessui::permittedCommand(btnRemover, *m_uc, 11, [linha] {
        if (ui::messageBox(QStringLiteral("Tem certeza que deseja remover o usuario ") +
                               linha->text(),
                           kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) == ui::Yes)
            delete linha;
    });
}

void TfrmCadPerfil::btnAdicionarPermissaoClick()
{
    // The rows in cdsPermissoes reach the profile's Permissoes only when LerTela runs during
    // Salvar.
    accessui::permittedCommand(btnAdicionarPermissao, *m_uc, 12,
                               [this] { accessui::addPermissions(*m_uc, cdsPermissoes); });
}

void TfrmCadPerfil::btnRemoverPermissaoClick()
{
    // With no permission rows, this returns before permittedCommand is asked for 13.
    if (cdsPermissoes.isEmpty())
        return;
    accessui::permittedCommand(btnRemoverPermissao, *m_uc, 13,
                               [this] { accessui::removePermission(cdsPermissoes); });
}

void TfrmCadPerfil::LimparTela()
{
    // This 0 is what LerTela turns into PERCOD when saving a profile created by Incluir.
    lbCodigo->setText(QStringLiteral("0"));
    edNomePerfil->clear();
    edDescricaoPerfil->clear();
    lbMembros->clear();
    cdsPermissoes.emptyDataSet();
    PageControl2->setCurrentWidget(tsMembros);
}

// Requires m_perfil to be loaded already; each member becomes a list item carrying that member and
// displayed by USUNOME.
void TfrmCadPerfil::PreencherTela()
{
    const TPerfil &p = *m_perfil;
    lbCodigo->setText(QString::number(p.PERCOD));
    edNomePerfil->setText(p.PerNome);
    edDescricaoPerfil->setText(p.PerDescricao);
    lbMembros->clear();
    for (const auto &membro : p.Membros)
        new accessui::EntityItem<TUsuario>(membro, membro->USUNOME, lbMembros);
    accessui::showPermissions(p.Permissoes, cdsPermissoes);
}

// Replaces Membros with the users held by lbMembros' items, so removing a user from the list
// removes that user from the profile when it is saved.
void TfrmCadPerfil::LerTela()
{
    TPerfil &p = *m_perfil;
    p.PERCOD = lbCodigo->text().toInt();
    p.PerNome = edNomePerfil->text();
    p.PerDescricao = edDescricaoPerfil->text();
    p.Membros = accessui::entities<TUsuario>(lbMembros);
    accessui::readPermissions(cdsPermissoes, m_uc, p.Permissoes);
}
