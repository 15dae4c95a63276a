/*
 * Tests the fb wrapper against real Firebird databases, either embedded files or databases on the
 * loopback server, chosen per data row through a "where" column. Each test makes a fresh database
 * through the support helpers, attaches, runs statements in transactions and checks rows through
 * selectAll. Server databases are remembered and dropped once, after all tests. The same
 * executable also serves as a child process: when KV_PREPARE_AND_DIE is set, a static initializer
 * prepares a transaction and exits before main runs. twoPhaseCommit uses this to leave a prepared
 * transaction in limbo on the server.
 */
#include "platform/firebird/Firebird.h"
#include "support/TestDatabases.h"

#include <QDate>
#include <QDateTime>
#include <QTest>
#include <QTime>

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace fb;

namespace {
// The child role of preparedByDeadChild: runs before the tests when the variable names a
// database, and ends the process without a word to Firebird.
const bool kPrepareAndDie = [] {
    // Runs during static initialization, before the main that QTEST_GUILESS_MAIN makes. An unset
    // or empty variable yields false, so an ordinary test run goes on untouched.
    const QString db = qEnvironmentVariable("KV_PREPARE_AND_DIE");
    if (db.isEmpty())
        return false;
    try {
        // Table t must already exist: the parent's twoPhaseCommit creates it before it starts the
        // child.
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        Transaction tr = att.startTransaction();
        att.execute(tr, QStringLiteral("insert into t values (2)"));
        // The description "owner 2" is the byte string the parent later compares with the limbo
        // listing.
        tr.prepare("owner 2");
        // Dies here, before the transaction or the attachment can end.
        std::printf("%lld\n", static_cast<long long>(tr.id()));
        // _exit skips the flushing of stdio buffers, so the flush is what gets the number to the
        // parent's pipe. A failure takes the catch branch and exits with 1 and no output, which
        // the parent reads as -1.
        std::fflush(stdout);
        ::_exit(0);
    } catch (...) {
        ::_exit(1);
    }
}();
} // namespace

// Rows that run through the loopback server need it (QSKIP must run in the test function).
#define REQUIRE_WHERE()                                                                            \
    do {                                                                                           \
        QFETCH(QString, where);                                                                    \
        if (where == QLatin1String("server"))                                                      \
            KV_REQUIRE_FIREBIRD_SERVER();                                                          \
    } while (0)

// The private helpers read the current row's "where" column, so only test functions whose data
// function adds that column may call them.
class TstFirebird : public QObject
{
    Q_OBJECT

private:
    // A new database, embedded or on the loopback server, as the row's "where" column says.
    QString newDatabase(const QString &name, const QString &charset = {})
    {
        // QFETCH reads the current data row. This fails in a test whose data function has no
        // "where" column.
        QFETCH(QString, where);
        if (where == QLatin1String("server")) {
            const QString str = support::createServerDatabase(name, charset);
            // Only server databases are collected, so cleanupTestCase can drop them. Embedded
            // files are left to the support helpers.
            m_serverDatabases << str;
            return str;
        }
        return support::createEmbeddedDatabase(name, charset);
    }
    // Two rows, so each test that uses it runs once embedded and once through the server. The
    // server row is skipped by REQUIRE_WHERE when no server is available.
    void whereData()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("embedded") << "embedded";
        QTest::newRow("server") << "server";
    }
    // Database names from createServerDatabase, gathered across all tests and rows and dropped
    // together at the end.
    QStringList m_serverDatabases;
    // This program started again as a child process prepares a transaction on a database of
    // the Firebird server and dies without ending it or detaching (an orderly detach from a
    // server rolls it back); returns the transaction's number, which the child prints.
    static qint64 preparedByDeadChild(const QString &db)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KV_PREPARE_AND_DIE"), db);
        child.setProcessEnvironment(env);
        // Starts this same binary with no arguments. The variable makes its static initializer
        // take the child role and exit before any test function runs.
        child.start(QCoreApplication::applicationFilePath(), {});
        // A child that does not end within 60 s yields -1, which the caller rejects through
        // limboId > 0.
        if (!child.waitForFinished(60'000))
            return -1;
        bool ok = false;
        // The child's only output is the id line. trimmed drops the newline. A failed child prints
        // nothing, so ok stays false and the result is -1.
        const qint64 id = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toLongLong(&ok);
        return ok ? id : -1;
    }

private slots:
    // Runs once after every test function and row, so server databases made by any row are dropped
    // here.
    void cleanupTestCase()
    {
        support::dropDatabases(m_serverDatabases);
    }

    void attachWithFixedSettings_data() { whereData(); }
    void attachWithFixedSettings()
    {
        REQUIRE_WHERE();
        const QString db = newDatabase(QStringLiteral("attach"));
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        QVERIFY(att.isOpen());
        Transaction tr = att.startTransaction();
        // mon$database has a single row, which gives the attached user, role and SQL dialect of
        // this connection.
        const auto rows = selectAll(att, tr,
                                    QStringLiteral("select current_user, current_role, "
                                                   "mon$sql_dialect from mon$database"));
        QCOMPARE(rows.size(), 1);
        // Trimmed so that any padding of the user name does not affect the comparison.
        QCOMPARE(rows[0][0].toString().trimmed(), QStringLiteral("SYSDBA"));
        QCOMPARE(rows[0][2].toInt(), 3);
        tr.commit();
        // After detach the object reports closed. The transaction was committed first, so nothing
        // is left open.
        att.detach();
        QVERIFY(!att.isOpen());
    }

    void createdDatabaseKeepsForcedWrites_data()
    {
        QTest::addColumn<bool>("forcedWrites");
        QTest::newRow("forced (the default)") << true;
        QTest::newRow("left to the system") << false;
    }
    void createdDatabaseKeepsForcedWrites()
    {
        QFETCH(bool, forcedWrites);
        // Only a path is taken here, because Attachment::create makes the database file itself.
        ConnectionSettings cs = ConnectionSettings::fixed(support::embeddedPath(QStringLiteral("fw")));
        cs.forcedWrites = forcedWrites;
        // The creating attachment is detached at once, so the setting can only be seen if it was
        // stored in the database.
        Attachment::create(cs).detach();
        // A later attachment, with the default settings, finds what the creation asked for.
        Attachment att = Attachment::attach(ConnectionSettings::fixed(cs.database));
        Transaction tr = att.startTransaction(true);
        // QList::value returns a default value when out of range, so an empty result becomes an
        // invalid QVariant and toInt gives 0 instead of crashing.
        QCOMPARE(selectAll(att, tr, QStringLiteral("select mon$forced_writes from mon$database"))
                     .value(0)
                     .value(0)
                     .toInt(),
                 forcedWrites ? 1 : 0);
    }

    void readCommittedVisibility_data() { whereData(); }
    void readCommittedVisibility()
    {
        REQUIRE_WHERE();
        const QString db = newDatabase(QStringLiteral("visibility"));
        Attachment a = Attachment::attach(ConnectionSettings::fixed(db));
        // The DDL is committed in its own transaction before b attaches, so both attachments see
        // table t.
        a.executeInOwnTransaction(QStringLiteral("create table t (n integer)"));
        Attachment b = Attachment::attach(ConnectionSettings::fixed(db));

        Transaction writer = a.startTransaction();
        a.execute(writer, QStringLiteral("insert into t values (1)"));
        Transaction reader = b.startTransaction();
        const QString count = QStringLiteral("select count(*) from t");
        // Before the writer commits, the reader counts 0: the uncommitted row from attachment a is
        // not visible.
        QCOMPARE(selectAll(b, reader, count)[0][0].toLongLong(), 0);
        writer.commit();
        // The same reader transaction sees the commit: read committed, record version.
        QCOMPARE(selectAll(b, reader, count)[0][0].toLongLong(), 1);
        reader.commit();
    }

    void failedStatementRollsBackAndAttachmentStaysUsable()
    {
        const QString db = support::createEmbeddedDatabase(QStringLiteral("rollback"));
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        att.executeInOwnTransaction(
            QStringLiteral("create table t (n integer not null primary key)"));
        {
            Transaction tr = att.startTransaction();
            att.execute(tr, QStringLiteral("insert into t values (1)"));
            // The second insert repeats primary key 1, so it throws Error. The transaction object
            // stays usable and is rolled back explicitly.
            QVERIFY_THROWS_EXCEPTION(Error,
                                     att.execute(tr, QStringLiteral("insert into t values (1)")));
            tr.rollback();
        }
        {
            // Destroyed while active: rolled back.
            Transaction tr = att.startTransaction();
            att.execute(tr, QStringLiteral("insert into t values (2)"));
        }
        // A count of 0 shows that both the explicitly rolled back insert of 1 and the insert of 2
        // in the destroyed transaction are gone.
        Transaction tr = att.startTransaction();
        QCOMPARE(selectAll(att, tr, QStringLiteral("select count(*) from t"))[0][0].toLongLong(),
                 0);
        // A new insert that commits shows that the attachment still works after the failed
        // statement.
        att.execute(tr, QStringLiteral("insert into t values (3)"));
        tr.commit();
    }

    // A prepared transaction survives the end of the attachment that prepared it (as after a
    // crash): it is listed with its description, its rows cannot be read, and another
    // attachment takes it back to commit or roll back; prepare then commit leaves nothing.
    void twoPhaseCommit_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("commit");
        QTest::newRow("embedded, commit") << "embedded" << true;
        QTest::newRow("embedded, rollback") << "embedded" << false;
        QTest::newRow("server, commit") << "server" << true;
        QTest::newRow("server, rollback") << "server" << false;
    }
    void twoPhaseCommit()
    {
        REQUIRE_WHERE();
        // where is fetched again because the QFETCH inside REQUIRE_WHERE is scoped to its
        // do-block.
        QFETCH(QString, where);
        QFETCH(bool, commit);
        const QString db = newDatabase(QStringLiteral("twophase"));
        const QString count = QStringLiteral("select count(*) from t");
        {
            Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
            att.executeInOwnTransaction(QStringLiteral("create table t (n integer)"));
            Transaction plain = att.startTransaction();
            att.execute(plain, QStringLiteral("insert into t values (1)"));
            // The first path prepares and then commits at once. Afterwards the limbo list must be
            // empty.
            plain.prepare("plain");
            QVERIFY(plain.isPrepared());
            plain.commit();
            QVERIFY(att.limboTransactions().isEmpty());
        }
        qint64 limboId = 0;
        if (where == QLatin1String("embedded")) {
            // The embedded engine keeps a prepared transaction in limbo when it lets go of it.
            Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
            Transaction tr = att.startTransaction();
            att.execute(tr, QStringLiteral("insert into t values (2)"));
            limboId = tr.id();
            tr.prepare("owner 2");
            // The prepared transaction is abandoned before detach. The test then expects it to be
            // listed in limbo with its id and description.
            tr.abandon();
            att.detach();
        } else {
            // On the server an orderly detach would roll the transaction back, so a child process
            // that dies holding it provides the limbo transaction.
            limboId = preparedByDeadChild(db);
        }
        // Rejects the -1 returned by a failed or timed-out child, as well as an id of 0.
        QVERIFY(limboId > 0);
        Attachment other = Attachment::attach(ConnectionSettings::fixed(db));
        const auto limbo = other.limboTransactions();
        // Exactly one transaction in limbo: the one recorded above, with the description given to
        // prepare.
        QCOMPARE(limbo.size(), 1);
        QCOMPARE(limbo[0].id, limboId);
        QCOMPARE(limbo[0].description, QByteArray("owner 2"));
        {
            Transaction r = other.startTransaction(true);
            try {
                // Counting must meet the limbo row (value 2) and throw. The message is expected to
                // mention limbo, and a successful read fails the test.
                selectAll(other, r, count);
                QFAIL("a record of a transaction in limbo was read");
            } catch (const Error &e) {
                QVERIFY2(e.message().contains(QLatin1String("limbo")), qPrintable(e.message()));
            }
        }
        // Another attachment takes the limbo transaction by id and then resolves it. Either way
        // the limbo list must be empty afterwards.
        Transaction back = other.reconnectTransaction(limboId);
        commit ? back.commit() : back.rollback();
        QVERIFY(other.limboTransactions().isEmpty());
        Transaction r = other.startTransaction(true);
        // After commit the table holds row 1 from the first transaction and row 2 from the limbo
        // one, so 2. After rollback only row 1 remains.
        QCOMPARE(selectAll(other, r, count)[0][0].toLongLong(), commit ? 2 : 1);
    }

    // A statement kept prepared on its attachment runs in whichever transaction asks for it,
    // also once the attachment object has moved, and goes with the attachment.
    void preparedStatementServesEveryTransaction()
    {
        const QString db = support::createEmbeddedDatabase(QStringLiteral("prepared"));
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        att.executeInOwnTransaction(QStringLiteral("create table t (n integer)"));
        const QString insert = QStringLiteral("insert into t values (?)");
        const QString select = QStringLiteral("select n from t order by n");

        Transaction first = att.startTransaction();
        // prepared returns a reference to a statement kept on the attachment for this SQL text.
        // Later calls with the same text return the same object.
        Statement &ins = att.prepared(first, insert);
        ins.execute({1});
        first.commit();
        {
            // The same statement, now in a transaction that is rolled back.
            Transaction second = att.startTransaction();
            Statement &again = att.prepared(second, insert);
            // Same address: the cached statement is reused, not prepared again for the second
            // transaction.
            QCOMPARE(&again, &ins);
            again.execute({2});
            Statement &rows = att.prepared(second, select);
            rows.open();
            // The select's cursor is still open when its transaction rolls back. The same cached
            // select must still open again later, in the third transaction.
            QVERIFY(rows.fetch()); // its cursor is left open
            second.rollback();
        }
        // Moving the attachment carries its statement cache along. The moved-from object is not
        // used after this.
        Attachment moved = std::move(att);
        Transaction third = moved.startTransaction();
        moved.prepared(third, insert).execute({3});
        Statement &rows = moved.prepared(third, select);
        rows.open();
        QList<int> seen;
        while (rows.fetch())
            seen << rows.value(0).toInt();
        // 2 was inserted in the rolled-back transaction, so only 1 and 3 are read back, in order.
        QCOMPARE(seen, QList<int>({1, 3}));
        third.commit();
        moved.detach();
        // After detach the attachment's statements are gone, and asking for one throws.
        QVERIFY_THROWS_EXCEPTION(Error, moved.prepared(third, insert));
    }

    void commitStatementEndsItsTransaction()
    {
        const QString db = support::createEmbeddedDatabase(QStringLiteral("commitwork"));
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        att.executeInOwnTransaction(QStringLiteral("create table t (n integer)"));
        Transaction tr = att.startTransaction();
        att.execute(tr, QStringLiteral("insert into t values (1)"));
        // COMMIT WORK sent as ordinary statement text ends the wrapping Transaction object, which
        // then reports itself inactive.
        att.execute(tr, QStringLiteral("COMMIT WORK;"));
        QVERIFY(!tr.isActive());
        // A lone "COMMIT WORK;" in a transaction of its own never leaves anything behind.
        att.executeInOwnTransaction(QStringLiteral("COMMIT WORK;"));
        att.executeInOwnTransaction(QStringLiteral("COMMIT WORK;"), true);
        // A separate attachment sees the row, so the statement really committed the insert of 1.
        Attachment other = Attachment::attach(ConnectionSettings::fixed(db));
        Transaction r = other.startTransaction(true);
        QCOMPARE(selectAll(other, r, QStringLiteral("select count(*) from t"))[0][0].toLongLong(),
                 1);
    }

    void firebirdMessages_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("fragments");
        QTest::newRow("drop missing table")
            << "embedded"
            << "drop"
            << QStringList{QStringLiteral("unsuccessful metadata update"),
                           QStringLiteral("Table NOPE does not exist")};
        QTest::newRow("missing file embedded")
            << "embedded"
            << "missing"
            << QStringList{QStringLiteral("I/O error during \"open\""),
                           QStringLiteral("No such file or directory")};
        QTest::newRow("missing file on server")
            << "server"
            << "missing" << QStringList{QStringLiteral("I/O error during \"open\"")};
        QTest::newRow("wrong password") << "server"
                                        << "password" << QStringList{QStringLiteral("password")};
        QTest::newRow("server down")
            << "embedded"
            << "down" << QStringList{QStringLiteral("Unable to complete network request")};
    }
    void firebirdMessages()
    {
        REQUIRE_WHERE();
        QFETCH(QString, action);
        QFETCH(QStringList, fragments);
        QString message;
        try {
            // The drop row uses a fresh embedded database and a table that was never created.
            if (action == QLatin1String("drop")) {
                Attachment att = Attachment::attach(ConnectionSettings::fixed(
                    support::createEmbeddedDatabase(QStringLiteral("msg"))));
                Transaction tr = att.startTransaction();
                att.execute(tr, QStringLiteral("drop table nope"));
            } else if (action == QLatin1String("missing")) {
                QFETCH(QString, where);
                // A path in a directory the test expects not to exist, so opening fails with an
                // I/O error.
                const QString path = QStringLiteral("/tmp/kv-no-such-dir/none.fdb");
                Attachment::attach(ConnectionSettings::fixed(
                    where == QLatin1String("server") ? QStringLiteral("localhost:") + path : path));
            } else if (action == QLatin1String("password")) {
                // A wrong password against a missing file: the row expects the message to be about
                // the password, not about the file.
                ConnectionSettings cs = ConnectionSettings::fixed(
                    QStringLiteral("localhost:/tmp/kv-no-such-dir/none.fdb"));
                cs.password = QStringLiteral("wrong");
                Attachment::attach(cs);
            } else {
                // The "server down" row expects nothing to answer at this address, giving a
                // network error even from the embedded row.
                Attachment::attach(
                    ConnectionSettings::fixed(QStringLiteral("127.0.0.1/3051:/tmp/none.fdb")));
            }
            // Reached only when no Error was thrown, since each branch above is expected to throw.
            QFAIL("no error raised");
        } catch (const Error &e) {
            message = e.message();
        }
        // Each fragment must appear in the message, ignoring case.
        for (const QString &f : fragments)
            QVERIFY2(message.contains(f, Qt::CaseInsensitive), qPrintable(message));
    }

    // The status vector's codes and SQLSTATE travel in the error, so that callers never read the
    // English text. The update conflict is a real one: a second writer waits for the row until
    // the first commits.
    void errorCodes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("sqlState");
        QTest::addColumn<bool>("updateConflict");
        QTest::addColumn<bool>("duplicateKey");
        QTest::newRow("duplicate primary key")
            << "duplicate" << code::kUniqueKeyViolation << "23000" << false << true;
        QTest::newRow("update conflict after a wait")
            << "conflict" << code::kUpdateConflict << "40001" << true << false;
        QTest::newRow("unknown table") << "unknown" << qint64(335544580) /* table unknown */
                                       << "42S02" << false << false;
    }
    void errorCodes()
    {
        QFETCH(QString, action);
        QFETCH(qint64, code);
        QFETCH(QString, sqlState);
        QFETCH(bool, updateConflict);
        QFETCH(bool, duplicateKey);
        const QString db = support::createEmbeddedDatabase(QStringLiteral("codes"));
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        att.executeInOwnTransaction(
            QStringLiteral("create table t (n integer not null primary key, v integer)"));
        att.executeInOwnTransaction(QStringLiteral("insert into t values (1, 0)"));

        // Filled by whichever branch ran. In the conflict branch it is written from the second
        // thread and read only after join.
        std::optional<Error> caught;
        if (action == QLatin1String("conflict")) {
            Transaction first = att.startTransaction();
            // first now holds an update of row 1 that stays uncommitted until first.commit below.
            att.execute(first, QStringLiteral("update t set v = 1 where n = 1"));
            std::atomic<bool> finished{false};
            // The second writer uses its own attachment and updates the same row.
            std::thread second([&] {
                try {
                    Attachment other = Attachment::attach(ConnectionSettings::fixed(db));
                    Transaction tr = other.startTransaction();
                    other.execute(tr, QStringLiteral("update t set v = 2 where n = 1"));
                } catch (const Error &e) {
                    caught = e;
                }
                // Set whether or not an error was caught, so the polling loop also stops if the
                // thread ends early.
                finished = true;
            });
            // Commit only once the second writer waits for the row.
            Attachment monitor = Attachment::attach(ConnectionSettings::fixed(db));
            // Polls the monitoring tables, in a new transaction each pass, until the second update
            // appears in the state the query filters on, or the thread has ended.
            for (bool waiting = false; !waiting && !finished;) {
                Transaction m = monitor.startTransaction(true);
                waiting = selectAll(monitor, m,
                                    QStringLiteral("select count(*) from mon$statements where "
                                                   "mon$state = 1 and mon$sql_text "
                                                   "starting with 'update t set v = 2'"))
                              .value(0)
                              .value(0)
                              .toInt() > 0;
            }
            // Committing while the second writer waits makes its update fail with the update
            // conflict that the row expects.
            first.commit();
            // Joined before caught is read, so the write from the thread is complete.
            second.join();
        } else {
            try {
                // Inserting key 1 again breaks the primary key. The other action selects from a
                // table that does not exist.
                att.executeInOwnTransaction(action == QLatin1String("duplicate")
                                                ? QStringLiteral("insert into t values (1, 5)")
                                                : QStringLiteral("select * from nope"));
            } catch (const Error &e) {
                caught = e;
            }
        }
        // Every row must have produced an error. Its code, SQLSTATE and the two flags are then
        // compared with the row.
        QVERIFY(caught);
        QVERIFY2(caught->hasCode(code), qPrintable(caught->message()));
        QCOMPARE(caught->sqlState(), sqlState);
        QCOMPARE(caught->isUpdateConflict(), updateConflict);
        QCOMPARE(caught->isDuplicateKey(), duplicateKey);
    }

    void windows1252TextWithoutConnectionCharset_data() { whereData(); }
    void windows1252TextWithoutConnectionCharset()
    {
        REQUIRE_WHERE();
        const QString db = newDatabase(QStringLiteral("win1252"));
        Attachment att = Attachment::attach(ConnectionSettings::fixed(db));
        // The column has its own character set, and the connection below sets none.
        att.executeInOwnTransaction(
            QStringLiteral("create table t (s varchar(40) character set win1252)"));
        const QString text = QStringLiteral("Descrição ção ã");
        Transaction tr = att.startTransaction();
        // The text goes into the SQL as a literal, so the conversion is done on the statement
        // text, not on a parameter.
        att.execute(tr, QStringLiteral("insert into t values ('") + text + QStringLiteral("')"));
        tr.commit();
        Transaction r = att.startTransaction();
        const auto rows = selectAll(att, r,
                                    QStringLiteral("select s, octet_length(s) from t where s = '") +
                                        text + QStringLiteral("'"));
        // Exactly one row matches the same literal in the where clause.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0].toString(), text);
        QCOMPARE(rows[0][1].toInt(), text.size()); // one byte per character: Windows-1252
    }

    void parametersRoundTrip_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        const QString apostropheNul = QStringLiteral("a'b") + QChar(0) + QStringLiteral("c");
        // Each kind of value is tried with no connection charset (empty, tagged "none/") and with
        // UTF8.
        for (const QString &cs : {QString(), QStringLiteral("UTF8")}) {
            const QByteArray tag = cs.isEmpty() ? "none/" : "utf8/";
            // -2147483647 is one above the smallest 32-bit integer.
            QTest::newRow(tag + "integer") << cs << "integer" << QVariant(-2147483647);
            QTest::newRow(tag + "bigint")
                << cs << "bigint" << QVariant(qlonglong(9007199254740993LL));
            // 3.25 is exact in binary, so an exact comparison is valid.
            QTest::newRow(tag + "double") << cs << "double precision" << QVariant(3.25);
            QTest::newRow(tag + "text") << cs << "varchar(30)" << QVariant(QStringLiteral("Ação"));
            // A quote and a NUL inside the value must pass unchanged through the parameter.
            QTest::newRow(tag + "apostrophe and NUL")
                << cs << "varchar(30)" << QVariant(apostropheNul);
            QTest::newRow(tag + "date") << cs << "date" << QVariant(QDate(2024, 9, 19));
            QTest::newRow(tag + "time") << cs << "time" << QVariant(QTime(23, 59, 58, 120));
            QTest::newRow(tag + "timestamp")
                << cs << "timestamp" << QVariant(QDateTime(QDate(1999, 12, 31), QTime(1, 2, 3)));
            // 70000 ASCII characters plus one non-ASCII one: a text blob longer than 65535 bytes.
            QTest::newRow(tag + "blob text")
                << cs << "blob sub_type text"
                << QVariant(QString(70000, QLatin1Char('x')) + QStringLiteral("é"));
            // An invalid QVariant binds SQL NULL and must come back as an invalid QVariant.
            QTest::newRow(tag + "null") << cs << "integer" << QVariant();
        }
        // Every byte 0..255 as characters U+0000..U+00FF survives a UTF8 database.
        QString allBytes;
        // Characters U+0000 to U+00FF, 256 of them, which fill the varchar(256) column exactly.
        for (int b = 0; b < 256; ++b)
            allBytes += QChar(b);
        QTest::newRow("utf8/every byte")
            << QStringLiteral("UTF8") << "varchar(256)" << QVariant(allBytes);
    }
    void parametersRoundTrip()
    {
        QFETCH(QString, charset);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        // The database and the connection use the row's charset. An empty charset leaves both to
        // the defaults.
        const QString db = support::createEmbeddedDatabase(QStringLiteral("params"), charset);
        ConnectionSettings cs = ConnectionSettings::fixed(db);
        cs.charset = charset;
        Attachment att = Attachment::attach(cs);
        att.executeInOwnTransaction(QStringLiteral("create table t (v ") + column +
                                    QStringLiteral(")"));
        Transaction tr = att.startTransaction();
        // Built directly on the attachment and transaction instead of taken from the attachment's
        // cache.
        Statement ins(att, tr, QStringLiteral("insert into t (v) values (?)"));
        QCOMPARE(ins.parameterCount(), 1);
        ins.execute({value});
        tr.commit();

        Transaction r = att.startTransaction();
        const auto rows = selectAll(att, r, QStringLiteral("select v from t"));
        QCOMPARE(rows.size(), 1);
        // QVariant comparison, so type and value both have to come back as they were bound.
        QCOMPARE(rows[0][0], value);
        // Text values must also be found again when passed as a where-clause parameter.
        if (!value.isNull() && column.startsWith(QLatin1String("varchar"))) {
            // Found again by the same value as a parameter.
            QCOMPARE(selectAll(att, r, QStringLiteral("select count(*) from t where v = ?"),
                               {value})[0][0]
                         .toLongLong(),
                     1);
        }
    }

    void columnMetadata()
    {
        const QString db =
            support::createEmbeddedDatabase(QStringLiteral("meta"), QStringLiteral("UTF8"));
        ConnectionSettings cs = ConnectionSettings::fixed(db);
        cs.charset = QStringLiteral("UTF8");
        Attachment att = Attachment::attach(cs);
        att.executeInOwnTransaction(
            QStringLiteral("create table cli (id integer not null, nome varchar(50), flag char(1), "
                           "valor numeric(15,2))"));
        Transaction tr = att.startTransaction();
        // nome is renamed to apelido, so the column name is the alias while field keeps the source
        // column name.
        Statement st(att, tr, QStringLiteral("select id, nome as apelido, flag, valor from cli"));
        QVERIFY(st.isSelect());
        const auto &c = st.columns();
        QCOMPARE(c.size(), 4);
        QCOMPARE(c[0].name, QStringLiteral("ID"));
        QCOMPARE(c[0].relation, QStringLiteral("CLI"));
        // The integer column maps to SqlType::Long and, declared not null, is reported as not
        // nullable.
        QCOMPARE(c[0].type, SqlType::Long);
        QVERIFY(!c[0].nullable);
        QCOMPARE(c[1].name, QStringLiteral("APELIDO"));
        QCOMPARE(c[1].field, QStringLiteral("NOME"));
        QCOMPARE(c[1].type, SqlType::Varying);
        QCOMPARE(c[1].charLength, 50);
        QVERIFY(c[1].nullable);
        QCOMPARE(c[2].type, SqlType::Text);
        QCOMPARE(c[2].charLength, 1);
        // numeric(15,2) has two decimal places, reported as scale -2.
        QCOMPARE(c[3].scale, -2);

        Statement ins(att, tr, QStringLiteral("insert into cli values (?, ?, ?, ?)"));
        // Inserted in the same transaction that the select below reads from.
        ins.execute({1, QStringLiteral("Zé"), QStringLiteral("S"), 12.5});
        const auto rows = selectAll(att, tr, QStringLiteral("select flag, valor from cli"));
        QCOMPARE(rows[0][0].toString(), QStringLiteral("S")); // no multi-byte padding left over
        QCOMPARE(rows[0][1].toDouble(), 12.5);
    }
};

// Builds a main with a QCoreApplication, with no GUI. The child-role initializer has already run,
// and exited, by the time it starts.
QTEST_GUILESS_MAIN(TstFirebird)
#include "tst_firebird.moc"
