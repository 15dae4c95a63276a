#pragma once

#include "widgets/uBuscaRapida.h"

class TUserControl;

// The quick searches of the access-control component: users (brUsuarios) and profiles
// (brPerfil), both working through the component's ClientDataSet.
class TDMBusca
{
public:
    explicit TDMBusca(TUserControl *pUC);
    TDMBusca(const TDMBusca &) = delete;
    TDMBusca &operator=(const TDMBusca &) = delete;

    TUserControl *UserControl() const { return m_uc; }

    TBuscaRapida brUsuarios;
    TBuscaRapida brPerfil;

private:
    TUserControl *m_uc;
};
