/*
 * A modal search over the system's functions, each joined to its module, that returns the codes of
 * the rows the user marks. The caller fills lFunJaTem before exec() to leave those codes out, then
 * reads lFunCod after the dialog closes; m_wFunCod holds the row that was current at OK. Filter
 * values in the top panel feed AplicarFiltro, which copies the query result into cdsEscolha, the
 * local table behind the grid. Marks are an X in the Marca column, toggled by F4 or a double click
 * and set or cleared for every row by F5 and F6. OK filters cdsEscolha down to the marked rows to
 * collect their codes.
 */
#include "access/uBuscaFuncao.h"

#include "access/DialogSupport.h"
#include "access/uUserControl.h"
#include "platform/dataset/DataSetModel.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"
#include "widgets/Pictures.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableView>

using accessui::dialogButton;
using accessui::label;

namespace {

const QString kMarca = QStringLiteral("Marca");
const QString kFUNCOD = QStringLiteral("FUNCOD");
// The query fills Marca with a single space, which is kDesmarcado, so a freshly loaded row starts
// unmarked.
const QString kMarcado = QStringLiteral("X");
const QString kDesmarcado = QStringLiteral(" ");

// The mark column is drawn in red bold.
class MarcaDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The colours are set after the base call, so they win over the palette, selected rows
    // included.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font.setBold(true);
        option->palette.setColor(QPalette::Text, Qt::red);
        option->palette.setColor(QPalette::HighlightedText, Qt::red);
        option->displayAlignment = Qt::AlignCenter;
    }
};

} // namespace

TfrmBuscaFuncao::TfrmBuscaFuncao(TUserControl *pUC)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , cdsModulo(QStringLiteral("cdsModulo"))
    , cdsEscolha(QStringLiteral("cdsEscolha"))
    , m_uc(pUC)
{
    setObjectName(QStringLiteral("frmBuscaFuncao"));
    setWindowTitle(QStringLiteral("Localizar uma função"));
    setFixedSize(571, 435);

    auto *panel1 = new QFrame(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFrameShape(QFrame::StyledPanel);
    panel1->setGeometry(0, 0, 571, 62);
    label(panel1, QStringLiteral("Modulo"), QRect(8, 6, 180, 18));
    cbModulo = new QComboBox(panel1);
    cbModulo->setObjectName(QStringLiteral("cbModulo"));
    cbModulo->setGeometry(8, 26, 190, 26);
    label(panel1, QStringLiteral("Código"), QRect(206, 6, 60, 18));
    edFunCod = new QLineEdit(panel1);
    edFunCod->setObjectName(QStringLiteral("edFunCod"));
    edFunCod->setGeometry(206, 26, 60, 26);
    edFunCod->setMaxLength(4);
    // Only up to four digits can be typed, so the number AplicarFiltro puts into the SQL comes
    // from digits alone.
    edFunCod->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,4}")), edFunCod));
    label(panel1, QStringLiteral("Função"), QRect(274, 6, 240, 18));
    edFunNome = accessui::upperCaseEdit(panel1, QStringLiteral("edFunNome"));
    edFunNome->setMaxLength(50);
    edFunNome->setGeometry(274, 26, 246, 26);
    btnFiltrar =
        dialogButton(panel1, QStringLiteral("btnFiltrar"), QString(), QRect(528, 24, 34, 30));
    btnFiltrar->setIcon(widgets::picture(QStringLiteral("BTNBUSCAR")));
    btnFiltrar->setToolTip(QStringLiteral("Filtrar"));

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(8, 70, 555, 310);
    gridModel = new ds::DataSetModel(&cdsEscolha,
                                     {{QStringLiteral("MODNOME"), QStringLiteral("Modulo"), 176},
                                      {kFUNCOD, QStringLiteral("Código"), 51},
                                      {QStringLiteral("FUNNOME"), QStringLiteral("Função"), 218},
                                      {kMarca, kMarca, 60}},
                                     DBGrid1);
    ds::bindTableView(DBGrid1, gridModel);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->setWordWrap(false);
    // Column 3 is Marca in the column list above; reordering the columns means moving this index
    // too.
    DBGrid1->setItemDelegateForColumn(3, new MarcaDelegate(DBGrid1));

    label(this, QStringLiteral("F4 - Marca / Desmarca"), QRect(8, 388, 140, 18));
    label(this, QStringLiteral("F5 - Marca Tudo"), QRect(8, 408, 140, 18));
    label(this, QStringLiteral("F6 - Desmarca Tudo"), QRect(150, 388, 140, 18));
    btnCancelar = dialogButton(this, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"),
                               QRect(373, 394, 92, 32));
    btnOk =
        dialogButton(this, QStringLiteral("btnOk"), QStringLiteral("OK"), QRect(471, 394, 92, 32));

    setTabOrder(cbModulo, edFunCod);
    setTabOrder(edFunCod, edFunNome);
    setTabOrder(edFunNome, btnFiltrar);
    setTabOrder(btnFiltrar, DBGrid1);
    setTabOrder(DBGrid1, btnOk);
    setTabOrder(btnOk, btnCancelar);

    connect(btnFiltrar, &QPushButton::clicked, this, [this] { btnFiltrarClick(); });
    // OK and double click run inside ui::guard; btnFiltrarClick wraps itself.
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::guard([this] { btnOkClick(); }); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
    connect(DBGrid1, &QTableView::doubleClicked, this,
            [this] { ui::guard([this] { MarcaDesmarca(); }); });
    new ui::KeyPreview(this, [this](QWidget *target, QKeyEvent *e) {
        // tratada starts false, so when FormKey does not finish, the key is passed on.
        bool tratada = false;
        ui::guard([&] { tratada = FormKey(target, e); });
        return tratada;
    });

    // The modules: every one of them, by name, with a blank first line for "any module".
    m_uc->iniciatrans();
    m_uc->AbreSQL(QStringLiteral("SELECT MODCOD, MODNOME FROM UCMODULO ORDER BY MODNOME"));
    cdsModulo.copyFrom(m_uc->dataSet());
    // The component's dataset is closed once copied, so later queries can reuse it.
    m_uc->dataSet().close();
    m_uc->CommitTrans();
    // The blank first line carries an invalid QVariant, which AplicarFiltro reads as no module
    // condition.
    cbModulo->addItem(QString(), QVariant());
    for (int i = 0; i < cdsModulo.recordCount(); ++i)
        cbModulo->addItem(cdsModulo.textAt(i, cdsModulo.fieldIndex(QStringLiteral("MODNOME"))),
                          cdsModulo.valueAt(i, cdsModulo.fieldIndex(QStringLiteral("MODCOD"))));
    cbModulo->setCurrentIndex(0);
    m_wFunCod = 0;
    cbModulo->setFocus();
}

void TfrmBuscaFuncao::AplicarFiltro()
{
    QString sql = QStringLiteral("SELECT B.MODNOME, A.FUNCOD, A.FUNNOME, ' ' as Marca FROM "
                                 "UCFUNCOES A, UCMODULO B WHERE A.MODCOD=B.MODCOD");
    ds::Params params;
    const QVariant modulo = cbModulo->currentData();
    // Module and code enter the text through QString::number, so only a number reaches the SQL.
    if (modulo.isValid() && !modulo.isNull())
        sql += QStringLiteral(" and A.MODCOD = ") + QString::number(modulo.toInt());
    if (!edFunCod->text().isEmpty())
        sql += QStringLiteral(" and A.FUNCOD = ") + QString::number(edFunCod->text().toInt());
    if (!edFunNome->text().isEmpty()) {
        // The name travels as a parameter, so an apostrophe in it is just a character.
        sql += QStringLiteral(" and A.FUNNOME LIKE ('%' || :FUNNOME || '%')");
        params.push_back({QStringLiteral("FUNNOME"), ds::FieldType::Text, edFunNome->text()});
    }
    if (!lFunJaTem.isEmpty()) {
        sql += QStringLiteral(" and A.FUNCOD not in (");
        for (int codigo : std::as_const(lFunJaTem))
            sql += QString::number(codigo) + QLatin1Char(',');
        // The closing 0 follows the last comma; with lFunJaTem {5, 8} the text reads "not in
        // (5,8,0)".
        sql += QStringLiteral("0)");
    }
    // With module 3, code 12, no name and lFunJaTem {5, 8}, the condition becomes
    // "A.MODCOD=B.MODCOD and A.MODCOD = 3 and A.FUNCOD = 12 and A.FUNCOD not in (5,8,0)".
    sql += QStringLiteral(" order by B.MODNOME, A.FUNNOME");

    m_uc->iniciatrans();
    m_uc->AbreSQL(sql, params);
    // Turning the filter off before the copy keeps the Marca = 'X' filter left by an earlier OK
    // from hiding the new rows.
    cdsEscolha.setFiltered(false);
    cdsEscolha.copyFrom(m_uc->dataSet());
    m_uc->dataSet().close();
    m_uc->CommitTrans();
}

void TfrmBuscaFuncao::btnFiltrarClick()
{
    ui::guard([this] {
        ui::withButtonDisabled(btnFiltrar, [this] {
            AplicarFiltro();
            DBGrid1->setFocus();
        });
    });
}

void TfrmBuscaFuncao::MarcaDesmarca()
{
    if (!cdsEscolha.isActive() || cdsEscolha.isEmpty())
        return;
    cdsEscolha.edit();
    ds::Field marca = cdsEscolha.fieldByName(kMarca);
    // Anything other than X, the initial space included, becomes X; X becomes a space.
    marca.setValue(marca.toString() == kMarcado ? kDesmarcado : kMarcado);
    cdsEscolha.post();
}

void TfrmBuscaFuncao::marcaTodas(const QString &marca)
{
    if (!cdsEscolha.isActive() || cdsEscolha.isEmpty())
        return;
    // Controls are disabled so the grid is not redrawn for every edited row; Resume turns them
    // back on even when an edit throws.
    cdsEscolha.disableControls();
    struct Resume
    {
        ds::DataSet &ds;
        ~Resume() { ds.enableControls(); }
    } resume{cdsEscolha};
    const ds::Bookmark onde = cdsEscolha.bookmark();
    for (cdsEscolha.first(); !cdsEscolha.eof(); cdsEscolha.next()) {
        cdsEscolha.edit();
        cdsEscolha.fieldByName(kMarca).setValue(marca);
        cdsEscolha.post();
    }
    // The cursor goes back to the row that was current before the loop.
    cdsEscolha.gotoBookmark(onde);
}

void TfrmBuscaFuncao::MarcaTudo()
{
    marcaTodas(kMarcado);
}

void TfrmBuscaFuncao::DesmarcaTudo()
{
    marcaTodas(kDesmarcado);
}

void TfrmBuscaFuncao::btnOkClick()
{
    if (!cdsEscolha.isActive() || cdsEscolha.isEmpty())
        return;
    // The current row is read before filtering, so m_wFunCod is that row whether it is marked or
    // not.
    m_wFunCod = cdsEscolha.fieldByName(kFUNCOD).toInt();
    cdsEscolha.disableControls();
    struct Resume
    {
        ds::DataSet &ds;
        ~Resume() { ds.enableControls(); }
    } resume{cdsEscolha};
    const ds::Bookmark onde = cdsEscolha.bookmark();
    cdsEscolha.setFiltered(false);
    cdsEscolha.setFilter(QStringLiteral(" Marca = 'X'"));
    cdsEscolha.setFiltered(true);
    if (cdsEscolha.isEmpty()) {
        // Nothing marked: every row shows again, where the cursor was, and the window stays.
        cdsEscolha.setFiltered(false);
        cdsEscolha.gotoBookmark(onde);
        return;
    }
    // Codes are collected in table order, that is by module name, then function name.
    lFunCod.clear();
    for (cdsEscolha.first(); !cdsEscolha.eof(); cdsEscolha.next())
        lFunCod.push_back(cdsEscolha.fieldByName(kFUNCOD).toInt());
    accept();
}

void TfrmBuscaFuncao::btnCancelarClick()
{
    // Clearing the results leaves the caller with nothing to add after a cancel.
    m_wFunCod = 0;
    lFunCod.clear();
    reject();
}

bool TfrmBuscaFuncao::FormKey(QWidget *target, QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the grid confirms the choice; anywhere else it moves to the next control, like
        // in the other dialogs.
        if (target == DBGrid1 || DBGrid1->isAncestorOf(target))
            btnOk->click();
        else
            ui::focusNext(this, target);
        return true;
    case Qt::Key_Escape:
        btnCancelar->click();
        return true;
    default:
        break;
    }
    // The rest only with a current row in the list.
    if (!cdsEscolha.isActive() || cdsEscolha.isEmpty())
        return false;
    // Up and Down typed in the filter boxes move the grid's row, so the list can be walked without
    // leaving the box.
    const bool naGrade = target == DBGrid1 || DBGrid1->isAncestorOf(target);
    switch (event->key()) {
    case Qt::Key_Up:
        if (naGrade)
            return false; // the grid moves itself
        cdsEscolha.prior();
        return true;
    case Qt::Key_Down:
        if (naGrade)
            return false;
        cdsEscolha.next();
        return true;
    case Qt::Key_F4:
        // F4 to F6 act on the list from any control of the dialog.
        MarcaDesmarca();
        return true;
    case Qt::Key_F5:
        MarcaTudo();
        return true;
    case Qt::Key_F6:
        DesmarcaTudo();
        return true;
    default:
        break;
    }
    return false;
}
