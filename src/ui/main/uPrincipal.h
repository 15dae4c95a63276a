#pragma once

#include "server/uDMConexao.h"
#include "update/uDMCmdScript.h"

#include <QMainWindow>
#include <QString>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTableView;
class TDMConexao;
class TDMUsuario;

namespace ds {
class DataSetModel;
}

// The main window: the registrations of the configured client in the grid dbGridQuilCorp with
// the program's commands on page tsTelaPrincipal, and the registration editor on page tsCadastro.
// Its creation runs the login gate and then asks the Update Server whether it accepts this
// client. The window sees every key before its controls (F2 to F5 on the main page, Esc on both).
class TFormPrincipal : public QMainWindow, public IStatusPanel
{
    Q_OBJECT

public:
    // The version this client presents to the Update Server.
    static constexpr int kVersaoCliente = TDMConexao::kVersaoCliente;
    // The vendor's web page, opened by "Site (F5)".
    static inline const QString kSite = QStringLiteral("https://www.korvane.com.br");

    TFormPrincipal(TDMConexao &conexao, TDMUsuario &usuario, TDMCmdScript &cmdScript,
                   QWidget *parent = nullptr);
    ~TFormPrincipal() override;

    // The status bar's panel, written by the grid dataset after every move.
    void setStatusText(const QString &text) override;
    QString statusText() const;

    // Pages.
    QStackedWidget *tsPai;
    QWidget *tsTelaPrincipal;
    QWidget *tsCadastro;

    // Main page.
    QTableView *dbGridQuilCorp;
    ds::DataSetModel *gridModel;
    QPushButton *btnIncluir;
    QPushButton *btnExcluir;
    QPushButton *btnAlterar;
    QPushButton *btnAtualizar;
    QPushButton *btnClicod;
    QPushButton *btnSite;
    QPushButton *btnSair;
    QStatusBar *StatusBar1;

    // Registration editor.
    QComboBox *cbSistema;
    QLineEdit *edApelido;
    QLineEdit *edStrConexao;
    QPushButton *btnTesteConexao;
    QLineEdit *edCaminho;
    QLineEdit *edUltimaLinha;
    QPushButton *btnMais;
    QPushButton *btnMenos;
    QPushButton *btnPorData;
    QPushButton *btnCancelar;
    QPushButton *btnConfirmar;

    // Commands of the main page.
    void btnIncluirClick();
    void btnExcluirClick();
    void btnAlterarClick();
    void btnAtualizarClick();
    // Chooses, once, the client this installation belongs to, and writes it into Client.Conf.
    void btnClicodClick();
    void btnSiteClick();
    void btnSairClick();
    // Orders the grid's rows in memory by the column whose title was clicked: ascending, or
    // descending when that column is already ascending. Its title turns bold.
    void OrdenaDataSetGrid(int column);

    // Commands of the registration editor.
    void btnTesteConexaoClick();
    void btnMaisClick();
    void btnMenosClick();
    // Sets the last executed line from a date: the line the Update Server finds for it.
    void btnPorDataClick();
    void btnConfirmarClick();
    void btnCancelarClick();

    // True while a command runs; a second one is refused meanwhile (the update run lets window
    // messages flow, keys and clicks included).
    bool executando() const { return m_executando; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void montaTelaPrincipal();
    void montaCadastro();

    // Runs while the window is created: the login gate, then the version check.
    void FormCreate();
    bool FormKeyDown(QKeyEvent *event);

    // Shows a page and runs what showing it means: the grid load on the main page, the list of
    // systems on the editor page.
    void mostraPagina(QWidget *pagina);
    void tsTelaPrincipalShow();
    void tsCadastroShow();
    void carregaGrid();
    // A value of the grid's current row; 0 or empty text when the grid has no row.
    QVariant valorGrid(const QString &campo) const;

    // Runs a command with its button disabled (when given; the focus goes back where it was when
    // the command ends) and any error sent to the default error display; refused while another
    // command runs.
    template <typename F> void executa(QPushButton *botao, F &&comando);

    TDMConexao &m_conexao;
    TDMUsuario &m_usuario;
    TDMCmdScript &m_cmd;
    QLabel *m_status;
    bool m_executando = false;
    bool m_mostrada = false;
};
