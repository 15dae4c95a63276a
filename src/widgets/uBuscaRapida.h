#pragma once

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class TfBuscaRapidaForm;

// Letter case of a text field: as typed, or turned into upper or lower case while typing.
enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

class QLineEdit;
// Turns what is typed into `edit` into upper or lower case as it is typed (normal: as typed).
void applyCharCase(QLineEdit *edit, TEditCharCase charCase);

// Picks one row of a table on the Update Server through the search window TfBuscaRapidaForm,
// and answers simple questions about that table. Every operation writes a complete SELECT into
// the command text of ClientDataSet (whose provider takes statements from the client), opens it,
// reads what it needs and closes it again, also when the server refuses the statement (its error
// reaches the caller). A chosen row is given as ValorChave (its key) and ValorLista (its
// description); both are null when nothing was chosen or found.
//
// Values and search texts go into the statements between single quotes with every quote inside
// them doubled, so a name like D'Ouro is looked up as itself.
class TBuscaRapida : public QObject
{
    Q_OBJECT

public:
    explicit TBuscaRapida(QObject *owner = nullptr);
    ~TBuscaRapida() override;

    QString NomeTabela; // the table, after FROM with the alias A
    QString CampoChave; // key column
    QString CampoLista; // description column; default search column and key-lookup order
    QPointer<ds::DataSet> ClientDataSet; // not owned
    QVariant ValorChave;
    QVariant ValorLista;
    QString MascaraChave;    // kept with the component; no operation reads it
    QString FiltroDefault;   // appended after the WHERE clause as written (empty or " AND …")
    ds::Columns ColunasGrid; // the search window's columns and the search's selected columns
    int FormWidth = 600;
    int FormHeight = 410;
    TEditCharCase CharCase = TEditCharCase::ecNormal;
    QString CampoDefaultParaPesquisa; // search column when not empty, else CampoLista
    bool Cache = false;               // remember the last search between openings of the window
    // Called after each search of the window has opened its result, with this component.
    std::function<void(TBuscaRapida *)> onAfterOpen;

    // Shows the search window modally; leaves the choice in ValorChave and ValorLista, read
    // again from the server by key.
    void showFormBusca();
    // Looks the key up; sets ValorChave and ValorLista; true when a row was found. An empty
    // text sends nothing and answers false.
    bool ExisteValorChave(const QString &pValor);
    // The same lookup for a key given as a variant (null looks up ''); answers the description.
    QVariant ExisteValorLista(const QVariant &pValor);
    // The number of rows the default filter admits.
    int QuantasOpcoesExistem();
    // The key of the first row the default filter admits (null when none).
    QVariant ValorChavePrimeiraOpcao();
    void Limpar();

    // The statement texts, as sent.
    QString sqlChave(const QString &valor) const;
    QString sqlQuantas() const;
    QString sqlPrimeiraOpcao() const;

    // The column searched when the window opens: CampoDefaultParaPesquisa or CampoLista.
    QString campoPesquisa() const;

    // A text as an SQL string literal's contents: each quote doubled.
    static QString literal(const QString &text);

private:
    friend class TfBuscaRapidaForm;

    ds::DataSet &dataSet() const;
    // The key lookup: sets ValorChave and ValorLista from the row found (null when none).
    bool procuraChave(const QString &valor);
    void limparCache();

    // The last search, kept while Cache is on (the window maintains them).
    QString FUltimaPesquisa;
    QVariant FUltimoValorChave;
    bool FCached = false;
};
