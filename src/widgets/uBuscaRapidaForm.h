#pragma once

#include "platform/dataset/DataSetModel.h"
#include "widgets/uBuscaRapida.h"

#include <QDialog>
#include <QVariant>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QStatusBar;
class QTableView;
class QToolButton;

// "Busca": the modal search window of a TBuscaRapida. The user types the beginning of a value,
// runs the search on the Update Server (Enter or the button), moves through the result, sorts
// it by a column title, and chooses a row (Enter, double click) or leaves without a choice (Esc).
// Typing only moves within the rows already fetched; the server is asked again only by Enter on
// an empty result, by the button, and when a remembered search is replayed at creation.
class TfBuscaRapidaForm : public QDialog
{
    Q_OBJECT

public:
    TfBuscaRapidaForm(TBuscaRapida *pBuscaRapida, const ds::Columns &Colunas);
    ~TfBuscaRapidaForm() override;

    // Replays the component's remembered search, when it keeps one. Its error reaches the
    // caller, before the window shows.
    void FormCreate();
    void setCharCase(TEditCharCase charCase);

    QLabel *lbCampoLista;
    QLineEdit *edCampoLista;
    QToolButton *sbBusca;
    QLabel *Label1;
    QCheckBox *ckbDiferenciarMaiusMinusc;
    QTableView *DBGrid1;
    ds::DataSetModel *gridModel;
    QStatusBar *StatusBar1;

    QString campoBusca;            // the column searched and ordered by
    QVariant wValorChaveEscolhido; // the chosen key; null without a choice

    QString statusText() const;

    // The search statement for the text in the field, as sent.
    QString sqlBusca() const;
    void ExecutarBusca();
    void EscolherRegistro();
    void CancelarBusca();
    void LimparBusca();
    // Orders the fetched rows by a column: ascending, or descending when it is already
    // ascending; its title turns bold. Only while the result is open.
    void OrdenaDataSetGrid(int column);

    void done(int result) override;

private:
    ds::DataSet &dataSet() const;
    bool temLinhas() const;
    bool FormKeyDown(QWidget *target, QKeyEvent *event);
    void textoAlterado(const QString &text);
    void sbBuscaClick();
    void tituloClicado(int column);
    void GuardarCache();
    void setStatusText(const QString &text);

    TBuscaRapida *m_busca;
    QLabel *m_status;
};
