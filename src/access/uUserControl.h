#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dataset/Provider.h"

namespace ds {
class DataSet;
}

class TUsuario;

// The access-control unit's own exception: the password dialogs show its message unchanged.
class ExceptionUserControl : public kv::Error
{
public:
    using kv::Error::Error;
};

// Users, profiles, system functions (the unit of permission), login and password handling. All
// it knows lives in the access-control tables behind one remote dataset, its ClientDataSet: every
// statement of the component and of its entities is sent as that dataset's command text.
class TUserControl
{
public:
    TUserControl(); // ChaveCriptografica 2958
    ~TUserControl();
    TUserControl(const TUserControl &) = delete;
    TUserControl &operator=(const TUserControl &) = delete;

    ds::DataSet *ClientDataSet() const { return m_dataSet; }
    void setClientDataSet(ds::DataSet *dataSet);

    uint16_t ChaveCriptografica() const { return m_key; }
    void setChaveCriptografica(uint16_t key) { m_key = key; }

    // The user object of the current login; none before the first login attempt. Not owned
    // unless the component made it (ShowFormlogin, Logar); a user object that goes away stops
    // being the active one.
    TUsuario *UsuarioAtivo() const { return m_ativo; }
    void setUsuarioAtivo(TUsuario *usuario) { m_ativo = usuario; }

    // Transaction hooks: the component starts, commits or rolls back nothing; it only tells.
    std::function<void(TUserControl *)> OnIniciaTransacao;
    std::function<void(TUserControl *)> OnCommitTransacao;
    std::function<void(TUserControl *)> OnRollbackTransacao;

    bool ShowFormlogin();
    bool Logar(const QString &pLogin, const QString &pSenha, bool pSilent);
    // The login without the dialog, for a program nobody sits in front of: the user `pLogin`
    // becomes the active one when `pSenha` is right, exactly as the dialog decides; a refusal is
    // told through the message boxes with the dialog's own texts, and false is returned. Whether
    // the user must change the password first is the caller's to check (USUDeveTrocarSenha).
    bool LogarSemFormulario(const QString &pLogin, const QString &pSenha);
    bool Permite(int Codigo, bool DarMenssagem);
    QString criptografa(const QString &SNormal) const;
    QString descriptografa(const QString &SEncript) const;
    void ExisteTabelas();
    // The user registration form, modal; its buttons check their own functions.
    void ShowCadUsuario();
    // The profile registration form, modal, when the active user holds function 6.
    void ShowCadPerfil();

    void iniciatrans();
    void CommitTrans();
    void RoolbackTrans();

    static QString SubstituirCaracteres(const QString &S, const QString &C1, const QString &C2);
    static QString EvitaSQLInject(const QString &pStringParametro);

    // Used by the component and its entities. Values that come from people travel as named
    // parameters (":NAME" in the text), never inside it.
    void ExecutaSQL(const QString &sql, const ds::Params &params = {});
    void AbreSQL(const QString &sql, const ds::Params &params = {});
    bool TabelaExiste(const QString &tabela);
    int ProximoCodigo(const QString &tabela, const QString &campo);
    // The ClientDataSet; an error when none was given.
    ds::DataSet &dataSet() const;
    // Posts and applies the pending changes; a refused row raises an error with its reason.
    void aplicar(int maxErrors);

private:
    // A new user object of the component's own, made the active one, logged in as `pLogin`.
    bool entrar(const QString &pLogin, const QString &pSenha, bool pSilent);
    void CriaTabelaModulo();
    void CriaTabelaControle();
    void CriaTabelaFuncoes();
    void CriaTabelaPerfil();
    void CriaTabelaUsuario();
    void CriaTabelaPerfilUsuario();
    void CriaTabelaPermissoesPerfil();
    void CriaTabelaPermissoesUsuario();
    void AcertaContadores();

    ds::DataSet *m_dataSet = nullptr;
    QString m_recusa; // the reason of the last refused row
    ds::Refusal m_motivoRecusa = ds::Refusal::Other; // and its kind
    uint16_t m_key = 2958;
    std::unique_ptr<TUsuario> m_proprio; // the user object made by ShowFormlogin or Logar
    TUsuario *m_ativo = nullptr;
};
