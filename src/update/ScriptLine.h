#pragma once

#include <QChar>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

// The pure text rules of executing one script line: its kind, the preparation of drop and batch
// lines, the statement splitter and the line failure message.
namespace script {

enum class LineKind {
    Drop,  // one transaction per statement
    Batch, // one transaction for the whole line
    Plain  // executed whole, unchanged
};

// Tested on the first characters of the line as fetched, upper-cased (ASCII letters only),
// without skipping leading blanks: "DROP"; "INSERT", "UPDATE", "COMMENT", "DELETE"; anything else.
LineKind lineKind(const QString &lineText);

// Preparation step 1: every CR LF pair becomes one blank.
QString joinCrLf(const QString &text);
// Preparation step 2: every "COMMIT WORK;" (exactly so, upper case) is removed.
QString removeCommitWork(const QString &text);

// Splits `text` at any of `separators`. Single and double quotes open a stretch closed by the
// same kind of quote, inside which nothing separates (the other kind of quote has no effect); an
// unclosed stretch runs to the end. Quotes stay in the parts. Blanks at the start of a part are
// skipped and empty parts dropped; trailing blanks stay.
QStringList splitQuoted(const QString &text, QStringView separators);

// Splits a prepared text into statements. A statement ends at ";", at a CR or LF still in the
// text, or at the end. Single and double quotes open a stretch closed by the same kind of quote,
// inside which nothing separates; an unclosed stretch runs to the end. Blanks, CRs and LFs at the
// start of a statement are skipped, empty statements are dropped, trailing blanks stay.
QStringList splitStatements(const QString &prepared);

// The workstation's date and time separators, from the system locale's short formats.
QChar workstationDateSeparator();
QChar workstationTimeSeparator();

// A statement of a batch line that ends its transaction: COMMIT or COMMIT WORK, in any letter
// case, with or without the ";".
bool isCommitStatement(const QString &statement);

// The first character of `text` that Windows-1252, the code page statements travel in, cannot
// hold, or a null QChar when there is none (a character outside the basic plane counts as its
// first half).
QChar firstCharOutsideCp1252(const QString &text);
// "O caractere "…" (U+XXXX) não existe na página de código Windows-1252 do banco de dados".
QString charOutsideCp1252Message(QChar c);

// The description a line's last transaction is prepared with on the target, naming the
// registration and the line, so that after a crash the transaction can be told apart and
// settled from the Update Server's record.
QByteArray preparedDescription(int idupd, int cmdSeq);
// Reads a description preparedDescription wrote; false for anything else.
bool parsePreparedDescription(const QByteArray &description, int &idupd, int &cmdSeq);

struct LineInfo
{
    int cmdSeq = 0;
    QString author; // USUNOME
    QDate date;     // CMDDATA
    QTime time;     // CMDHORA
};

// "Erro ao executar linha N:" / text / "" / "MENSSAGEM:" / inner / "" / "AUTOR: …" /
// "DATA: DD/MM/YYYY - HH:MM", separated by single carriage returns.
QString lineFailureMessage(const LineInfo &line, const QString &lineText, const QString &inner,
                           QChar dateSeparator = workstationDateSeparator(),
                           QChar timeSeparator = workstationTimeSeparator());

} // namespace script
