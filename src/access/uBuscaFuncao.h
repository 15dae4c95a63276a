#pragma once

#include "platform/dataset/DataSet.h"

#include <QDialog>
#include <QVector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TUserControl;

namespace ds {
class DataSetModel;
}

// "Localizar uma função": finds system functions by module, code and name and lets the user mark
// one or more of them. The caller may fill lFunJaTem with the codes its record already holds (the
// search leaves them out) and, once the window has closed, reads the marked codes from lFunCod
// or the single code under the cursor from wFunCod. Nothing is written.
class TfrmBuscaFuncao : public QDialog
{
    Q_OBJECT

public:
    // Loads the modules; an error there makes construction fail.
    explicit TfrmBuscaFuncao(TUserControl *pUC);

    TUserControl *UserControl() const { return m_uc; }
    int wFunCod() const { return m_wFunCod; }
    void setWFunCod(int codigo) { m_wFunCod = codigo; }

    QVector<int> lFunCod;   // the marked codes after OK, in the list's order; empty otherwise
    QVector<int> lFunJaTem; // codes to leave out of every search

    ds::DataSet cdsModulo;
    ds::DataSet cdsEscolha;
    ds::DataSetModel *gridModel;

    QComboBox *cbModulo;
    QLineEdit *edFunCod;
    QLineEdit *edFunNome;
    QPushButton *btnFiltrar;
    QTableView *DBGrid1;
    QPushButton *btnCancelar;
    QPushButton *btnOk;

    // Runs the search: replaces the list and every mark.
    void AplicarFiltro();

    void btnFiltrarClick();
    void btnOkClick();
    void btnCancelarClick();

    void MarcaDesmarca();
    void MarcaTudo();
    void DesmarcaTudo();

private:
    bool FormKey(QWidget *target, QKeyEvent *event);
    void marcaTodas(const QString &marca);

    TUserControl *m_uc;
    int m_wFunCod = 0;
};
