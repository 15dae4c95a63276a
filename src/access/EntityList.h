#pragma once

#include "access/uUserControl.h"
#include "platform/dataset/DataSet.h"

#include <memory>
#include <vector>

namespace accessui {

// Replaces `list` by one entity per row of `sql`, each made for the component and loaded by
// `carregar` with the row's `campo`. Loading an entity reuses the component's shared dataset, so
// the rows are walked on a local copy.
template <typename Ptr, typename T>
void carregarLista(TUserControl &uc, const QString &sql, const QString &campo,
                   std::vector<Ptr> &list, void (T::*carregar)(int))
{
    uc.AbreSQL(sql);
    list.clear();
    ds::DataSet &cds = uc.dataSet();
    if (cds.isEmpty())
        return;
    ds::DataSet local;
    local.copyFrom(cds);
    for (local.first(); !local.eof(); local.next()) {
        Ptr entity(new T(&uc));
        (entity.get()->*carregar)(local.fieldByName(campo).toInt());
        list.push_back(std::move(entity));
    }
}

} // namespace accessui
