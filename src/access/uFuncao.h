#pragma once

#include <QString>

class TUserControl;

// One system function (a row of UCFUNCOES) with the name of its module. Only ever read.
class TFuncao
{
public:
    explicit TFuncao(TUserControl *pUC)
        : m_uc(pUC)
    {
    }

    int FunCod = 0;
    QString FunNome;
    int ModCod = 0;
    QString ModNome;

    TUserControl *UserControl() const { return m_uc; }

    void carregar(int pFunCod);
    void limpar();
    // Lets the user pick a function in the function search and loads the one under the cursor.
    void buscar();

private:
    TUserControl *m_uc;
};
