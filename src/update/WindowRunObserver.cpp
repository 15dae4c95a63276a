#include "update/WindowRunObserver.h"

#include "platform/ui/Ui.h"
#include "update/uFrmAguarde.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <exception>

namespace {

const QString kIdleText = QStringLiteral("Aguarde");

} // namespace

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

QString WindowRunObserver::waitText(Wait what)
{
    switch (what) {
    case Wait::Server:
        return QStringLiteral("Aguardando resposta do servidor...");
    case Wait::Database:
        break;
    }
    return QStringLiteral("Aguardando o banco de dados: linha em execução ou registro bloqueado "
                          "por outra transação...");
}

void WindowRunObserver::waiting(Wait what, qint64 waitedMs)
{
    if (m_form && waitedMs >= m_noticeAfterMs) {
        const QString text = waitText(what);
        if (m_form->Label1()->text() != text)
            m_form->Label1()->setText(text);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WindowRunObserver::waitOver(Wait)
{
    if (m_form && m_form->Label1()->text() != kIdleText)
        m_form->Label1()->setText(kIdleText);
}

void WindowRunObserver::onTarget(const std::function<void()> &call)
{
    // The call runs on a worker thread while this one turns an event loop that lets no user
    // input through; the loop ends when the worker does.
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&call, &failure] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(100);
    bool reported = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!m_form || clock.elapsed() < m_noticeAfterMs)
            return;
        reported = true;
        const QString text = waitText(Wait::Database);
        if (m_form->Label1()->text() != text)
            m_form->Label1()->setText(text);
    });
    clock.start();
    worker->start();
    tick.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    if (reported)
        waitOver(Wait::Database);
    if (failure)
        std::rethrow_exception(failure);
}
