/*
 * Shows a run in the client's wait window. runBegins creates the form and publishes it through the
 * global frmAguarde, linesFound sizes and shows the progress bar, and lineFinished advances it.
 * runEnds destroys the form and clears the global if it still points to it; the destructor calls
 * runEnds as well. Warnings and success appear as message boxes. onTarget hands each blocking
 * database call to a worker thread while the GUI thread waits. The wait is quiet at first, then
 * turns an event loop without user input, with the label changed to a waiting text after
 * m_noticeAfterMs.
 */
#include "update/WindowRunObserver.h"

#include "platform/ui/Ui.h"
#include "update/uFrmAguarde.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// The label text waitOver puts back.
const QString kIdleText = QStringLiteral("Aguarde");

} // namespace

// One thread for the target's blocking calls, for as long as the window lives: the calls come
// one at a time, each waited for.
class WindowRunObserver::TargetWorker
{
public:
    TargetWorker()
        : m_thread([this] { serve(); })
    {
    }
    ~TargetWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            // There is one slot, so a job not yet taken would be replaced; onTarget waits for each
            // job before posting the next.
            m_job = std::move(job);
        }
        m_wake.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_job; });
                // A job already posted when the stop comes still runs; the thread returns only
                // once the slot is empty.
                if (!m_job)
                    return;
                job = std::exchange(m_job, nullptr);
            }
            // Runs outside the lock, so post and the destructor can take the mutex meanwhile.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    bool m_stop = false;
    std::thread m_thread; // last: starts once the rest is ready
};

WindowRunObserver::WindowRunObserver() = default;

WindowRunObserver::~WindowRunObserver()
{
    // Destroys the form and clears the global even when the run never called runEnds.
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
    // Without runBegins there is no form, and the bar is left alone.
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
    // The global is cleared only if it still names this form, so a window another owner set is
    // kept.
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
    // The label changes only after m_noticeAfterMs, and is set only when it differs, so each 100
    // ms tick does not repaint it.
    if (m_form && waitedMs >= m_noticeAfterMs) {
        const QString text = waitText(what);
        if (m_form->Label1()->text() != text)
            m_form->Label1()->setText(text);
    }
    // Repaints and timers run, but clicks and keys wait until the run lets go.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WindowRunObserver::waitOver(Wait)
{
    if (m_form && m_form->Label1()->text() != kIdleText)
        m_form->Label1()->setText(kIdleText);
}

void WindowRunObserver::onTarget(const std::function<void()> &call)
{
    // Most calls are over in a moment and need nothing more than a hand-over; one that lasts
    // has this thread turn an event loop that lets no user input through until it is over.
    if (!m_worker) {
        // Created on the first call. m_wakeUp lives on this thread, so the queued quit below runs
        // here and not on the worker.
        m_worker = std::make_unique<TargetWorker>();
        m_wakeUp = std::make_unique<QObject>();
    }
    QElapsedTimer clock;
    clock.start();
    // The task stores whatever the call throws, and done.get() rethrows it on this thread.
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    m_worker->post([this, &task] {
        task();
        // m_loop is checked because the call may end before any loop is running, or between two
        // turns.
        QMetaObject::invokeMethod(
            m_wakeUp.get(),
            [this] {
                if (m_loop)
                    m_loop->quit();
            },
            Qt::QueuedConnection);
    });
    // Calls that end within kQuietWaitMs never start an event loop.
    if (done.wait_for(std::chrono::milliseconds(kQuietWaitMs)) != std::future_status::ready) {
        QEventLoop loop;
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
        tick.start();
        // The worker's wake-up of an earlier call may end a turn early: the loop goes on until
        // this call is over.
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            m_loop = &loop;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            m_loop = nullptr;
        }
        // waitOver runs only if the label was changed, putting back the idle text.
        if (reported)
            waitOver(Wait::Database);
    }
    done.get();
}
