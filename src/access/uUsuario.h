#pragma once

#include <QString>

#include <memory>
#include <vector>

class TUserControl;
class TPerfil;
class TFuncao;

// One row of UCUSUARIO as an object, with the profiles the user belongs to and the functions
// granted to the user individually. The profiles are shared: the registration form's lines hold
// the same objects, and each lives while a line or a user still refers to it.
class TUsuario
{
public:
    explicit TUsuario(TUserControl *pUC);
    ~TUsuario();
    TUsuario(const TUsuario &) = delete;
    TUsuario &operator=(const TUsuario &) = delete;

    QString USUNOME;
    QString USUSENHA; // enciphered: one character per byte, codes 0 to 255
    int USUCOD = 0;
    QString USULOGIN;
    bool USUINATIVO = false;
    bool USUDeveTrocarSenha = false;

    TUserControl *UserControl() const { return m_uc; }
    std::vector<std::shared_ptr<TPerfil>> Perfis;
    std::vector<std::unique_ptr<TFuncao>> PermissoesAvulsas;

    void Carregar(int pUsuCod);
    void Salvar();
    void Excluir();
    void Limpar();
    bool Logar(const QString &pLogin, const QString &pSenha, bool pSilent);
    bool ShowFormLogin();
    void TrocarSenha();
    void RedefinirSenha();
    void zerarSenha();
    // The user quick search; the chosen user is loaded, nothing chosen leaves the object as it was.
    void Buscar();

private:
    TUserControl *m_uc;
};
