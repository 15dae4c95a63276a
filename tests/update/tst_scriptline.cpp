/*
 * Checks the script-line helpers through data-driven Qt tests: how the start of a line picks its
 * kind, how a line becomes statements once CRLF joining, COMMIT WORK removal and splitting run in
 * that order, and how a failure message is laid out and nested. Each test slot reads its rows from
 * the matching _data slot, so a new case needs only one more row.
 */
#include "update/ScriptLine.h"

#include <QTest>

using namespace script;

// Registers LineKind with Qt's meta-type system; without it the "kind" column could not be added
// or read with QFETCH.
Q_DECLARE_METATYPE(script::LineKind)

class TstScriptLine : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<LineKind>("kind");
        QTest::newRow("drop") << "DROP TABLE X" << LineKind::Drop;
        QTest::newRow("drop lower case") << "drop table x" << LineKind::Drop;
        // Classification reads the line from its first character: a leading blank or line break
        // already gives Plain, and so does text too short to hold a keyword, such as "DRO".
        QTest::newRow("blank before drop") << " DROP TABLE X" << LineKind::Plain;
        QTest::newRow("line break before drop") << "\r\nDROP TABLE X" << LineKind::Plain;
        // INSERT, UPDATE, COMMENT and DELETE lines, in any ASCII case, give Batch; other
        // statements, such as CREATE PROCEDURE, give Plain.
        QTest::newRow("insert") << "Insert into t values (1)" << LineKind::Batch;
        QTest::newRow("update") << "UPDATE t set a = 1" << LineKind::Batch;
        QTest::newRow("comment") << "comment on table t is 'x'" << LineKind::Batch;
        QTest::newRow("delete") << "DELETE FROM t" << LineKind::Batch;
        QTest::newRow("procedure") << "CREATE PROCEDURE P AS BEGIN END" << LineKind::Plain;
        QTest::newRow("short text") << "DRO" << LineKind::Plain;
        QTest::newRow("empty") << "" << LineKind::Plain;
        // Only ASCII letters are upper-cased: a dotless i does not make "INSERT".
        QTest::newRow("non-ascii letter") << QString::fromUtf8("ınsert into t") << LineKind::Plain;
    }
    void kinds()
    {
        QFETCH(QString, text);
        QFETCH(LineKind, kind);
        QCOMPARE(lineKind(text), kind);
    }

    void prepareAndSplit_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("statements");
        // Quotes of either kind hide semicolons, and the other kind of quote, until they close; an
        // unclosed quote keeps the rest of the line in one statement.
        QTest::newRow("two inserts, quoted semicolon")
            << "INSERT INTO T VALUES (1);INSERT INTO T VALUES ('a;b');"
            << QStringList{"INSERT INTO T VALUES (1)", "INSERT INTO T VALUES ('a;b')"};
        QTest::newRow("double quotes hide separators and single quotes")
            << "UPDATE \"A;'B\" SET X = 1; DELETE FROM T"
            << QStringList{"UPDATE \"A;'B\" SET X = 1", "DELETE FROM T"};
        QTest::newRow("single quotes hide double quotes")
            << "INSERT INTO T VALUES ('x\";y');X"
            << QStringList{"INSERT INTO T VALUES ('x\";y')", "X"};
        QTest::newRow("unclosed quote runs to the end")
            << "INSERT INTO T VALUES ('a;b\nc" << QStringList{"INSERT INTO T VALUES ('a;b\nc"};
        // CRLF becomes a blank before splitting, while a lone LF or CR separates statements, so
        // "INSERT INTO T\nVALUES (1);" yields two statements.
        QTest::newRow("CRLF joins with a blank")
            << "INSERT INTO T\r\nVALUES (1);" << QStringList{"INSERT INTO T VALUES (1)"};
        QTest::newRow("lone LF splits")
            << "INSERT INTO T\nVALUES (1);" << QStringList{"INSERT INTO T", "VALUES (1)"};
        QTest::newRow("lone CR splits") << "DROP A\rDROP B" << QStringList{"DROP A", "DROP B"};
        // Only upper-case COMMIT WORK is removed; in lower case it stays as an ordinary statement.
        QTest::newRow("COMMIT WORK removed")
            << "INSERT INTO T VALUES (1);\r\nCOMMIT WORK;\r\nINSERT INTO T VALUES (2);COMMIT WORK;"
            << QStringList{"INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)"};
        QTest::newRow("lower-case commit work stays")
            << "INSERT INTO T VALUES (1);commit work;"
            << QStringList{"INSERT INTO T VALUES (1)", "commit work"};
        QTest::newRow("empty statements dropped")
            << ";;  ;\r\n;INSERT INTO T VALUES (1);;" << QStringList{"INSERT INTO T VALUES (1)"};
        // Blanks before a statement are skipped and blanks after it are kept, so "   DROP TABLE A
        // ;" gives "DROP TABLE A  ".
        QTest::newRow("leading blanks skipped, trailing kept")
            << "   DROP TABLE A  ;  DROP TABLE B   "
            << QStringList{"DROP TABLE A  ", "DROP TABLE B   "};
        QTest::newRow("nothing left") << "COMMIT WORK;" << QStringList{};
    }
    void prepareAndSplit()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, statements);
        QCOMPARE(splitStatements(removeCommitWork(joinCrLf(line))), statements);
    }

    void failureMessage_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QChar>("dateSep");
        QTest::addColumn<QChar>("timeSep");
        QTest::addColumn<QString>("expected");
        // Message lines are separated by CR, while the database message keeps its own LF. The date
        // is day, month, year with the given separator, and the time shows only hours and minutes,
        // so 7:09:59 prints as 07:09.
        const QString head =
            QStringLiteral("Erro ao executar linha 42:\rDROP TABLE X\r\rMENSSAGEM:\r"
                           "Table X does not exist\nsecond\r\r");
        QTest::newRow("author, slash and colon")
            << "JOAO" << QChar('/') << QChar(':') << head + "AUTOR: JOAO\rDATA: 05/03/2024 - 07:09";
        QTest::newRow("no author, other separators")
            << "" << QChar('-') << QChar('.') << head + "AUTOR: \rDATA: 05-03-2024 - 07.09";
    }
    void failureMessage()
    {
        QFETCH(QString, author);
        QFETCH(QChar, dateSep);
        QFETCH(QChar, timeSep);
        QFETCH(QString, expected);
        const LineInfo info{42, author, QDate(2024, 3, 5), QTime(7, 9, 59)};
        QCOMPARE(lineFailureMessage(info, QStringLiteral("DROP TABLE X"),
                                    QStringLiteral("Table X does not exist\nsecond"), dateSep,
                                    timeSep),
                 expected);
    }

    void failureMessageNestsTwice()
    {
        // A failing statement of a batch line: the outer message quotes the statement and carries
        // the inner message built from the prepared text.
        const LineInfo info{7, QStringLiteral("ANA"), QDate(2020, 1, 2), QTime(3, 4)};
        const QString inner =
            lineFailureMessage(info, QStringLiteral("A;B;C"), QStringLiteral("db"), '/', ':');
        const QString outer = lineFailureMessage(info, QStringLiteral("C"), inner, '/', ':');
        QVERIFY(outer.startsWith(QStringLiteral(
            "Erro ao executar linha 7:\rC\r\rMENSSAGEM:\rErro ao executar linha 7:\rA;B;C\r")));
        // Neither message here holds an LF, so nesting one message inside the other adds none, and
        // the outer text breaks on CR alone.
        QVERIFY(!outer.contains(QLatin1Char('\n')));
    }
};

// Runs under a console application object, since none of these checks opens a window.
QTEST_GUILESS_MAIN(TstScriptLine)
#include "tst_scriptline.moc"
