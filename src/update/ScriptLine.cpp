/*
 * Holds the text rules for running one script line, as free functions that share no state beyond
 * two regular expressions compiled once. A line is classed by its upper-cased first seven
 * characters and prepared by joining CR LF pairs and removing the exact upper-case commit marker.
 * It is then cut into statements by a splitter that respects quotes. Each statement can be checked
 * for characters Windows-1252 cannot hold. The prepared-transaction description is written and
 * read back here, and a failed line's message is assembled with the workstation's date and time
 * separators.
 */
#include "update/ScriptLine.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

namespace script {

namespace {

// Only a to z are shifted, so "drop" becomes "DROP" while accented letters stay as they are; seven
// characters are enough for "COMMENT", the longest keyword tested.
QString asciiUpperPrefix(const QString &text, int n)
{
    QString head = text.left(n);
    for (QChar &c : head)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return head;
}

// Returns the first character that is not a letter, digit, blank or single quote, so "dd/MM/yyyy"
// gives '/' and "HH:mm" gives ':'. Quotes are passed over because Qt formats put literal text
// between them; a format made only of letters gives `fallback`.
QChar firstSeparator(const QString &format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetterOrNumber() && c != QLatin1Char(' ') && c != QLatin1Char('\''))
            return c;
    return fallback;
}

} // namespace

LineKind lineKind(const QString &lineText)
{
    // Leading blanks are not skipped, so " DROP TABLE" falls through to Plain.
    const QString head = asciiUpperPrefix(lineText, 7);
    if (head.startsWith(QLatin1String("DROP")))
        return LineKind::Drop;
    if (head.startsWith(QLatin1String("INSERT")) || head.startsWith(QLatin1String("UPDATE")) ||
        head.startsWith(QLatin1String("COMMENT")) || head.startsWith(QLatin1String("DELETE")))
        return LineKind::Batch;
    return LineKind::Plain;
}

QString joinCrLf(const QString &text)
{
    QString out = text;
    // Only pairs are joined; a lone CR or LF stays and later ends a statement in splitStatements.
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    return out;
}

QString removeCommitWork(const QString &text)
{
    QString out = text;
    // The match is case-sensitive and exact, so "commit work;" or "COMMIT  WORK;" stay in the
    // text.
    out.remove(QLatin1String("COMMIT WORK;"));
    return out;
}

QStringList splitQuoted(const QString &text, QStringView separators)
{
    QStringList parts;
    QString current;
    QChar quote; // the quote that opened the current stretch, null outside one
    const auto finish = [&] {
        if (!current.isEmpty())
            parts.push_back(current);
        current.clear();
    };
    // Trace of "a;'b;c' ;d" with ";": "a" ends at the first ';', the quote keeps "'b;c'" whole,
    // the blank after it is kept because the part is not empty, and the result is "a", "'b;c' ",
    // "d".
    for (QChar c : text) {
        // Inside a stretch every character is kept, separators included, and only the same quote
        // closes it, so a '"' inside single quotes changes nothing.
        if (!quote.isNull()) {
            current += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (separators.contains(c)) {
            finish();
            continue;
        }
        // Blanks are dropped only while the part is still empty; the ones inside or after it stay.
        if (current.isEmpty() && c == QLatin1Char(' '))
            continue;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            quote = c;
        current += c;
    }
    finish();
    return parts;
}

QStringList splitStatements(const QString &prepared)
{
    // CRs and LFs separate, so skipping blanks at a statement's start also skips line breaks.
    return splitQuoted(prepared, u";\r\n");
}

bool isCommitStatement(const QString &statement)
{
    // Anchored at both ends, so "COMMIT; INSERT ..." is not taken as a commit.
    static const QRegularExpression commit(
        QStringLiteral("^\\s*COMMIT(\\s+WORK)?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    return commit.match(statement).hasMatch();
}

QChar firstCharOutsideCp1252(const QString &text)
{
    QStringEncoder encoder("windows-1252");
    QStringDecoder decoder("windows-1252");
    // Each character on its own: one that does not come back the same has no byte of its own.
    for (QChar c : text) {
        // Characters below 0x80 are the same in Windows-1252 and need no round trip.
        if (c.unicode() < 0x80)
            continue;
        const QString back = decoder.decode(encoder.encode(QStringView(&c, 1)));
        if (back.size() != 1 || back.at(0) != c)
            return c;
    }
    return QChar();
}

QString charOutsideCp1252Message(QChar c)
{
    // A lone surrogate half cannot be shown on its own, so it prints as "?"; the code is
    // upper-case hex padded to four digits, 0x41f giving "041F".
    return QStringLiteral("O caractere \"%1\" (U+%2) não existe na página de código "
                          "Windows-1252 do banco de dados")
        .arg(c.isSurrogate() ? QStringLiteral("?") : QString(c),
             QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

QByteArray preparedDescription(int idupd, int cmdSeq)
{
    return QStringLiteral("KorvaneUpdate IDUPD=%1 CMDSEQ=%2").arg(idupd).arg(cmdSeq).toLatin1();
}

bool parsePreparedDescription(const QByteArray &description, int &idupd, int &cmdSeq)
{
    // A number that matches the pattern but exceeds int, such as ten nines, makes toInt fail and
    // the function return false; the outputs are written even then.
    static const QRegularExpression format(
        QStringLiteral("^KorvaneUpdate IDUPD=(-?[0-9]{1,10}) CMDSEQ=(-?[0-9]{1,10})$"));
    const QRegularExpressionMatch m = format.match(QString::fromLatin1(description));
    if (!m.hasMatch())
        return false;
    bool ok1 = false, ok2 = false;
    idupd = m.captured(1).toInt(&ok1);
    cmdSeq = m.captured(2).toInt(&ok2);
    return ok1 && ok2;
}

QChar workstationDateSeparator()
{
    return firstSeparator(QLocale::system().dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
}

QChar workstationTimeSeparator()
{
    return firstSeparator(QLocale::system().timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
}

QString lineFailureMessage(const LineInfo &line, const QString &lineText, const QString &inner,
                           QChar dateSeparator, QChar timeSeparator)
{
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // An invalid date or time leaves its part empty, so the last line can read "DATA:  - ". Day
    // and month are padded to two digits and the year to four; a time of 9:05 reads "09:05".
    const QString date =
        line.date.isValid()
            ? two(line.date.day()) + dateSeparator + two(line.date.month()) + dateSeparator +
                  QStringLiteral("%1").arg(line.date.year(), 4, 10, QLatin1Char('0'))
            : QString();
    const QString time = line.time.isValid()
                             ? two(line.time.hour()) + timeSeparator + two(line.time.minute())
                             : QString();
    const QStringList lines{QStringLiteral("Erro ao executar linha ") +
                                QString::number(line.cmdSeq) + QLatin1Char(':'),
                            lineText,
                            QString(),
                            QStringLiteral("MENSSAGEM:"),
                            inner,
                            QString(),
                            QStringLiteral("AUTOR: ") + line.author,
                            QStringLiteral("DATA: ") + date + QStringLiteral(" - ") + time};
    // Lone carriage returns join the parts; TerminalOutput::message turns each of them into a line
    // break.
    return lines.join(QLatin1Char('\r'));
}

} // namespace script
