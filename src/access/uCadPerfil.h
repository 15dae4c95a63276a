#pragma once

#include "platform/dataset/DataSet.h"

#include <QDialog>

#include <memory>

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableView;
class TPerfil;
class TUserControl;

// "Cadastro de Perfil": lists, creates, edits and deletes profiles and sets each profile's members
// and permissions. Every button asks the component whether the logged-in user holds its function
// before it acts.
//
// The browse page (tsGeral) lists the profiles the filter finds; the detail page (tsDetalhe)
// edits one profile, held in Perfil from Incluir or Alterar until it is saved or cancelled.
class TfrmCadPerfil : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmCadPerfil(TUserControl *pUC);
    ~TfrmCadPerfil() override;

    TUserControl *UserControl() const { return m_uc; }
    TPerfil *Perfil() const { return m_perfil.get(); }

    ds::DataSet cdsGrid;       // the profiles the filter found
    ds::DataSet cdsPermissoes; // the permissions of the profile being edited

    QStackedWidget *PageControl1;
    QWidget *tsGeral;
    QWidget *tsDetalhe;

    QFrame *pnFiltro;
    QLineEdit *edNomefiltro;
    QPushButton *btnConsultar;
    QTableView *DBGrid1;
    QPushButton *btnIncluir;
    QPushButton *btnAlterar;
    QPushButton *btnExcluir;

    QLabel *lbCodigo;
    QLineEdit *edNomePerfil;
    QLineEdit *edDescricaoPerfil;
    QTabWidget *PageControl2;
    QWidget *tsMembros;
    QWidget *tsPermissoes;
    QListWidget *lbMembros;
    QPushButton *btnAdicionar;
    QPushButton *btnRemover;
    QTableView *GridPermissoes;
    QPushButton *btnAdicionarPermissao;
    QPushButton *btnRemoverPermissao;
    QPushButton *btnCancelar;
    QPushButton *btnSalvar;

    void Aplicarfiltro();

    void btnConsultarClick();
    void btnIncluirClick();
    void btnAlterarClick();
    void btnExcluirClick();
    void btnSalvarClick();
    void btnCancelarClick();
    void btnAdicionarClick();
    void btnRemoverClick();
    void btnAdicionarPermissaoClick();
    void btnRemoverPermissaoClick();

private:
    void montaGeral();
    void montaDetalhe();
    bool FormKey(QWidget *target, QKeyEvent *event);
    void mostraPagina(QWidget *pagina);
    bool gradeVazia() const;

    void LimparTela();
    void PreencherTela();
    void LerTela();

    TUserControl *m_uc;
    std::unique_ptr<TPerfil> m_perfil;
};
