/*
 * Helpers shared by the user and profile registration forms: permission-checked commands,
 * read-only grids and local tables filled from the component's queries. The permission rows of the
 * record being edited flow from a vector of TFuncao into a local table (showPermissions), are
 * added to or removed from there (addPermissions, removePermission), and are read back into new
 * TFuncao objects (readPermissions). createPermissionTable must run first, since the other
 * permission helpers read and write its four fields by name. Queries go through the component's
 * single dataset, so each result is copied out and that dataset is closed before the next one
 * opens.
 */
#include "access/CadastroSupport.h"

#include "access/uBuscaFuncao.h"
#include "access/uFuncao.h"
#include "access/uUserControl.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/Ui.h"

#include <QHeaderView>
#include <QTableView>

namespace accessui {

namespace {

const QString kAtencao = QStringLiteral("ATENÇÃO");
const QString kFUNCOD = QStringLiteral("FUNCOD");
const QString kFUNNOME = QStringLiteral("FUNNOME");
const QString kModCod = QStringLiteral("ModCod");
const QString kModNome = QStringLiteral("ModNome");

} // namespace

// Walks the lines one by one and compares the whole text, case included; an empty list gives
// false.
bool hasLine(const QListWidget *list, const QString &text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return true;
    return false;
}

void funcaoNaoPermitida()
{
    ui::messageBox(QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"), kAtencao,
                   ui::Icon::Warning);
}

void permittedCommand(QAbstractButton *button, TUserControl &uc, int funcao,
                      const std::function<void()> &command)
{
    // The button stays disabled through both the check and the command, so a second click cannot
    // start the command again while it runs.
    ui::withButtonDisabled(button, [&] {
        // A refused function returns before `command`, so nothing the command would change is
        // touched.
        if (!uc.Permite(funcao, true)) {
            funcaoNaoPermitida();
            return;
        }
        command();
    });
}

QTableView *readOnlyGrid(QWidget *parent, const QString &name, ds::DataSet *dataSet,
                         const ds::Columns &columns)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(name);
    // The model is parented to the grid, so it is deleted along with the grid.
    auto *model = new ds::DataSetModel(dataSet, columns, grid);
    ds::bindTableView(grid, model);
    grid->verticalHeader()->hide();
    grid->setWordWrap(false);
    grid->horizontalHeader()->setHighlightSections(false);
    return grid;
}

void fillGrid(TUserControl &uc, ds::DataSet &grid, const QString &sql, const ds::Params &params)
{
    // A bookmark is taken only when there is a current row to come back to; otherwise it stays
    // invalid and no repositioning is tried.
    ds::Bookmark onde;
    if (grid.isActive() && !grid.isEmpty())
        onde = grid.bookmark();
    uc.AbreSQL(sql, params);
    grid.copyFrom(uc.dataSet());
    // Closing the component's dataset after the copy leaves it free for the next query; the rows
    // live on only in `grid`.
    uc.dataSet().close();
    if (onde.isValid()) {
        try {
            grid.gotoBookmark(onde);
        } catch (const std::exception &) {
            // The row is gone: the cursor stays where the copy left it.
        }
    }
}

void createPermissionTable(ds::DataSet &permissoes)
{
    permissoes.addField({kFUNCOD, ds::FieldType::Integer, 0, false});
    permissoes.addField({kFUNNOME, ds::FieldType::Text, 50, false});
    permissoes.addField({kModCod, ds::FieldType::Integer, 0, false});
    permissoes.addField({kModNome, ds::FieldType::Text, 50, false});
    // The four fields must be added before createDataSet.
    permissoes.createDataSet();
}

namespace {

void appendPermission(ds::DataSet &permissoes, const TFuncao &f)
{
    permissoes.append();
    permissoes.fieldByName(kFUNCOD).setValue(f.FunCod);
    permissoes.fieldByName(kFUNNOME).setValue(f.FunNome);
    permissoes.fieldByName(kModCod).setValue(f.ModCod);
    permissoes.fieldByName(kModNome).setValue(f.ModNome);
    permissoes.post();
}

} // namespace

void showPermissions(const std::vector<std::unique_ptr<TFuncao>> &funcoes, ds::DataSet &permissoes)
{
    // Emptying first keeps repeated calls from doubling the rows.
    permissoes.emptyDataSet();
    for (const auto &f : funcoes)
        appendPermission(permissoes, *f);
}

void readPermissions(ds::DataSet &permissoes, TUserControl *uc,
                     std::vector<std::unique_ptr<TFuncao>> &funcoes)
{
    // The vector is cleared first, so it mirrors the table; the walk leaves the table's cursor
    // past its last row.
    funcoes.clear();
    for (permissoes.first(); !permissoes.eof(); permissoes.next()) {
        auto f = std::make_unique<TFuncao>(uc);
        f->FunCod = permissoes.fieldByName(kFUNCOD).toInt();
        f->FunNome = permissoes.fieldByName(kFUNNOME).toString();
        f->ModCod = permissoes.fieldByName(kModCod).toInt();
        f->ModNome = permissoes.fieldByName(kModNome).toString();
        funcoes.push_back(std::move(f));
    }
}

void addPermissions(TUserControl &uc, ds::DataSet &permissoes)
{
    TfrmBuscaFuncao busca(&uc);
    // Each code already in the table is handed to the search, which leaves those functions out of
    // what it offers.
    for (int i = 0; i < permissoes.recordCount(); ++i)
        busca.lFunJaTem.push_back(permissoes.valueAt(i, permissoes.fieldIndex(kFUNCOD)).toInt());
    busca.exec();
    for (int codigo : std::as_const(busca.lFunCod)) {
        TFuncao f(&uc);
        f.carregar(codigo);
        // A code that does not load leaves FunCod at zero or below and is skipped without a
        // message.
        if (f.FunCod <= 0)
            continue;
        // For example, with the search returning 12, 15, 12, rows 12 and 15 are appended, the
        // second 12 is found and the notice ends the loop; rows appended before it stay in the
        // table.
        if (permissoes.locate(kFUNCOD, f.FunCod)) {
            ui::messageBox(QStringLiteral("A função ") + f.FunNome +
                               QStringLiteral(" já se encontra na lista de funções permitidas!"),
                           kAtencao, ui::Icon::Information);
            return;
        }
        appendPermission(permissoes, f);
    }
}

void removePermission(ds::DataSet &permissoes)
{
    // No is the default answer, so Enter alone keeps the row.
    if (ui::messageBox(QStringLiteral("Tem certeza que deseja excluir a função ") +
                           permissoes.fieldByName(kFUNNOME).toString(),
                       kAtencao, ui::Icon::Question, ui::Yes | ui::No, ui::No) == ui::Yes)
        permissoes.remove();
}

} // namespace accessui
