#include "update/ScriptLine.h"

#include <QLocale>

namespace script {

namespace {

QString asciiUpperPrefix(const QString &text, int n)
{
    QString head = text.left(n);
    for (QChar &c : head)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return head;
}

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
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    return out;
}

QString removeCommitWork(const QString &text)
{
    QString out = text;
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
    for (QChar c : text) {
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
    return lines.join(QLatin1Char('\r'));
}

} // namespace script
