#pragma once

#include "update/RunObserver.h"

#include <memory>

class TfrmAguarde;

// The client's view of an update run: the progress window "Processando..." from the start of
// the run to its end (shown once the pending lines are known), its bar moved after each line,
// a warning box for what the run reports, and "Atualização concluida com sucesso!" with the
// window still on screen. While the window exists it is the program-wide `frmAguarde`.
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

private:
    std::unique_ptr<TfrmAguarde> m_form;
};
