/*
 * Implements the quick-search component. Each lookup builds a complete SELECT from the table, the
 * key and description columns and the default filter, makes it the dataset's command text and
 * opens it. It reads what it needs, and CloseAtEnd closes the dataset again even when open throws.
 * showFormBusca lends the dataset to the search window and then looks the chosen key up again, so
 * ValorChave and ValorLista come from a fresh query. applyCharCase attaches a validator that
 * changes the case of typed text.
 */
#include "widgets/uBuscaRapida.h"

#include "platform/core/Error.h"
#include "widgets/uBuscaRapidaForm.h"

#include <QLineEdit>
#include <QValidator>

#include <memory>

namespace {

class CharCaseValidator : public QValidator
{
public:
    CharCaseValidator(TEditCharCase charCase, QObject *parent)
        : QValidator(parent)
        , m_case(charCase)
    {
    }
    State validate(QString &input, int &) const override
    {
        // The validator never rejects anything; it rewrites the input in place, so "abc" becomes
        // "ABC" under ecUpperCase. Any other case is lowered, which is why ecNormal gets no
        // validator at all.
        input = m_case == TEditCharCase::ecUpperCase ? input.toUpper() : input.toLower();
        return Acceptable;
    }

private:
    TEditCharCase m_case;
};

// Closes the dataset when the operation ends, however it ends.
struct CloseAtEnd
{
    ds::DataSet &ds;
    ~CloseAtEnd() { ds.close(); }
};

} // namespace

void applyCharCase(QLineEdit *edit, TEditCharCase charCase)
{
    // Only an earlier validator of this kind is deleted, and only later. Any other validator is
    // just replaced by setValidator.
    if (auto *old = dynamic_cast<CharCaseValidator *>(const_cast<QValidator *>(edit->validator())))
        old->deleteLater();
    edit->setValidator(charCase == TEditCharCase::ecNormal ? nullptr
                                                           : new CharCaseValidator(charCase, edit));
}

TBuscaRapida::TBuscaRapida(QObject *owner)
    : QObject(owner)
{
}

TBuscaRapida::~TBuscaRapida() = default;

ds::DataSet &TBuscaRapida::dataSet() const
{
    // Every operation goes through here, so a missing dataset fails with a message naming this
    // component's object name.
    if (!ClientDataSet)
        throw kv::Error(QStringLiteral("Configure a propriedade ClientDataSet de ") + objectName());
    return *ClientDataSet;
}

QString TBuscaRapida::literal(const QString &text)
{
    QString out = text;
    // Example: "D'Ouro" becomes "D''Ouro".
    return out.replace(QLatin1Char('\''), QStringLiteral("''"));
}

QString TBuscaRapida::campoPesquisa() const
{
    return CampoDefaultParaPesquisa.isEmpty() ? CampoLista : CampoDefaultParaPesquisa;
}

QString TBuscaRapida::sqlChave(const QString &valor) const
{
    QString sql;
    // When key and description are the same column, compared without case, it is selected once.
    // Example: key CODIGO, description NOME, value "7": "SELECT A.CODIGO,  A.NOME FROM T A WHERE
    // A.CODIGO = '7'", followed by the filter and " Order by NOME".
    if (CampoChave.compare(CampoLista, Qt::CaseInsensitive) != 0)
        sql = QStringLiteral("SELECT A.") + CampoChave + QStringLiteral(",  A.") + CampoLista +
              QStringLiteral(" FROM ") + NomeTabela + QStringLiteral(" A WHERE A.") + CampoChave +
              QStringLiteral(" = ") + QStringLiteral("'") + literal(valor) + QStringLiteral("'");
    else
        sql = QStringLiteral("SELECT A.") + CampoChave + QStringLiteral(" FROM ") + NomeTabela +
              QStringLiteral(" A WHERE A.") + CampoChave + QStringLiteral(" = ") +
              QStringLiteral("'") + literal(valor) + QStringLiteral("'");
    // FiltroDefault follows the key condition directly, so it has to be empty or start with AND.
    return sql + QStringLiteral(" ") + FiltroDefault + QStringLiteral("  Order by ") + CampoLista;
}

QString TBuscaRapida::sqlQuantas() const
{
    // "WHERE 1=1" lets FiltroDefault start with AND even though the statement has no condition of
    // its own.
    return QStringLiteral("Select Count(1) as QTD FROM ") + NomeTabela +
           QStringLiteral(" A WHERE 1=1 ") + QStringLiteral(" ") + FiltroDefault;
}

QString TBuscaRapida::sqlPrimeiraOpcao() const
{
    return QStringLiteral("Select First 1 ") + CampoChave + QStringLiteral(" FROM ") + NomeTabela +
           QStringLiteral(" A WHERE 1=1 ") + QStringLiteral(" ") + FiltroDefault;
}

bool TBuscaRapida::ExisteValorChave(const QString &pValor)
{
    // An empty key clears both values without sending a query.
    if (pValor.isEmpty()) {
        Limpar();
        return false;
    }
    return procuraChave(pValor);
}

QVariant TBuscaRapida::ExisteValorLista(const QVariant &pValor)
{
    // Unlike ExisteValorChave, a null value still sends a query, for ''. The answer is ValorLista,
    // which is null when no row matches.
    procuraChave(pValor.isNull() ? QString() : pValor.toString());
    return ValorLista;
}

bool TBuscaRapida::procuraChave(const QString &valor)
{
    ds::DataSet &ds = dataSet();
    // The search window may leave a sort index and fields from its own statement. Both are cleared
    // so the fields follow the new statement.
    ds.setIndexName(QString());
    ds.close();
    ds.clearFields();
    ds.setCommandText(sqlChave(valor));
    // The guard is declared before open, so the dataset closes even when open or a field lookup
    // throws.
    CloseAtEnd closeAtEnd{ds};
    ds.open();
    if (ds.isEmpty()) {
        Limpar();
        return false;
    }
    ValorChave = ds.fieldByName(CampoChave).value();
    ValorLista = ds.fieldByName(CampoLista).value();
    return true;
}

int TBuscaRapida::QuantasOpcoesExistem()
{
    ds::DataSet &ds = dataSet();
    ds.close();
    CloseAtEnd closeAtEnd{ds};
    ds.setCommandText(sqlQuantas());
    ds.open();
    // A count statement gives exactly one row, so QTD is read without checking for an empty
    // result.
    return ds.fieldByName(QStringLiteral("QTD")).toInt();
}

QVariant TBuscaRapida::ValorChavePrimeiraOpcao()
{
    ds::DataSet &ds = dataSet();
    ds.close();
    CloseAtEnd closeAtEnd{ds};
    ds.setCommandText(sqlPrimeiraOpcao());
    ds.open();
    return ds.isEmpty() ? QVariant() : ds.fieldByName(CampoChave).value();
}

void TBuscaRapida::Limpar()
{
    ValorChave = QVariant();
    ValorLista = QVariant();
}

void TBuscaRapida::limparCache()
{
    // The remembered search is only kept while Cache is on, so it is only cleared then.
    if (!Cache)
        return;
    FUltimaPesquisa.clear();
    FUltimoValorChave = QVariant();
    FCached = false;
}

void TBuscaRapida::showFormBusca()
{
    ds::DataSet &ds = dataSet();
    // The grid starts unsorted: any index left from an earlier opening is removed.
    ds.setIndexFieldNames(QString());
    ds.clearIndexDefs();
    CloseAtEnd closeAtEnd{ds};
    auto form = std::make_unique<TfBuscaRapidaForm>(this, ColunasGrid);
    form->resize(FormWidth, FormHeight);
    form->setCharCase(CharCase);
    // A remembered search is replayed before the window shows; its error reaches the caller.
    form->FormCreate();
    // Blocks until the window closes. By then its done has already stored the cache.
    form->exec();
    const QVariant escolhido = form->wValorChaveEscolhido;
    // The window and its grid are freed before the lookup reopens the dataset.
    form.reset();
    // The choice is read again by key. Nothing chosen, for example after Escape, clears both
    // values.
    if (!escolhido.isNull())
        ExisteValorChave(escolhido.toString());
    else
        Limpar();
}
