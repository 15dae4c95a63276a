/*
 * Writes the command's output in the mode chosen at construction. Text goes through write as
 * UTF-8, flushed at once, and events go through writeEvent as one compact JSON object per line on
 * the output stream. The only state is the width of the progress line on a terminal: progress sets
 * it, and result and message call endProgress first so their text never lands on the rewritten
 * line.
 */
#include "update/TerminalOutput.h"

#include <QJsonDocument>

#include <unistd.h>

TerminalOutput::TerminalOutput(Mode mode, std::FILE *out, std::FILE *err)
    : m_mode(mode)
    , m_out(out)
    , m_err(err)
{
}

TerminalOutput::Mode TerminalOutput::modeFor(bool json)
{
    if (json)
        return Mode::Json;
    // Only standard output is tested; where standard error goes does not change the mode.
    return ::isatty(STDOUT_FILENO) ? Mode::Terminal : Mode::Lines;
}

void TerminalOutput::write(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void TerminalOutput::writeEvent(const QString &event, const QJsonObject &fields)
{
    QJsonObject object = fields;
    object.insert(QStringLiteral("evento"), event);
    // Compact JSON keeps each event on one line, and the newline is appended by hand.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void TerminalOutput::result(const QString &text, const QString &event, const QJsonObject &fields)
{
    // In JSON mode the result's text is dropped and only the fields travel, unlike message, which
    // adds "texto".
    if (json())
        return writeEvent(event, fields);
    endProgress();
    write(m_out, text + QLatin1Char('\n'));
}

void TerminalOutput::message(const QString &text, const QString &event, QJsonObject fields)
{
    QString plain = text;
    // CR LF is replaced first, so a pair becomes one line break rather than two.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (json()) {
        fields.insert(QStringLiteral("texto"), plain);
        return writeEvent(event, fields);
    }
    endProgress();
    write(m_err, plain + QLatin1Char('\n'));
}

void TerminalOutput::progress(const QString &text, const QString &event, const QJsonObject &fields)
{
    switch (m_mode) {
    case Mode::Json:
        writeEvent(event, fields);
        break;
    // Lines mode never sets m_progressWidth, so endProgress writes nothing there.
    case Mode::Lines:
        write(m_out, text + QLatin1Char('\n'));
        break;
    case Mode::Terminal: {
        // Blanks over what is left of a longer line shown before.
        const int width = int(text.size());
        const QString pad(qMax(0, m_progressWidth - width), QLatin1Char(' '));
        write(m_out, QLatin1Char('\r') + text + pad);
        // At least 1, so even an empty progress text counts as shown and endProgress still ends
        // the line.
        m_progressWidth = qMax(width, 1);
        break;
    }
    }
}

void TerminalOutput::endProgress()
{
    if (m_progressWidth == 0)
        return;
    m_progressWidth = 0;
    write(m_out, QStringLiteral("\n"));
}

QString TerminalOutput::elapsed(qint64 ms)
{
    // 3,725,000 ms gives s = 3725, so one hour, minute 2 padded to "02" and second 5: "1:02:05".
    // 65,000 ms gives "1:05", the minutes unpadded under an hour.
    const qint64 s = ms / 1000;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(s / 3600 > 0 ? (s / 60) % 60 : s / 60, s / 3600 > 0 ? 2 : 1, 10,
                                  QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0'));
    return s >= 3600 ? QString::number(s / 3600) + QLatin1Char(':') + mmss : mmss;
}
