/*
 * Builds a fixed window showing the active user's name and three buttons: two open the user and
 * profile registration forms of the given user control, and the third closes the window. Each
 * click runs its command through ui::guard and then ui::withButtonDisabled on its own button.
 * Escape closes the window from any control through a key preview.
 */
#include "ui/usuarios/uUsuarios.h"

#include "access/DialogSupport.h"
#include "access/uUserControl.h"
#include "access/uUsuario.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/KeyPreview.h"
#include "platform/ui/Ui.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

TFormUsuarios::TFormUsuarios(TUserControl &userControl, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , m_uc(userControl)
{
    setObjectName(QStringLiteral("FormUsuarios"));
    setWindowTitle(QStringLiteral("Korvane Usuários"));
    setFixedSize(360, 150);

    accessui::label(this, QStringLiteral("Usuários, perfis e permissões do Korvane Update."),
                    QRect(16, 12, 330, 20));
    lbUsuario = new QLabel(this);
    lbUsuario->setObjectName(QStringLiteral("lbUsuario"));
    lbUsuario->setGeometry(16, 36, 330, 20);
    // With no active user the label stays empty.
    if (const TUsuario *ativo = m_uc.UsuarioAtivo())
        lbUsuario->setText(QStringLiteral("Usuário: ") + ativo->USUNOME);

    btnUsuarios = accessui::dialogButton(this, QStringLiteral("btnUsuarios"),
                                         QStringLiteral("Usuários"), QRect(16, 72, 156, 32));
    btnPerfis = accessui::dialogButton(this, QStringLiteral("btnPerfis"), QStringLiteral("Perfis"),
                                       QRect(188, 72, 156, 32));
    btnSair = accessui::dialogButton(this, QStringLiteral("btnSair"), QStringLiteral("Sair (Esc)"),
                                     QRect(244, 112, 100, 30));
    setTabOrder(btnUsuarios, btnPerfis);
    setTabOrder(btnPerfis, btnSair);

    connect(btnUsuarios, &QPushButton::clicked, this,
            [this] { ui::guard([this] { btnUsuariosClick(); }); });
    connect(btnPerfis, &QPushButton::clicked, this,
            [this] { ui::guard([this] { btnPerfisClick(); }); });
    connect(btnSair, &QPushButton::clicked, this, &QWidget::close);
    // Returns true only for Escape, so every other key is left to the controls.
    new ui::KeyPreview(this, [this](QWidget *, QKeyEvent *e) {
        if (e->key() != Qt::Key_Escape)
            return false;
        close();
        return true;
    });

    // Centres the window on the available area. For example, on a 1920x1080 area the window's
    // centre (179,74) meets the screen's (959,539), so it moves to (780,465). This is skipped when
    // there is no primary screen.
    if (const QScreen *tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());
    btnUsuarios->setFocus();
}

void TFormUsuarios::btnUsuariosClick()
{
    ui::withButtonDisabled(btnUsuarios, [this] {
        // Function 1 is checked before the form opens; a refusal only shows the warning.
        if (!m_uc.Permite(1, true)) {
            ui::messageBox(QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"),
                           QStringLiteral("ATENÇÃO"), ui::Icon::Warning);
            return;
        }
        m_uc.ShowCadUsuario();
    });
}

void TFormUsuarios::btnPerfisClick()
{
    // Unlike the users command, no permission is checked here before the form opens.
    ui::withButtonDisabled(btnPerfis, [this] { m_uc.ShowCadPerfil(); });
}
