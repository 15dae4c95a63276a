#pragma once

#include <QString>

#include <memory>
#include <vector>

class TUserControl;
class TUsuario;
class TFuncao;
class TDMBusca;

// One row of UCPERFIL as an object, with its member users and the functions granted to it. The
// members are shared: the registration form's lines hold the same objects, and each lives while a
// line or a profile still refers to it.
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
    std::vector<std::shared_ptr<TUsuario>> Membros;
    std::vector<std::unique_ptr<TFuncao>> Permissoes;

    void Carregar(int pPerCod);
    void CarregamentoMinimo(int pPerCod);
    // Shows its own error and answers false when the profile could not be written.
    bool Salvar();
    void Excluir();
    void limpar();
    // The profile quick search; the chosen profile's own columns are loaded, nothing chosen
    // leaves the object as it was.
    void Buscar();

private:
    TUserControl *m_uc;
    std::unique_ptr<TDMBusca> m_busca; // made at the first search, kept for the later ones
};
