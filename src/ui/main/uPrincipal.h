#pragma once

#include <QMainWindow>

class TDMConexao;

// The main window. Its creation asks the Update Server whether it accepts this client.
class TFormPrincipal : public QMainWindow
{
    Q_OBJECT

public:
    // The version this client presents to the Update Server.
    static constexpr int kVersaoCliente = 3;

    explicit TFormPrincipal(TDMConexao &conexao, QWidget *parent = nullptr);

private:
    // Runs while the window is created: the version check. A refused version shows its box and
    // requests termination; a failure of the call itself reaches the default error display and
    // the window is still created.
    void FormCreate();

    TDMConexao &m_conexao;
};
