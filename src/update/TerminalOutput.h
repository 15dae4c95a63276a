#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// What korvane-update-run writes, in one of three forms:
// - Terminal: standard output is a terminal; the progress of a run is one line rewritten in
//   place, everything else a line of its own;
// - Lines: standard output is a file or a pipe (a log, a timer's journal); every step is a line
//   of its own, nothing is rewritten;
// - Json: one JSON object per line on standard output, {"evento": name, ...fields}, for
//   machines; standard error then carries only the note that a stop was asked for.
// In the two text forms, results go to standard output and messages (refusals, failures,
// warnings) to standard error. Text is written as UTF-8 and flushed at once.
class TerminalOutput
{
public:
    enum class Mode { Terminal, Lines, Json };

    TerminalOutput(Mode mode, std::FILE *out = stdout, std::FILE *err = stderr);
    // Json when asked for, otherwise Terminal or Lines by what standard output is.
    static Mode modeFor(bool json);

    Mode mode() const { return m_mode; }
    bool json() const { return m_mode == Mode::Json; }

    // A result: `text` on standard output, or the event.
    void result(const QString &text, const QString &event, const QJsonObject &fields = {});
    // A message for the person: `text` on standard error (a lone carriage return is a line
    // break), or the event with the text in "texto".
    void message(const QString &text, const QString &event, QJsonObject fields = {});
    // How a run goes: on a terminal `text` replaces the line shown before; as lines, a line of
    // its own; in JSON mode the event.
    void progress(const QString &text, const QString &event, const QJsonObject &fields = {});
    // Ends the progress line on a terminal, so that what follows starts on a line of its own.
    void endProgress();

    // "m:ss", or "h:mm:ss" from an hour on.
    static QString elapsed(qint64 ms);

private:
    void write(std::FILE *to, const QString &text);
    void writeEvent(const QString &event, const QJsonObject &fields);

    Mode m_mode;
    std::FILE *m_out;
    std::FILE *m_err;
    int m_progressWidth = 0; // characters of the progress line on screen; 0: none
};
