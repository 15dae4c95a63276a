/*
 * Turns one registration's run events into TerminalOutput calls. The clock starts at runBegins,
 * and fields() stamps each event with idupd and the elapsed milliseconds. lineStarting keeps the
 * position, total and line number, so keepAlive can redraw the same progress line each new second
 * and lineFinished can name the line in JSON. stopRequested asks the supplied callback and
 * remembers its answer for stopped().
 */
#include "update/TerminalRunObserver.h"

TerminalRunObserver::TerminalRunObserver(TerminalOutput &output, int idupd, QString alias,
                                         std::function<bool()> stop)
    : m_output(output)
    , m_idupd(idupd)
    , m_alias(std::move(alias))
    , m_stop(std::move(stop))
{
}

QJsonObject TerminalRunObserver::fields() const
{
    // Before runBegins starts the clock the elapsed time reads 0.
    return {{QStringLiteral("idupd"), m_idupd},
            {QStringLiteral("decorrido_ms"), m_clock.isValid() ? m_clock.elapsed() : 0}};
}

void TerminalRunObserver::runBegins()
{
    m_clock.start();
}

void TerminalRunObserver::warning(const QString &text)
{
    m_output.message(m_alias + QStringLiteral(": ") + text, QStringLiteral("aviso"), fields());
}

void TerminalRunObserver::linesFound(int total)
{
    // Kept for showLine and for the line count runSucceeded reports.
    m_total = total;
    QJsonObject f = fields();
    f.insert(QStringLiteral("total"), total);
    m_output.progress(QStringLiteral("%1: %2 linha(s) pendente(s)").arg(m_alias).arg(total),
                      QStringLiteral("linhas"), f);
}

void TerminalRunObserver::showLine()
{
    // Remembers the second shown so keepAlive redraws only when it changes.
    m_shownSecond = m_clock.elapsed() / 1000;
    QJsonObject f = fields();
    f.insert(QStringLiteral("posicao"), m_position);
    f.insert(QStringLiteral("total"), m_total);
    f.insert(QStringLiteral("linha"), m_cmdSeq);
    m_output.progress(QStringLiteral("%1: linha %2 de %3 (nº %4) %5")
                          .arg(m_alias)
                          .arg(m_position)
                          .arg(m_total)
                          .arg(m_cmdSeq)
                          .arg(TerminalOutput::elapsed(m_clock.elapsed())),
                      QStringLiteral("linha_inicio"), f);
}

void TerminalRunObserver::lineStarting(int position, int total, const script::LineInfo &line)
{
    m_position = position;
    m_total = total;
    m_cmdSeq = line.cmdSeq;
    showLine();
}

void TerminalRunObserver::lineFinished(int position, int total)
{
    m_position = position;
    m_total = total;
    // Only the JSON form tells it: as text the next line's start says as much.
    if (m_output.json()) {
        QJsonObject f = fields();
        f.insert(QStringLiteral("posicao"), position);
        f.insert(QStringLiteral("total"), total);
        f.insert(QStringLiteral("linha"), m_cmdSeq);
        m_output.progress(QString(), QStringLiteral("linha_fim"), f);
    }
}

void TerminalRunObserver::runSucceeded()
{
    QJsonObject f = fields();
    // The count is the last total the run gave, from linesFound or lineStarting.
    f.insert(QStringLiteral("linhas"), m_total);
    m_output.result(QStringLiteral("%1: atualização concluída (%2 linha(s), %3)")
                        .arg(m_alias)
                        .arg(m_total)
                        .arg(TerminalOutput::elapsed(m_clock.elapsed())),
                    QStringLiteral("concluida"), f);
}

void TerminalRunObserver::runEnds()
{
    // Called also when the run fails, so a progress line left on a terminal is ended before the
    // failure is written.
    m_output.endProgress();
}

void TerminalRunObserver::keepAlive()
{
    // On a terminal the clock of a long line keeps moving, once a second.
    if (m_output.mode() == TerminalOutput::Mode::Terminal && m_position > 0 &&
        m_clock.elapsed() / 1000 != m_shownSecond)
        showLine();
}

bool TerminalRunObserver::stopRequested() const
{
    // An empty callback yields false without being called; the member is mutable because the
    // method is const.
    m_stopped = m_stop && m_stop();
    return m_stopped;
}
