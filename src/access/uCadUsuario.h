#pragma once

#include "platform/dataset/DataSet.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableView;
class TUserControl;
class TUsuario;

// "Cadastro de Usuários": lists, creates, edits and deletes the users of the access-control
// tables, resets their passwords and gives each user profiles and individual permissions. Every
// button asks the component whether the logged-in user holds its function before it acts.
//
// The browse page (tsGeral) lists the users the filter finds; the detail page (tsDetalhe) edits
// one user, held in Usuario from Incluir or Alterar until it is saved or cancelled.
class TfrmCadUsuario : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmCadUsuario(TUserControl *pUC);
    ~TfrmCadUsuario() override;

    TUserControl *UserControl() const { return m_uc; }
    // The user of the operation under way; none while browsing.
    TUsuario *Usuario() const { return m_usuario.get(); }

    ds::DataSet cdsGrid;       // the users the filter found
    ds::DataSet cdsPermissoes; // the individual permissions of the user being edited

    QStackedWidget *PageControl1;
    QWidget *tsGeral;
    QWidget *tsDetalhe;

    QFrame *Panel1;
    QLineEdit *edNomefiltro;
    QLineEdit *edFiltroLogin;
    QPushButton *btnConsultar;
    QTableView *DBGrid1;
    QPushButton *btnIncluir;
    QPushButton *btnAlterar;
    QPushButton *btnDefinirSenha;
    QPushButton *btnExcluir;
    QPushButton *BitBtn1;

    QTabWidget *PageControl2;
    QWidget *tsDados;
    QWidget *tsMembroDe;
    QWidget *tsPermissoes;
    QLineEdit *edNome;
    QLineEdit *edLogin;
    QFrame *pnSenha;
    QLineEdit *edSenha1;
    QLineEdit *edSenha2;
    QCheckBox *cbDeveTrocarSenha;
    QComboBox *cbInativo;
    QListWidget *lbPerfis;
    QPushButton *btnAdicionarPerfil;
    QPushButton *btnRemoverPerfil;
    QTableView *GridPermissoes;
    QPushButton *btnAdicionarPermissao;
    QPushButton *btnRemoverPermissao;
    QPushButton *btnCancelar;
    QPushButton *btnSalvar;

    void AplicarFiltro();

    void btnConsultarClick();
    void btnIncluirClick();
    void btnAlterarClick();
    void btnDefinirSenhaClick();
    void btnExcluirClick();
    void BitBtn1Click();
    void btnSalvarClick();
    void btnCancelarClick();
    void btnAdicionarPerfilClick();
    void btnRemoverPerfilClick();
    void btnAdicionarPermissaoClick();
    void btnRemoverPermissaoClick();

private:
    void montaGeral();
    void montaDetalhe();
    bool FormKey(QWidget *target, QKeyEvent *event);
    void mostraPagina(QWidget *pagina);
    void tsDadosShow();
    bool gradeVazia() const;
    QVariant valorGrade(const QString &campo);

    void LimparTela();
    void PreencherTela();
    void LerTela();

    TUserControl *m_uc;
    std::unique_ptr<TUsuario> m_usuario;
};
