/*
 * Fills TFuncao's fields from one UCFUNCOES row joined to its UCMODULO row, through the
 * component's shared dataset. The dataset is closed after each read.
 */
#include "access/uFuncao.h"

#include "access/uBuscaFuncao.h"
#include "access/uUserControl.h"
#include "platform/dataset/DataSet.h"

void TFuncao::carregar(int pFunCod)
{
    // A code of zero or less clears the fields without running a query.
    if (pFunCod <= 0) {
        limpar();
        return;
    }
    ds::DataSet &cds = m_uc->dataSet();
    m_uc->AbreSQL(
        QStringLiteral("SELECT A.*, B.MODCOD, B.MODNOME FROM UCFUNCOES A, UCMODULO B WHERE "
                       "A.MODCOD=B.MODCOD AND A.FUNCOD = ") +
        QString::number(pFunCod));
    if (cds.isEmpty()) {
        limpar();
    } else {
        FunCod = cds.fieldByName(QStringLiteral("FUNCOD")).toInt();
        FunNome = cds.fieldByName(QStringLiteral("FUNNOME")).toString();
        ModCod = cds.fieldByName(QStringLiteral("MODCOD")).toInt();
        ModNome = cds.fieldByName(QStringLiteral("MODNOME")).toString();
    }
    cds.close();
}

void TFuncao::limpar()
{
    FunCod = 0;
    ModCod = 0;
    FunNome.clear();
    ModNome.clear();
}

void TFuncao::buscar()
{
    TfrmBuscaFuncao form(m_uc);
    form.exec();
    // A code of zero or less from the search leaves the fields as they were.
    if (form.wFunCod() > 0)
        carregar(form.wFunCod());
}
