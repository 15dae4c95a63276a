#include "update/WindowRunObserver.h"

#include "platform/ui/Ui.h"
#include "update/uFrmAguarde.h"

#include <QProgressBar>

WindowRunObserver::WindowRunObserver() = default;

WindowRunObserver::~WindowRunObserver()
{
    runEnds();
}

void WindowRunObserver::runBegins()
{
    m_form = std::make_unique<TfrmAguarde>();
    frmAguarde = m_form.get();
}

void WindowRunObserver::warning(const QString &text)
{
    ui::messageBox(text, QStringLiteral("Atenção"), ui::Icon::Warning);
}

void WindowRunObserver::linesFound(int total)
{
    if (!m_form)
        return;
    QProgressBar *bar = m_form->ProgressBar1();
    bar->setMaximum(total);
    bar->setValue(0);
    m_form->show();
}

void WindowRunObserver::lineFinished(int position, int)
{
    if (m_form)
        m_form->ProgressBar1()->setValue(position);
}

void WindowRunObserver::runSucceeded()
{
    ui::messageBox(QStringLiteral("Atualização concluida com sucesso!"), QStringLiteral("PARABÉNS"),
                   ui::Icon::Information);
}

void WindowRunObserver::runEnds()
{
    if (frmAguarde == m_form.get())
        frmAguarde = nullptr;
    m_form.reset();
}

void WindowRunObserver::keepAlive()
{
    ui::processMessages();
}
