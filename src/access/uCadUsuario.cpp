/*
 * Manages users in one dialog with two stacked pages: the browse page searches by name and login
 * fragments into cdsGrid and offers create, edit, password and delete actions, and the detail page
 * edits one TUsuario held in m_usuario across three tabs. Opening a user resets and fills the
 * widgets through LimparTela and PreencherTela, and Salvar checks the passwords, copies the
 * widgets back through LerTela and saves. Passwords move between the widgets and TUsuario only
 * through m_uc's criptografa and descriptografa. The password and delete actions create m_usuario
 * for that single action and clear it on the way out. Every button handler runs inside ui::guard
 * and asks m_uc for a numbered function before acting.
 */
#include "access/uCadUsuario.h"

#include "access/CadastroSupport.h"
#include "access/DialogSupport.h"
#include "access/uFuncao.h"
#include "access/uPerfil.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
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
// These column names are used both in the grid definition and when valorGrade reads the selected
// row.
const QString kUSUCOD = QStringLiteral("USUCOD");
const QString kUSUNOME = QStringLiteral("USUNOME");

// cbInativo's items.
constexpr int kSim = 0;
// kSim means inactive: LerTela sets USUINATIVO only when index kSim is chosen. These indices
// follow the order of addItems in montaDetalhe.
constexpr int kNao = 1;

// Creates an empty named page under parent; the caller still has to add it to its stacked or tab
// widget.
QWidget *pagina(QWidget *parent, const QString &name)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

} // namespace

TfrmCadUsuario::TfrmCadUsuario(TUserControl *pUC)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , cdsGrid(QStringLiteral("cdsGrid"))
    , cdsPermissoes(QStringLiteral("cdsPermissoes"))
    , m_uc(pUC)
{
    setObjectName(QStringLiteral("frmCadUsuario"));
    setWindowTitle(QStringLiteral("Cadastro de Usuários"));
    setFixedSize(501, 370);
    // Sets up cdsPermissoes ahead of montaDetalhe, which binds GridPermissoes to it.
    accessui::createPermissionTable(cdsPermissoes);

    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 501, 370);
    tsGeral = pagina(PageControl1, QStringLiteral("tsGeral"));
    tsDetalhe = pagina(PageControl1, QStringLiteral("tsDetalhe"));
    PageControl1->addWidget(tsGeral);
    PageControl1->addWidget(tsDetalhe);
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

TfrmCadUsuario::~TfrmCadUsuario() = default;

void TfrmCadUsuario::montaGeral()
{
    Panel1 = new QFrame(tsGeral);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setGeometry(0, 0, 501, 62);
    label(Panel1, QStringLiteral("Nome:"), QRect(8, 6, 200, 18));
    edNomefiltro = accessui::upperCaseEdit(Panel1, QStringLiteral("edNomefiltro"));
    edNomefiltro->setMaxLength(50);
    edNomefiltro->setGeometry(8, 26, 230, 26);
    label(Panel1, QStringLiteral("Login:"), QRect(246, 6, 130, 18));
    edFiltroLogin = accessui::upperCaseEdit(Panel1, QStringLiteral("edFiltroLogin"));
    edFiltroLogin->setGeometry(246, 26, 130, 26);
    btnConsultar = dialogButton(Panel1, QStringLiteral("btnConsultar"),
                                QStringLiteral("F5 Consultar"), QRect(386, 24, 106, 30));

    // Each column is given as field name, caption and width; the code and name columns are also
    // what valorGrade reads for the selected row.
    DBGrid1 = accessui::readOnlyGrid(tsGeral, QStringLiteral("DBGrid1"), &cdsGrid,
                                     {{kUSUCOD, QStringLiteral("Código"), 64},
                                      {QStringLiteral("USULOGIN"), QStringLiteral("Login"), 71},
                                      {kUSUNOME, QStringLiteral("Nome"), 316}});
    DBGrid1->setGeometry(8, 70, 485, 252);

    btnIncluir = dialogButton(tsGeral, QStringLiteral("btnIncluir"), QStringLiteral("F2 Incluir"),
                              QRect(8, 330, 90, 32));
    btnAlterar = dialogButton(tsGeral, QStringLiteral("btnAlterar"), QStringLiteral("F3 Alterar"),
                              QRect(102, 330, 90, 32));
    btnDefinirSenha = dialogButton(tsGeral, QStringLiteral("btnDefinirSenha"),
                                   QStringLiteral("F4 Senha"), QRect(196, 330, 90, 32));
    btnExcluir = dialogButton(tsGeral, QStringLiteral("btnExcluir"), QStringLiteral("Excluir"),
                              QRect(290, 330, 90, 32));
    BitBtn1 = dialogButton(tsGeral, QStringLiteral("BitBtn1"), QStringLiteral("Senha Padrão"),
                           QRect(384, 330, 109, 32));

    // Tab order runs over both filters, the search button, the grid and then the five action
    // buttons from left to right.
    setTabOrder(edNomefiltro, edFiltroLogin);
    setTabOrder(edFiltroLogin, btnConsultar);
    setTabOrder(btnConsultar, DBGrid1);
    setTabOrder(DBGrid1, btnIncluir);
    setTabOrder(btnIncluir, btnAlterar);
    setTabOrder(btnAlterar, btnDefinirSenha);
    setTabOrder(btnDefinirSenha, btnExcluir);
    setTabOrder(btnExcluir, BitBtn1);

    // Connects a button to a member handler so that each click runs the handler inside ui::guard.
    const auto liga = [this](QPushButton *b, void (TfrmCadUsuario::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { ui::guard([&] { (this->*handler)(); }); });
    };
    liga(btnConsultar, &TfrmCadUsuario::btnConsultarClick);
    liga(btnIncluir, &TfrmCadUsuario::btnIncluirClick);
    liga(btnAlterar, &TfrmCadUsuario::btnAlterarClick);
    liga(btnDefinirSenha, &TfrmCadUsuario::btnDefinirSenhaClick);
    liga(btnExcluir, &TfrmCadUsuario::btnExcluirClick);
    liga(BitBtn1, &TfrmCadUsuario::BitBtn1Click);
}

void TfrmCadUsuario::montaDetalhe()
{
    PageControl2 = new QTabWidget(tsDetalhe);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    PageControl2->setGeometry(8, 8, 485, 314);
    tsDados = pagina(PageControl2, QStringLiteral("tsDados"));
    tsMembroDe = pagina(PageControl2, QStringLiteral("tsMembroDe"));
    tsPermissoes = pagina(PageControl2, QStringLiteral("tsPermissoes"));
    PageControl2->addTab(tsDados, QStringLiteral("Geral"));
    PageControl2->addTab(tsMembroDe, QStringLiteral("Membro de"));
    PageControl2->addTab(tsPermissoes, QStringLiteral("Permissões"));

    // "Geral"
    label(tsDados, QStringLiteral("Nome:"), QRect(12, 10, 300, 18));
    edNome = accessui::upperCaseEdit(tsDados, QStringLiteral("edNome"));
    edNome->setMaxLength(50);
    edNome->setGeometry(12, 28, 450, 26);
    label(tsDados, QStringLiteral("Login:"), QRect(12, 60, 200, 18));
    edLogin = accessui::upperCaseEdit(tsDados, QStringLiteral("edLogin"));
    edLogin->setGeometry(12, 78, 220, 26);
    pnSenha = accessui::sunkenPanel(tsDados, QRect(12, 114, 450, 76));
    label(pnSenha, QStringLiteral("Senha:"), QRect(10, 11, 120, 20));
    edSenha1 = accessui::passwordEdit(pnSenha, QStringLiteral("edSenha1"));
    edSenha1->setGeometry(136, 8, 220, 26);
    label(pnSenha, QStringLiteral("Confirmar senha:"), QRect(10, 43, 120, 20));
    edSenha2 = accessui::passwordEdit(pnSenha, QStringLiteral("edSenha2"));
    edSenha2->setGeometry(136, 40, 220, 26);
    cbDeveTrocarSenha =
        new QCheckBox(QStringLiteral("Deve trocar a senha no próximo Logon"), tsDados);
    cbDeveTrocarSenha->setObjectName(QStringLiteral("cbDeveTrocarSenha"));
    cbDeveTrocarSenha->setGeometry(12, 200, 400, 24);
    label(tsDados, QStringLiteral("Tornar este usuário inativo?"), QRect(12, 238, 200, 20));
    cbInativo = new QComboBox(tsDados);
    cbInativo->setObjectName(QStringLiteral("cbInativo"));
    cbInativo->addItems({QStringLiteral("Sim"), QStringLiteral("Não")});
    // The combo starts at Não, meaning active; LimparTela sets it back the same way for each
    // opened user.
    cbInativo->setCurrentIndex(kNao);
    cbInativo->setToolTip(
        QStringLiteral("Sim - O usuário perde o direito entrar no sistema!\r\nNão - O usuário "
                       "fica ativo, com acesso ao sistema!"));
    cbInativo->setGeometry(216, 234, 100, 26);

    // "Membro de"
    lbPerfis = new QListWidget(tsMembroDe);
    lbPerfis->setObjectName(QStringLiteral("lbPerfis"));
    lbPerfis->setGeometry(8, 8, 340, 266);
    btnAdicionarPerfil = dialogButton(tsMembroDe, QStringLiteral("btnAdicionarPerfil"),
                                      QStringLiteral("Adicionar..."), QRect(358, 8, 110, 30));
    btnRemoverPerfil = dialogButton(tsMembroDe, QStringLiteral("btnRemoverPerfil"),
                                    QStringLiteral("Remover"), QRect(358, 44, 110, 30));

    // "Permissões"
    GridPermissoes =
        accessui::readOnlyGrid(tsPermissoes, QStringLiteral("GridPermissoes"), &cdsPermissoes,
                               {{QStringLiteral("FUNCOD"), QStringLiteral("Código"), 52},
                                {QStringLiteral("FUNNOME"), QStringLiteral("Função"), 246},
                                {QStringLiteral("ModNome"), QStringLiteral("Modulo"), 135}});
    GridPermissoes->setGeometry(8, 8, 340, 266);
    btnAdicionarPermissao = dialogButton(tsPermissoes, QStringLiteral("btnAdicionarPermissao"),
                                         QStringLiteral("Adicionar..."), QRect(358, 8, 110, 30));
    btnRemoverPermissao = dialogButton(tsPermissoes, QStringLiteral("btnRemoverPermissao"),
                                       QStringLiteral("Remover"), QRect(358, 44, 110, 30));

    btnCancelar = dialogButton(tsDetalhe, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"),
                               QRect(305, 330, 92, 32));
    btnSalvar = dialogButton(tsDetalhe, QStringLiteral("btnSalvar"), QStringLiteral("Salvar"),
                             QRect(401, 330, 92, 32));

    setTabOrder(edNome, edLogin);
    setTabOrder(edLogin, edSenha1);
    setTabOrder(edSenha1, edSenha2);
    setTabOrder(edSenha2, cbDeveTrocarSenha);
    setTabOrder(cbDeveTrocarSenha, cbInativo);
    setTabOrder(cbInativo, lbPerfis);
    setTabOrder(lbPerfis, btnAdicionarPerfil);
    setTabOrder(btnAdicionarPerfil, btnRemoverPerfil);
    setTabOrder(btnRemoverPerfil, GridPermissoes);
    setTabOrder(GridPermissoes, btnAdicionarPermissao);
    setTabOrder(btnAdicionarPermissao, btnRemoverPermissao);
    setTabOrder(btnRemoverPermissao, btnCancelar);
    setTabOrder(btnCancelar, btnSalvar);

    const auto liga = [this](QPushButton *b, void (TfrmCadUsuario::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { ui::guard([&] { (this->*handler)(); }); });
    };
    liga(btnSalvar, &TfrmCadUsuario::btnSalvarClick);
    liga(btnCancelar, &TfrmCadUsuario::btnCancelarClick);
    liga(btnAdicionarPerfil, &TfrmCadUsuario::btnAdicionarPerfilClick);
    liga(btnRemoverPerfil, &TfrmCadUsuario::btnRemoverPerfilClick);
    liga(btnAdicionarPermissao, &TfrmCadUsuario::btnAdicionarPermissaoClick);
    liga(btnRemoverPermissao, &TfrmCadUsuario::btnRemoverPermissaoClick);
    // Bringing the Geral tab to the front calls tsDadosShow, which focuses edNome only when the
    // detail page is already showing.
    connect(PageControl2, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl2->widget(index) == tsDados)
            tsDadosShow();
    });
}

// ---------------------------------------------------------------------------------------------
// Pages and keys

void TfrmCadUsuario::mostraPagina(QWidget *pagina)
{
    // On the detail page, focus goes to edNome only when the Geral tab is in front; with another
    // tab in front, focus is left alone. For example, Incluir calls LimparTela while still
    // browsing, so its tab switch reaches tsDadosShow too early to focus, and this call is the one
    // that focuses edNome.
    PageControl1->setCurrentWidget(pagina);
    if (pagina == tsDetalhe && PageControl2->currentWidget() == tsDados)
        tsDadosShow();
    else if (pagina == tsGeral)
        DBGrid1->setFocus();
}

void TfrmCadUsuario::tsDadosShow()
{
    // The page check matters because LimparTela and Alterar switch tabs before the detail page is
    // shown.
    if (PageControl1->currentWidget() == tsDetalhe)
        edNome->setFocus();
}

// Returns true when the dialog consumes the key. Return, Enter and Escape act on either page; F2
// to F5 and Ctrl+Delete act only while browsing.
bool TfrmCadUsuario::FormKey(QWidget *target, QKeyEvent *event)
{
    const bool browsing = PageControl1->currentWidget() == tsGeral;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ui::focusNext(this, target);
        return true;
    // Escape closes the dialog from the browse page, but on the detail page it acts as Cancelar,
    // dropping the user being edited.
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
    // The browse page's shortcuts click their buttons.
    switch (event->key()) {
    case Qt::Key_F2:
        btnIncluir->click();
        return true;
    case Qt::Key_F3:
        btnAlterar->click();
        return true;
    case Qt::Key_F4:
        btnDefinirSenha->click();
        return true;
    case Qt::Key_F5:
        btnConsultar->click();
        return true;
    case Qt::Key_Delete:
        // Only Delete with Ctrl alone triggers Excluir; any other combination is left unhandled.
        if (event->modifiers() != Qt::ControlModifier)
            return false;
        btnExcluir->click();
        return true;
    default:
        break;
    }
    return false;
}

// True before the first search, while cdsGrid is not yet open, and also when nothing was found;
// every action that reads the selected row checks it first.
bool TfrmCadUsuario::gradeVazia() const
{
    return !cdsGrid.isActive() || cdsGrid.isEmpty();
}

// Reads a column of cdsGrid's current row; each caller checks gradeVazia before it gets here.
QVariant TfrmCadUsuario::valorGrade(const QString &campo)
{
    return cdsGrid.fieldByName(campo).value();
}

// ---------------------------------------------------------------------------------------------
// Browse page

void TfrmCadUsuario::AplicarFiltro()
{
    // The filter texts travel as parameters: an apostrophe in them is just a character, and the
    // match stays a containment match on both columns.
    accessui::fillGrid(
        *m_uc, cdsGrid,
        QStringLiteral("SELECT USUCOD, USULOGIN, USUNOME FROM UCUSUARIO WHERE USUNOME  LIKE ('%' "
                       "|| :USUNOME || '%') AND USULOGIN LIKE('%' || :USULOGIN || '%') ORDER BY "
                       "USUNOME"),
        {{kUSUNOME, ds::FieldType::Text, edNomefiltro->text()},
         {QStringLiteral("USULOGIN"), ds::FieldType::Text, edFiltroLogin->text()}});
}

void TfrmCadUsuario::btnConsultarClick()
{
    withButtonDisabled(btnConsultar, [this] { AplicarFiltro(); });
}

void TfrmCadUsuario::btnIncluirClick()
{
    withButtonDisabled(btnIncluir, [this] {
        // Without function 2, nothing changes: m_usuario, the page and the widgets stay as they
        // were.
        if (!m_uc->Permite(2, true))
            return;
        // btnSalvarClick treats a USUCOD of zero or less as a new user, whose password is always
        // checked.
        m_usuario = std::make_unique<TUsuario>(m_uc);
        LimparTela();
        mostraPagina(tsDetalhe);
    });
}

void TfrmCadUsuario::btnAlterarClick()
{
    // The empty-grid check comes before the permission check, so an empty list never reaches
    // Permite.
    if (gradeVazia())
        return;
    withButtonDisabled(btnAlterar, [this] {
        if (!m_uc->Permite(3, true))
            return;
        m_usuario = std::make_unique<TUsuario>(m_uc);
        // Loads the selected row's user; LimparTela then resets the widgets before PreencherTela
        // fills them, so no value from the previous user survives.
        m_usuario->Carregar(valorGrade(kUSUCOD).toInt());
        LimparTela();
        PreencherTela();
        // Geral is brought to the front before the page switch, so mostraPagina focuses edNome.
        PageControl2->setCurrentWidget(tsDados);
        mostraPagina(tsDetalhe);
    });
}

void TfrmCadUsuario::btnDefinirSenhaClick()
{
    if (gradeVazia())
        return;
    withButtonDisabled(btnDefinirSenha, [this] {
        // Function 5 gates both this action and the default-password button.
        if (!m_uc->Permite(5, true))
            return;
        m_usuario = std::make_unique<TUsuario>(m_uc);
        // Libera resets m_usuario however the lambda ends, including when Carregar or
        // RedefinirSenha throws, so a user loaded only for this action never stays as the user
        // being edited.
        struct Libera
        {
            std::unique_ptr<TUsuario> &u;
            ~Libera() { u.reset(); }
        } libera{m_usuario};
        m_usuario->Carregar(valorGrade(kUSUCOD).toInt());
        m_usuario->RedefinirSenha();
    });
}

void TfrmCadUsuario::BitBtn1Click()
{
    if (gradeVazia())
        return;
    withButtonDisabled(BitBtn1, [this] {
        if (!m_uc->Permite(5, true))
            return;
        // m_usuario is created before the confirmation, so Libera also has to cover the No answer,
        // which returns with nothing loaded.
        m_usuario = std::make_unique<TUsuario>(m_uc);
        struct Libera
        {
            std::unique_ptr<TUsuario> &u;
            ~Libera() { u.reset(); }
        } libera{m_usuario};
        // The question names the user from the grid row, so the user is loaded only after a Yes.
        if (ui::messageBox(
                QStringLiteral("Tem certeza que desja definir a senha padrão para o usuáro ") +
                    valorGrade(kUSUNOME).toString() + QStringLiteral(" ?"),
                kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) != ui::Yes)
            return;
        m_usuario->Carregar(valorGrade(kUSUCOD).toInt());
        try {
            // The message reads USUSENHA after zerarSenha and shows it decrypted through m_uc.
            m_usuario->zerarSenha();
            ui::messageBox(
                QStringLiteral("A senha agora é ") + m_uc->descriptografa(m_usuario->USUSENHA) +
                    QStringLiteral("!") + QStringLiteral("\r") + QStringLiteral("\r") +
                    QStringLiteral("O usuário será obrigado a trocar a senha no próximo Logon!"),
                kAtencao, ui::Icon::Information);
        } catch (const std::exception &e) {
            // A failure only shows its message; Libera still drops m_usuario.
            ui::messageBox(QStringLiteral("ERRO AO DEFINIR SENHA PADRÃO: \r") + kv::messageOf(e),
                           QStringLiteral("ERRO"), ui::Icon::Error);
        }
    });
}

void TfrmCadUsuario::btnExcluirClick()
{
    if (gradeVazia())
        return;
    withButtonDisabled(btnExcluir, [this] {
        if (!m_uc->Permite(4, true))
            return;
        // Confirmation comes before m_usuario is created and uses the name from the grid row.
        if (ui::messageBox(QStringLiteral("Tem Certeza que desja excluir o usuário ") +
                               valorGrade(kUSUNOME).toString() + QStringLiteral("."),
                           kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) != ui::Yes)
            return;
        m_usuario = std::make_unique<TUsuario>(m_uc);
        struct Libera
        {
            std::unique_ptr<TUsuario> &u;
            ~Libera() { u.reset(); }
        } libera{m_usuario};
        // Only the code is set; the user is not loaded before Excluir.
        m_usuario->USUCOD = valorGrade(kUSUCOD).toInt();
        try {
            m_usuario->Excluir();
        } catch (const std::exception &e) {
            ui::messageBox(QStringLiteral("ERRO INESPERADO AO EXCLUIR UM USUÁRIO: \r\r") +
                               kv::messageOf(e),
                           kAtencao, ui::Icon::Error);
            // After a failure the list is not searched again, so the row still shows.
            return;
        }
        // Reached only when Excluir returned normally.
        AplicarFiltro();
    });
}

// ---------------------------------------------------------------------------------------------
// Detail page

void TfrmCadUsuario::btnSalvarClick()
{
    withButtonDisabled(btnSalvar, [this] {
        // Does nothing unless Incluir or Alterar created a user and Cancelar hasn't dropped it
        // since.
        if (!m_usuario)
            return;
        // Both password boxes must match exactly; on a mismatch both are cleared so the user types
        // them again, and m_usuario is untouched.
        if (edSenha1->text() != edSenha2->text()) {
            ui::messageBox(accessui::senhaNaoConfirmada(), kAtencao, ui::Icon::Error);
            edSenha1->clear();
            edSenha2->clear();
            edSenha1->setFocus();
            return;
        }
        // Only a new password is checked: one stored earlier is kept as it is.
        const bool senhaNova =
            m_usuario->USUCOD <= 0 || edSenha1->text() != m_uc->descriptografa(m_usuario->USUSENHA);
        // For example, when editing a user whose stored password decrypts to abc and abc is still
        // in the box, senhaNova is false and the check is skipped; typing abc1, or any password
        // for a user with USUCOD 0, makes it true. A false result from senhaSemBrancosNasPontas
        // stops before LerTela.
        if (senhaNova && !accessui::senhaSemBrancosNasPontas(edSenha1->text(), edSenha1))
            return;
        // LerTela stores edSenha1 encrypted; edSenha2 serves only for the match above.
        LerTela();
        m_usuario->Salvar(); // a refusal reaches the default error display; the page stays
        AplicarFiltro();
        mostraPagina(tsGeral);
        // m_usuario is dropped last, once the save, the refresh and the page switch are done; a
        // later Salvar then does nothing until Incluir or Alterar runs again.
        m_usuario.reset();
    });
}

void TfrmCadUsuario::btnCancelarClick()
{
    // With m_usuario dropped, a later Salvar does nothing; the widgets keep their text until the
    // next LimparTela.
    m_usuario.reset();
    mostraPagina(tsGeral);
}

void TfrmCadUsuario::btnAdicionarPerfilClick()
{
    // The TPerfil is shared because the list item keeps it, and LerTela gets the profiles back
    // from the items.
    accessui::permittedCommand(btnAdicionarPerfil, *m_uc, 14, [this] {
        auto perfil = std::make_shared<TPerfil>(m_uc);
        perfil->Buscar();
        // A code of zero or less after Buscar means no profile was chosen, and the list is left as
        // it is.
        if (perfil->PERCOD <= 0)
            return;
        // Duplicates are detected by displayed name: a profile whose PerNome already appears in
        // the list is refused.
        if (accessui::hasLine(lbPerfis, perfil->PerNome)) {
            ui::messageBox(QStringLiteral("O perfil ") + perfil->PerNome +
                               QStringLiteral(" já se encontra na lista!"),
                           kAtencao, ui::Icon::Information);
            return;
        }
        // The item carries the shared TPerfil and shows its PerNome.
        new accessui::EntityItem<TPerfil>(perfil, perfil->PerNome, lbPerfis);
    });
}

void TfrmCadUsuario::btnRemoverPerfilClick()
{
    QListWidgetItem *linha = lbPerfis->currentItem();
    // Only a current item that is also selected is removed; a current but unselected row does
    // nothing.
    if (!linha || !linha->isSelected())
        return;
    // The lambda captures the item pointer; deleting a QListWidgetItem also takes it out of
    // lbPerfis.
    accessui::permittedCommand(btnRemoverPerfil, *m_uc, 15, [linha] {
        if (ui::messageBox(QStringLiteral("Tem certeza que deseja remover o perfil ") +
                               linha->text(),
                           kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) == ui::Yes)
            delete linha;
    });
}

void TfrmCadUsuario::btnAdicionarPermissaoClick()
{
    // The rows in cdsPermissoes reach PermissoesAvulsas only when LerTela runs during Salvar.
    accessui::permittedCommand(btnAdicionarPermissao, *m_uc, 16,
                               [this] { accessui::addPermissions(*m_uc, cdsPermissoes); });
}

void TfrmCadUsuario::btnRemoverPermissaoClick()
{
    // With no permission rows, this returns before permittedCommand is asked for 17.
    if (cdsPermissoes.isEmpty())
        return;
    accessui::permittedCommand(btnRemoverPermissao, *m_uc, 17,
                               [this] { accessui::removePermission(cdsPermissoes); });
}

void TfrmCadUsuario::LimparTela()
{
    edNome->clear();
    edLogin->clear();
    edSenha1->clear();
    edSenha2->clear();
    // A new user starts without the obligation to change the password, whatever the user edited
    // before had.
    cbDeveTrocarSenha->setChecked(false);
    // Index kNao, so a new user starts active.
    cbInativo->setCurrentIndex(kNao);
    lbPerfis->clear();
    cdsPermissoes.emptyDataSet();
    // QTabWidget signals currentChanged only when the tab actually changes; the resulting
    // tsDadosShow call leaves focus alone while the browse page is showing.
    PageControl2->setCurrentWidget(tsDados);
}

void TfrmCadUsuario::PreencherTela()
{
    const TUsuario &u = *m_usuario;
    edNome->setText(u.USUNOME);
    edLogin->setText(u.USULOGIN);
    // The decrypted stored password goes into both boxes, so saving without touching them passes
    // the match check and does not count as a new password.
    const QString senha = m_uc->descriptografa(u.USUSENHA);
    edSenha1->setText(senha);
    edSenha2->setText(senha);
    cbDeveTrocarSenha->setChecked(u.USUDeveTrocarSenha);
    // A true USUINATIVO selects Sim (index 0); false selects Não.
    cbInativo->setCurrentIndex(u.USUINATIVO ? kSim : kNao);
    lbPerfis->clear();
    for (const auto &perfil : u.Perfis)
        new accessui::EntityItem<TPerfil>(perfil, perfil->PerNome, lbPerfis);
    accessui::showPermissions(u.PermissoesAvulsas, cdsPermissoes);
}

void TfrmCadUsuario::LerTela()
{
    TUsuario &u = *m_usuario;
    u.USUNOME = edNome->text();
    u.USULOGIN = edLogin->text();
    // Each save re-encrypts the password from edSenha1, even when it was not changed; Perfis and
    // PermissoesAvulsas below are replaced by what the list and grid hold now.
    u.USUSENHA = m_uc->criptografa(edSenha1->text());
    u.USUINATIVO = cbInativo->currentIndex() == kSim;
    u.USUDeveTrocarSenha = cbDeveTrocarSenha->isChecked();
    u.Perfis = accessui::entities<TPerfil>(lbPerfis);
    accessui::readPermissions(cdsPermissoes, m_uc, u.PermissoesAvulsas);
}
