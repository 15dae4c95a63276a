/*
 * Builds the progress window as a fixed 400 by 90 dialog that is not modal, with a white
 * background and the label above the bar. The constructor leaves the global frmAguarde as it is.
 */
#include "update/uFrmAguarde.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TfrmAguarde *frmAguarde = nullptr;

TfrmAguarde::TfrmAguarde(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_label(new QLabel(QStringLiteral("Aguarde"), this))
    , m_bar(new QProgressBar(this))
{
    setObjectName(QStringLiteral("frmAguarde"));
    setWindowTitle(QStringLiteral("Processando..."));
    setModal(false);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setWordWrap(true);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setTextVisible(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    setFixedSize(400, 90);
    // The centre is computed from the fixed size set just above; with no primary screen the window
    // stays where Qt places it.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
