#pragma once

#include "platform/dataset/DataSet.h"
#include "widgets/uBuscaRapida.h"

class TDMConexao;

// The client-selection module: the customers of the Update Server (cdsComboCli, provider
// dspComboCli of DSPQuilSetup) and the quick search brComboCli on them. Made for one selection
// of the client code and destroyed after it.
class TDMQuilSetup
{
public:
    explicit TDMQuilSetup(TDMConexao &conexao);
    TDMQuilSetup(const TDMQuilSetup &) = delete;
    TDMQuilSetup &operator=(const TDMQuilSetup &) = delete;

    ds::DataSet cdsComboCli;
    TBuscaRapida brComboCli;
};
