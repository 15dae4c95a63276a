#pragma once

#include <QDialog>

class QFrame;
class QLineEdit;
class QPushButton;
class TUsuario;

// "Entrar no sistema": logs a user in. ComandoExecutado tells how it ended: "NENHUM" while open,
// "OK" after a successful login, "CANCELAR" after "Cancelar".
class TfrmLogin : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmLogin(TUsuario *pUsuario);

    TUsuario *Usuario;
    QString ComandoExecutado;

    QFrame *pnSenha;
    QLineEdit *edUsuario;
    QLineEdit *edSenha;
    QPushButton *btnEntrar;
    QPushButton *btnCancelar;
    QPushButton *btnTrocarSenha;

    int exec() override;

private:
    void btnEntrarClick();
    void btnCancelarClick();
    void btnTrocarSenhaClick();
    void limparCampos();
};
