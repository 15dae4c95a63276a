/*
 * Implements the search window of TBuscaRapida. A grid shows the component's dataset. A search
 * statement is built from the grid's columns, the typed text and the default filter, and reopens
 * the dataset on Enter or the search button. Typing moves the current row by partial match.
 * Clicking a title sorts by that column and makes it the search column. A key handler routes
 * Enter, Delete, Escape and the arrows. However the window closes, done stores the last search
 * when Cache is on, and FormCreate replays it before the window shows.
 */
#include "widgets/uBuscaRapidaForm.h"

#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"
#include "widgets/DoubleClick.h"
#include "widgets/Pictures.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kRegistrosEncontrados = QStringLiteral(" Registros Encontrados");

} // namespace

// No parent: the window is top-level and owned by showFormBusca.
TfBuscaRapidaForm::TfBuscaRapidaForm(TBuscaRapida *pBuscaRapida, const ds::Columns &Colunas)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , m_busca(pBuscaRapida)
{
    setObjectName(QStringLiteral("fBuscaRapidaForm"));
    setWindowTitle(QStringLiteral("Busca"));

    lbCampoLista = new QLabel(this);
    lbCampoLista->setObjectName(QStringLiteral("lbCampoLista"));
    QFont negrito = lbCampoLista->font();
    negrito.setBold(true);
    lbCampoLista->setFont(negrito);

    edCampoLista = new QLineEdit(this);
    edCampoLista->setObjectName(QStringLiteral("edCampoLista"));
    edCampoLista->setFixedWidth(470);

    sbBusca = new QToolButton(this);
    sbBusca->setObjectName(QStringLiteral("sbBusca"));
    sbBusca->setAutoRaise(true);
    sbBusca->setIcon(widgets::picture(QStringLiteral("BTNBUSCAR")));
    sbBusca->setToolTip(QStringLiteral("Iniciar Busca dos dados"));
    sbBusca->setFocusPolicy(Qt::NoFocus);
    // The button is made square, as high as the edit.
    sbBusca->setFixedSize(edCampoLista->sizeHint().height(), edCampoLista->sizeHint().height());

    Label1 = new QLabel(QStringLiteral("* Digite o símbolo de % (porcentagem) no início do texto "
                                       "para pesquisar em qualquer parte do campo."),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    QPalette vermelho = Label1->palette();
    vermelho.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(vermelho);

    ckbDiferenciarMaiusMinusc = new QCheckBox(QStringLiteral("Diferenciar maiúsc./minúsc."), this);
    ckbDiferenciarMaiusMinusc->setObjectName(QStringLiteral("ckbDiferenciarMaiusMinusc"));

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    m_status = new QLabel(StatusBar1);
    m_status->setObjectName(QStringLiteral("StatusPanel0"));
    StatusBar1->addWidget(m_status, 1);
    setStatusText(QStringLiteral("0") + kRegistrosEncontrados);

    auto *busca = new QHBoxLayout;
    busca->setSpacing(2);
    busca->addWidget(edCampoLista);
    busca->addWidget(sbBusca);
    busca->addStretch(1);
    auto *nota = new QHBoxLayout;
    nota->setSpacing(12);
    nota->addWidget(Label1, 1);
    nota->addWidget(ckbDiferenciarMaiusMinusc, 0, Qt::AlignTop);
    auto *janela = new QVBoxLayout(this);
    janela->setContentsMargins(8, 8, 8, 0);
    janela->setSpacing(4);
    janela->addWidget(lbCampoLista);
    janela->addLayout(busca);
    janela->addLayout(nota);
    janela->addSpacing(2);
    janela->addWidget(DBGrid1, 1);
    janela->addWidget(StatusBar1);

    // The grid shows the component's dataset, closed until the first search.
    ds::DataSet &ds = dataSet();
    // The model is built over the dataset, which is then closed, so the grid starts empty to match
    // the "0" status text.
    gridModel = new ds::DataSetModel(&ds, {}, DBGrid1);
    ds::TableViewBinding *binding = ds::bindTableView(DBGrid1, gridModel);
    ds.close();
    // The label takes the title of the column whose field matches the search column, ignoring
    // case. If several match, the last one wins; if none does, the label stays empty.
    campoBusca = m_busca->campoPesquisa();
    gridModel->setColumns(Colunas);
    for (int c = 0; c < Colunas.size(); ++c)
        if (Colunas[c].fieldName.compare(campoBusca, Qt::CaseInsensitive) == 0)
            lbCampoLista->setText(Colunas[c].title);

    DBGrid1->verticalHeader()->hide();
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    // Tab leaves the grid instead of moving between cells.
    DBGrid1->setTabKeyNavigation(false);
    // The current row and any selected cell: light blue with black text, written 2 pixels
    // from the cell's left edge, at its top.
    binding->setCellPainter(
        [this](QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) {
            // Only cells in the dataset's current row, or selected cells, are painted here.
            // Returning false leaves every other cell to the default painting.
            const ds::DataSet *d = gridModel->dataSet();
            const bool atual = d && index.row() == d->currentPosition();
            if (!atual && !(option.state & QStyle::State_Selected))
                return false;
            p->save();
            p->fillRect(option.rect, QColor(166, 202, 240));
            p->setPen(Qt::black);
            p->setFont(option.font);
            p->drawText(option.rect.adjusted(2, 1, -2, 0), Qt::AlignLeft | Qt::AlignTop,
                        index.data().toString());
            p->restore();
            return true;
        });
    gridModel->onTitleClick = [this](int column) { tituloClicado(column); };

    // A double click chooses only when rows are shown; on an empty or closed grid it does nothing.
    new widgets::GridDoubleClick(DBGrid1, [this] {
        ui::guard([this] {
            if (temLinhas())
                EscolherRegistro();
        });
    });
    connect(sbBusca, &QToolButton::clicked, this,
            [this] { ui::guard([this] { sbBuscaClick(); }); });
    connect(edCampoLista, &QLineEdit::textChanged, this,
            [this](const QString &text) { ui::guard([&] { textoAlterado(text); }); });
    new ui::KeyPreview(this, [this](QWidget *target, QKeyEvent *e) {
        // tratada starts false, so a key counts as unhandled unless FormKeyDown returns true.
        bool tratada = false;
        ui::guard([&] { tratada = FormKeyDown(target, e); });
        return tratada;
    });
    edCampoLista->setFocus();
}

TfBuscaRapidaForm::~TfBuscaRapidaForm() = default;

ds::DataSet &TfBuscaRapidaForm::dataSet() const
{
    return m_busca->dataSet();
}

bool TfBuscaRapidaForm::temLinhas() const
{
    const ds::DataSet &ds = dataSet();
    // A closed dataset counts as having no rows.
    return ds.isActive() && !ds.isEmpty();
}

void TfBuscaRapidaForm::setCharCase(TEditCharCase charCase)
{
    applyCharCase(edCampoLista, charCase);
}

void TfBuscaRapidaForm::FormCreate()
{
    // The search is replayed only when Cache is on and the last search left a current row.
    if (!m_busca->Cache || !m_busca->FCached)
        return;
    edCampoLista->setText(m_busca->FUltimaPesquisa);
    // An error here is not caught, so it reaches the caller of showFormBusca.
    ExecutarBusca();
    try {
        dataSet().locate(m_busca->CampoChave, m_busca->FUltimoValorChave,
                         ds::LocateOption::CaseInsensitive | ds::LocateOption::PartialKey);
    } catch (const std::exception &) {
        // The remembered row may have gone: the first row stays current.
    }
}

QString TfBuscaRapidaForm::statusText() const
{
    return m_status->text();
}

void TfBuscaRapidaForm::setStatusText(const QString &text)
{
    m_status->setText(text);
}

QString TfBuscaRapidaForm::sqlBusca() const
{
    // The selected columns are exactly the grid's columns, in order. The statement assumes at
    // least one column.
    QString sql = QStringLiteral("SELECT A.") + gridModel->fieldNameAt(0);
    for (int c = 1; c < gridModel->columnCount(); ++c)
        sql += QStringLiteral(", A.") + gridModel->fieldNameAt(c);
    sql += QStringLiteral(" FROM ") + m_busca->NomeTabela + QStringLiteral(" A WHERE 1=1 ");
    const QString texto = edCampoLista->text();
    // Empty text adds no condition, so every row the default filter admits is listed.
    if (!texto.isEmpty()) {
        // Example: search column NOME, text "Jo". Checked gives " AND A.NOME LIKE('Jo%') ";
        // unchecked gives " AND Lower(A.NOME) LIKE('jo%') ". A leading % typed by the user matches
        // anywhere in the column.
        if (ckbDiferenciarMaiusMinusc->isChecked())
            sql += QStringLiteral(" AND A.") + campoBusca + QStringLiteral(" LIKE(") +
                   QStringLiteral("'") + TBuscaRapida::literal(texto) + QStringLiteral("%") +
                   QStringLiteral("'") + QStringLiteral(") ");
        else
            sql += QStringLiteral(" AND Lower(A.") + campoBusca + QStringLiteral(") LIKE(") +
                   QStringLiteral("'") + TBuscaRapida::literal(QLocale().toLower(texto)) +
                   QStringLiteral("%") + QStringLiteral("'") + QStringLiteral(") ");
    }
    sql += QStringLiteral(" ") + m_busca->FiltroDefault;
    // Rows come ordered by the search column, which is what lets textoAlterado find a prefix.
    sql += QStringLiteral(" Order by ") + campoBusca;
    return sql;
}

void TfBuscaRapidaForm::ExecutarBusca()
{
    ds::DataSet &ds = dataSet();
    const QString sql = sqlBusca();
    ds.close();
    ds.setCommandText(sql);
    ds.open();
    // The count is shown before onAfterOpen runs, so the handler sees the status already updated.
    setStatusText(QString::number(ds.recordCount()) + kRegistrosEncontrados);
    if (m_busca->onAfterOpen)
        m_busca->onAfterOpen(m_busca);
}

void TfBuscaRapidaForm::EscolherRegistro()
{
    // Without rows, choosing clears the component's values and leaves the window open.
    if (!temLinhas()) {
        m_busca->Limpar();
        wValorChaveEscolhido = QVariant();
        return;
    }
    ds::DataSet &ds = dataSet();
    m_busca->ValorChave = ds.fieldByName(m_busca->CampoChave).value();
    m_busca->ValorLista = ds.fieldByName(m_busca->CampoLista).value();
    // showFormBusca reads this after exec to look the key up again.
    wValorChaveEscolhido = m_busca->ValorChave;
    accept();
}

void TfBuscaRapidaForm::CancelarBusca()
{
    m_busca->Limpar();
    wValorChaveEscolhido = QVariant();
    // reject goes through done, so the cache is stored also on cancel.
    reject();
}

void TfBuscaRapidaForm::LimparBusca()
{
    dataSet().close();
    m_busca->Limpar();
    edCampoLista->clear();
    setStatusText(QStringLiteral("0") + kRegistrosEncontrados);
    // Clearing the edit above emits textChanged, which calls LimparBusca once more. That nested
    // call finds the edit already empty, so it emits nothing further.
    m_busca->limparCache();
}

void TfBuscaRapidaForm::GuardarCache()
{
    ds::DataSet &ds = dataSet();
    // The typed text is always kept. A key is kept only when rows exist; otherwise FCached is
    // false and FormCreate will not replay.
    if (m_busca->Cache) {
        m_busca->FUltimaPesquisa = edCampoLista->text();
        if (temLinhas()) {
            m_busca->FUltimoValorChave = ds.fieldByName(m_busca->CampoChave).value();
            m_busca->FCached = true;
        } else {
            m_busca->FUltimoValorChave = QVariant();
            m_busca->FCached = false;
        }
    }
    // The sort index is dropped on every close, so the next query starts unsorted.
    ds.clearIndexDefs();
    ds.setIndexFieldNames(QString());
}

void TfBuscaRapidaForm::done(int result)
{
    // Guarded so that a failure while storing the search cannot keep the window from closing.
    ui::guard([this] { GuardarCache(); });
    QDialog::done(result);
}

bool TfBuscaRapidaForm::FormKeyDown(QWidget *target, QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter searches while nothing is listed and chooses once rows are shown. So typing a text
        // and pressing Enter twice searches, then picks the current row.
        if (temLinhas())
            EscolherRegistro();
        else
            ExecutarBusca();
        return true;
    // Delete is consumed wherever the focus is, even in the edit, where it clears the whole search
    // instead of one character.
    case Qt::Key_Delete:
        LimparBusca();
        return true;
    case Qt::Key_Escape:
        CancelarBusca();
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // Only in the edit do the arrows move the dataset's row; in the grid they keep their usual
        // handling.
        if (target != edCampoLista)
            return false;
        if (temLinhas()) {
            if (event->key() == Qt::Key_Down)
                dataSet().next();
            else
                dataSet().prior();
        }
        // Consumed even with no rows, so the cursor in the edit does not move.
        return true;
    default:
        return false;
    }
}

void TfBuscaRapidaForm::textoAlterado(const QString &text)
{
    // Empty text clears the search and closes the dataset; the check below then returns.
    if (text.isEmpty())
        LimparBusca();
    if (!temLinhas())
        return;
    try {
        // Moves within the rows already loaded, with no new query. Example: typing "ma" goes to
        // the first row whose search column starts with "ma" in any case.
        dataSet().locate(campoBusca, text,
                         ds::LocateOption::CaseInsensitive | ds::LocateOption::PartialKey);
    } catch (const std::exception &) {
        // A text the column cannot be compared with leaves the current row where it is.
    }
}

void TfBuscaRapidaForm::sbBuscaClick()
{
    // The button stays disabled while the query runs. Failures are shown in a box instead of
    // propagating, and the button is enabled again either way.
    sbBusca->setEnabled(false);
    try {
        ExecutarBusca();
    } catch (const std::exception &e) {
        ui::messageBox(QStringLiteral("ERRO AO CONSULTAR BANCO DE DADOS!\r\r") + kv::messageOf(e),
                       QStringLiteral("ERRO"), ui::Icon::Error);
    }
    sbBusca->setEnabled(true);
}

void TfBuscaRapidaForm::OrdenaDataSetGrid(int column)
{
    ds::DataSet &ds = dataSet();
    if (!ds.isActive())
        return;
    const QString campo = gridModel->fieldNameAt(column);
    const int indice = ds.fieldIndex(campo);
    // Unknown fields and calculated columns are not sorted.
    if (indice < 0 || ds.isCalculated(indice))
        return;
    const QString atual = ds.indexName();
    ds.setIndexFieldNames(QString());
    ds.clearIndexDefs();
    // Example: the first click on NOME builds the ascending idxNormaNOME. A second click finds
    // that index current and switches to the descending idxDescNOME. A third click goes back to
    // ascending.
    if (atual == QStringLiteral("idxNorma") + campo) {
        ds.addIndex(QStringLiteral("idxDesc") + campo, campo, true);
        ds.setIndexName(QStringLiteral("idxDesc") + campo);
    } else {
        ds.addIndex(QStringLiteral("idxNorma") + campo, campo, false);
        ds.setIndexName(QStringLiteral("idxNorma") + campo);
    }
    // Only the sorted column's title is bold.
    for (int c = 0; c < gridModel->columnCount(); ++c)
        gridModel->setTitleBold(c, c == column);
}

void TfBuscaRapidaForm::tituloClicado(int column)
{
    OrdenaDataSetGrid(column);
    // The clicked column becomes the search column, and its title becomes the label.
    campoBusca = gridModel->fieldNameAt(column);
    lbCampoLista->setText(gridModel->headerData(column, Qt::Horizontal).toString());
    edCampoLista->clear();
    edCampoLista->setFocus();
}
