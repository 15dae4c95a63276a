#pragma once

#include "update/RunObserver.h"

#include <memory>

class QEventLoop;
class QObject;
class TfrmAguarde;

// The client's view of an update run: the progress window "Processando..." from the start of
// the run to its end (shown once the pending lines are known), its bar moved after each line,
// a warning box for what the run reports, and "Atualização concluida com sucesso!" with the
// window still on screen. While the window exists it is the program-wide `frmAguarde`.
//
// The window never freezes: while the run waits for the server's answer it is repainted, and
// the target's blocking calls run on a worker thread meanwhile; a wait that lasts says what it
// waits for in the window's label. Events that are not the user's are processed during a wait
// (the user's own input waits, as it does for the whole run).
class WindowRunObserver : public IRunObserver
{
public:
    WindowRunObserver();
    ~WindowRunObserver() override;

    void runBegins() override;
    void warning(const QString &text) override;
    void linesFound(int total) override;
    void lineFinished(int position, int total) override;
    void runSucceeded() override;
    void runEnds() override;
    void keepAlive() override;
    void waiting(Wait what, qint64 waitedMs) override;
    void waitOver(Wait what) override;
    void onTarget(const std::function<void()> &call) override;

    // How long a wait lasts before the window says what it waits for.
    static constexpr int kWaitNoticeAfterMs = 3'000;
    void setWaitNoticeAfter(int ms) { m_noticeAfterMs = ms; }

    static QString waitText(Wait what);

private:
    // How long the run's thread waits for a call on the target before it turns an event loop.
    static constexpr int kQuietWaitMs = 20;
    class TargetWorker;

    std::unique_ptr<TfrmAguarde> m_form;
    int m_noticeAfterMs = kWaitNoticeAfterMs;
    std::unique_ptr<QObject> m_wakeUp; // lives on the run's thread; wakes m_loop
    QEventLoop *m_loop = nullptr;      // the loop turning while a call lasts
    std::unique_ptr<TargetWorker> m_worker;
};
