#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TUsuario;

// "Definição de Senha": an administrator gives a user a new password.
class TfrmRedefinirSenha : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmRedefinirSenha(TUsuario *pUsuario);

    TUsuario *Usuario;

    QLabel *lbUsuario;
    QFrame *pnSenha;
    QLineEdit *edSenha1;
    QLineEdit *edSenha2;
    QPushButton *btnOK;
    QPushButton *btnCancelar;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void btnOKClick();
};
