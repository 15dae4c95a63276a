#pragma once

#include "access/uUserControl.h"
#include "platform/dataset/DataSet.h"

class TDMConexao;

// The access-control module: the remote dataset cdsUserControl (provider dspUserControl through
// the provider connection DSPUsuario) and the component UserControl1 working through it. Created
// after the connection module, it lives until the program ends.
class TDMUsuario
{
public:
    explicit TDMUsuario(TDMConexao &conexao);
    TDMUsuario(const TDMUsuario &) = delete;
    TDMUsuario &operator=(const TDMUsuario &) = delete;

    ds::DataSet cdsUserControl;
    TUserControl UserControl1;
};
