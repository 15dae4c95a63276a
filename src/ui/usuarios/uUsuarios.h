#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class TUserControl;

// The window of KorvaneUsuarios, the customer administrator's program: it opens the user and
// profile registration forms, each only for a user who holds its function (1 for users, 6 for
// profiles). Esc or "Sair (Esc)" ends the program.
class TFormUsuarios : public QWidget
{
    Q_OBJECT

public:
    explicit TFormUsuarios(TUserControl &userControl, QWidget *parent = nullptr);

    QLabel *lbUsuario;
    QPushButton *btnUsuarios;
    QPushButton *btnPerfis;
    QPushButton *btnSair;

    void btnUsuariosClick();
    void btnPerfisClick();

private:
    TUserControl &m_uc;
};
