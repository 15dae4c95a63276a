#pragma once

#include <QString>

#include <memory>
#include <vector>

class TUserControl;
class TUsuario;
class TFuncao;

// One row of UCPERFIL as an object, with its member users and the functions granted to it. It
// owns the objects in its two lists.
class TPerfil
{
public:
    explicit TPerfil(TUserControl *pUC);
    ~TPerfil();
    TPerfil(const TPerfil &) = delete;
    TPerfil &operator=(const TPerfil &) = delete;

    int PERCOD = 0;
    QString PerNome;
    QString PerDescricao;

    TUserControl *UserControl() const { return m_uc; }
    std::vector<std::unique_ptr<TUsuario>> Membros;
    std::vector<std::unique_ptr<TFuncao>> Permissoes;

    void Carregar(int pPerCod);
    void CarregamentoMinimo(int pPerCod);
    void Salvar();
    void Excluir();
    void limpar();

private:
    TUserControl *m_uc;
};
