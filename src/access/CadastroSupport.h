#pragma once

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetModel.h"

#include <QListWidget>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QTableView;
class TFuncao;
class TUserControl;

// What the user and profile registration forms share: list lines that carry an entity, the grids
// on local tables, the permission list of the record being edited, and the refusal after a
// denied function.
namespace accessui {

// A list line that carries the entity it stands for. The entity is shared with the record's own
// list (a user's profiles, a profile's members), so it stays alive while either refers to it.
template <typename T> class EntityItem : public QListWidgetItem
{
public:
    EntityItem(std::shared_ptr<T> entity, const QString &text, QListWidget *list)
        : QListWidgetItem(text, list)
        , m_entity(std::move(entity))
    {
    }
    const std::shared_ptr<T> &entity() const { return m_entity; }

private:
    std::shared_ptr<T> m_entity;
};

// The entities of every line of `list`, in list order.
template <typename T> std::vector<std::shared_ptr<T>> entities(const QListWidget *list)
{
    std::vector<std::shared_ptr<T>> out;
    for (int i = 0; i < list->count(); ++i)
        if (auto *item = dynamic_cast<EntityItem<T> *>(list->item(i)))
            out.push_back(item->entity());
    return out;
}

// True when a line of `list` has exactly this text.
bool hasLine(const QListWidget *list, const QString &text);

// "Função do sistema não permitida!\r\rAcesso negado!", shown after the component's own refusal
// when adding or removing a member, a profile or a permission is not allowed.
void funcaoNaoPermitida();

// The add and remove commands of members, profiles and permissions: with `button` disabled, the
// function `funcao` is checked (a refusal shows the component's message, then
// funcaoNaoPermitida()) and only a permitted `command` runs.
void permittedCommand(QAbstractButton *button, TUserControl &uc, int funcao,
                      const std::function<void()> &command);

// A read-only grid on `dataSet` with these columns, whole-row selection, no row indicator.
QTableView *readOnlyGrid(QWidget *parent, const QString &name, ds::DataSet *dataSet,
                         const ds::Columns &columns);

// Replaces the rows of the local table `grid` by the result of `sql` (sent through the
// component's dataset) and goes back to the row that was current before, when it is still there.
void fillGrid(TUserControl &uc, ds::DataSet &grid, const QString &sql,
              const ds::Params &params = {});

// The local table of the permissions of the record being edited: FUNCOD, FUNNOME, ModCod, ModNome.
void createPermissionTable(ds::DataSet &permissoes);
void showPermissions(const std::vector<std::unique_ptr<TFuncao>> &funcoes, ds::DataSet &permissoes);
// One new function object per row of the table, in table order.
void readPermissions(ds::DataSet &permissoes, TUserControl *uc,
                     std::vector<std::unique_ptr<TFuncao>> &funcoes);
// The function search without the functions already listed; the marked ones are appended in the
// search's order. A function already listed stops the adding with a notice.
void addPermissions(TUserControl &uc, ds::DataSet &permissoes);
// Asks, then removes the current row of the permission table.
void removePermission(ds::DataSet &permissoes);

} // namespace accessui
