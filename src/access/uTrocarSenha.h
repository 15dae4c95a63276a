#pragma once

#include <QDialog>

class QFrame;
class QLineEdit;
class QPushButton;
class TUsuario;

// "Trocar Senha": a user changes their own password, proving the current one.
class TfrmTrocarSenha : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmTrocarSenha(TUsuario *pUsuario);

    TUsuario *Usuario;

    QLineEdit *edUsuario;
    QLineEdit *edSenhaAtual;
    QFrame *pnSenha;
    QLineEdit *edSenha1;
    QLineEdit *edSenha2;
    QPushButton *btnOk;
    QPushButton *btnCancelar;

private:
    void btnOkClick();
};
