#pragma once

#include "update/RunObserver.h"
#include "update/TerminalOutput.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

// korvane-update-run's view of the update run of one registration: "<alias>: linha 37 de 395"
// with the number of the line and the time since the run began, rewritten in place on a
// terminal, a line per script line otherwise, or one JSON event per step ("linhas",
// "linha_inicio", "linha_fim", "aviso", "concluida"), each naming the registration ("idupd").
// Warnings go where messages go. Nobody is asked anything: the run goes on by itself, and stops
// after the line in progress once `stop` answers true.
class TerminalRunObserver : public IRunObserver
{
public:
    TerminalRunObserver(TerminalOutput &output, int idupd, QString alias,
                        std::function<bool()> stop = {});

    void runBegins() override;
    void warning(const QString &text) override;
    void linesFound(int total) override;
    void lineStarting(int position, int total, const script::LineInfo &line) override;
    void lineFinished(int position, int total) override;
    void runSucceeded() override;
    void runEnds() override;
    void keepAlive() override;
    bool stopRequested() const override;

    // Whether the run was told to stop (it then ended after the line in progress).
    bool stopped() const { return m_stopped; }

private:
    QJsonObject fields() const;
    void showLine();

    TerminalOutput &m_output;
    int m_idupd;
    QString m_alias;
    std::function<bool()> m_stop;
    QElapsedTimer m_clock;
    qint64 m_shownSecond = -1;
    int m_position = 0;
    int m_total = 0;
    int m_cmdSeq = 0;
    mutable bool m_stopped = false;
};
