// Measures the update run end to end against isql-fb, and the fetch of a large script.
//
//   bench_update [--lines N] [--fetch N] [--set insert|mixed|both|none] [--repeat R]
//
// 1. Fetch: a script of --fetch lines (default 100,000) is fetched through cdsUpdate; prints the
//    time and the client's peak memory (VmHWM, reset just before the fetch).
// 2. For each script set ("insert": N one-statement INSERT lines; "mixed": N lines of plain,
//    batch and drop lines), runs Atualizar on an embedded target database together with the
//    floor of the run on a copy of it, then Atualizar again without the prepare step of each
//    line on another copy, then the same statements with isql-fb, one COMMIT after each, on a
//    fourth copy. The floor is the durable work a run cannot do without, as a bare loop in
//    this process: per line its statements on the target with the last transaction prepared,
//    then the recording of the line on a storage of the server's shape (one prepared UPDATE and
//    its commit), then the target's commit; nothing else (no network, no run log). Its lines
//    run interleaved with the run's, line by line (see runSet).
//    Prints lines per second for each and the run's ratios to the floor and to isql-fb; with
//    --repeat, each set runs R times on fresh databases and the median ratios close its
//    figures (disk latency varies).
//
// The Update Server is the real program, run as its own process on loopback, so the memory
// figures are the client's alone. Message boxes are answered by a seam that says OK.

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "platform/ui/Ui.h"
#include "platform/wire/Client.h"
#include "server/uDMConexao.h"
#include "support/TestServer.h"
#include "update/ScriptLine.h"
#include "update/WindowRunObserver.h"
#include "update/uDMCmdScript.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerConfig.h"

#include <QApplication>
#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Answers every box with its default button; errors are reported, since a benchmark run must
// not hide a failure behind its figures.
class AutoUi : public ui::Ui
{
public:
    int boxes = 0;
    QStringList errors;
    ui::Button messageBox(const ui::MessageBoxRequest &request) override
    {
        ++boxes;
        if (request.icon == ui::Icon::Error)
            errors << request.text;
        return request.defaultButton;
    }
    bool prompt(const QString &, const QString &, QString &) override { return false; }
    void openUrl(const QUrl &) override {}
    void scheduleQuit() override {}
};

long vmHwmKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lets the peak figure start again from the current resident size.
bool resetHwm()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The Update Server program on loopback, seeded through its admin commands.
class Server
{
public:
    Server()
    {
        const auto init = m_proc.init();
        if (init.exitCode != 0)
            throw kv::Error(QStringLiteral("init do Update Server falhou: ") + init.err);
        // The run needs a logged-in user: the access-control tables with ADM let in.
        m_proc.createAccessTables();
        m_proc.start();
        m_token = updateserver::ServerConfig::load(m_proc.configPath()).adminToken;
        m_admin.connectToServer(QStringLiteral("127.0.0.1"), m_proc.port());
        admin(QStringLiteral("customer.add"),
              {1, QStringLiteral("Cliente"), QCborValue(), QCborValue()});
    }
    quint16 port() const { return m_proc.port(); }

    QCborMap admin(const QString &command, const QCborArray &args)
    {
        return m_admin.request(wire::AdminRequest{m_token, command, args}).toMap();
    }

    void addScript(int idsis, const QStringList &lines)
    {
        admin(QStringLiteral("system.add"), {idsis, QStringLiteral("Sistema %1").arg(idsis)});
        // In slices, so that no single request grows large.
        for (qsizetype i = 0; i < lines.size(); i += 5000) {
            QCborArray slice;
            for (qsizetype j = i; j < qMin(lines.size(), i + 5000); ++j)
                slice.append(lines[j]);
            admin(QStringLiteral("script.append"), {idsis, slice, QStringLiteral("bench")});
        }
    }

    int addRegistration(int idsis, const QString &target)
    {
        return int(admin(QStringLiteral("registration.add"),
                         {1, idsis, QStringLiteral("Bench"), target, QStringLiteral("/opt/bench")})
                       .value(QStringLiteral("IDUPD"))
                       .toInteger());
    }

private:
    support::ServerProcess m_proc;
    QString m_token;
    wire::Client m_admin;
};

// The client's modules, as start-up makes them.
struct Client
{
    explicit Client(quint16 port)
    {
        QFile conf(QDir(dir.path()).filePath(QStringLiteral("Client.Conf")));
        if (!conf.open(QIODevice::WriteOnly))
            throw kv::Error(QStringLiteral("Client.Conf não pôde ser gravado"));
        conf.write(QStringLiteral("Clicod=1\nHostName=127.0.0.1\nport=%1\n").arg(port).toUtf8());
        conf.close();
        conexao = std::make_unique<TDMConexao>(dir.path());
        if (!conexao->DataModuleCreate())
            throw kv::Error(QStringLiteral("O cliente não conectou ao Update Server"));
        usuario = std::make_unique<TDMUsuario>(*conexao);
        if (!usuario->UserControl1.Logar(QStringLiteral("ADM"), QStringLiteral("840917"), true))
            throw kv::Error(QStringLiteral("O Update Server recusou o login de ADM"));
        dm = std::make_unique<TDMCmdScript>(*conexao, *usuario);
    }
    QTemporaryDir dir;
    std::unique_ptr<TDMConexao> conexao;
    std::unique_ptr<TDMUsuario> usuario;
    std::unique_ptr<TDMCmdScript> dm;
};

const char kTargetTable[] = "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, "
                            "NOME VARCHAR(60), VALOR NUMERIC(15,2), CRIADO DATE)";

QString insertLine(int i)
{
    return QStringLiteral("INSERT INTO BENCH (ID, NOME, VALOR, CRIADO) VALUES "
                          "(%1, 'Registro %1', %2, CURRENT_DATE);")
        .arg(i)
        .arg(i * 1.25, 0, 'f', 2);
}

QStringList insertSet(int n)
{
    QStringList lines;
    lines.reserve(n);
    for (int i = 1; i <= n; ++i)
        lines << insertLine(i);
    return lines;
}

// Groups of five lines: a table and a procedure (plain lines), two batch lines, and a drop line
// removing both again.
QStringList mixedSet(int n)
{
    QStringList lines;
    lines.reserve(n);
    for (int k = 1; lines.size() < n; ++k) {
        const QString t = QStringLiteral("M%1").arg(k);
        const QStringList group{
            QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(40))")
                .arg(t),
            QStringLiteral("CREATE PROCEDURE P%1 RETURNS (N INTEGER) AS\r\nBEGIN\r\n"
                           "  SELECT COUNT(*) FROM %2 INTO :N;\r\n  SUSPEND;\r\nEND")
                .arg(k)
                .arg(t),
            QStringLiteral("INSERT INTO %1 VALUES (1, 'um');\r\nINSERT INTO %1 VALUES (2, 'dois;');"
                           "\r\nUPDATE %1 SET TXT = 'tres' WHERE ID = 1;\r\nCOMMIT WORK;")
                .arg(t),
            insertLine(k), QStringLiteral("DROP PROCEDURE P%1;\r\nDROP TABLE %2;").arg(k).arg(t)};
        for (const QString &l : group)
            if (lines.size() < n)
                lines << l;
    }
    return lines;
}

// The statements the engine executes for `line`, in isql's syntax, each followed by COMMIT.
QString isqlStatements(const QString &line)
{
    QString sql;
    if (script::lineKind(line) == script::LineKind::Plain) {
        if (line.contains(QLatin1Char(';')))
            sql += QStringLiteral("SET TERM ^ ;\n") + line + QStringLiteral("^\nSET TERM ; ^\n");
        else
            sql += line + QStringLiteral(";\n");
        return sql + QStringLiteral("COMMIT;\n");
    }
    const QString prepared = script::removeCommitWork(script::joinCrLf(line));
    for (const QString &s : script::splitStatements(prepared))
        sql += s + QStringLiteral(";\nCOMMIT;\n");
    return sql;
}

QString isqlProgram()
{
    const QString p = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (p.isEmpty())
        throw kv::Error(QStringLiteral("isql-fb não encontrado (pacote firebird3.0-utils)"));
    return p;
}

QString newTarget(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    fb::Attachment db = fb::Attachment::create(fb::ConnectionSettings::fixed(path));
    db.executeInOwnTransaction(QString::fromLatin1(kTargetTable));
    db.detach();
    return path;
}

int countRows(const QString &path)
{
    fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(path));
    fb::Transaction tr = db.startTransaction(true);
    const int n = fb::selectAll(db, tr, QStringLiteral("SELECT COUNT(*) FROM BENCH"))
                      .value(0)
                      .value(0)
                      .toInt();
    tr.commit();
    db.detach();
    return n;
}

struct SetResult
{
    double engineSeconds = 0;
    double unpreparedSeconds = 0;
    double floorSeconds = 0;
    double isqlSeconds = 0;
};

// The transactions a run gives one line on the target: a plain line is one statement; the
// statements of any other line run one by one, each committed, except the line's last one.
QStringList lineStatements(const QString &line)
{
    if (script::lineKind(line) == script::LineKind::Plain)
        return {line};
    return script::splitStatements(script::removeCommitWork(script::joinCrLf(line)));
}

// The floor of a run on `target`, one line at a time: see the top of this file. It keeps its own
// storage of the server's shape, holding one registration at line 0, with forced writes as the
// server's own storage.
class Floor
{
public:
    Floor(const QString &target, const QString &storage)
    {
        fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(storage);
        cs.charset = QStringLiteral("UTF8");
        m_server = fb::Attachment::create(cs);
        updateserver::ensureSchema(m_server);
        m_server.executeInOwnTransaction(QStringLiteral("INSERT INTO CADSIS VALUES (1, 'S')"));
        m_server.executeInOwnTransaction(
            QStringLiteral("INSERT INTO UPDCLIENT VALUES (%1, 1, 0, CURRENT_DATE, CURRENT_TIME, "
                           "1, 'x', 'y', 'z')")
                .arg(kIdupd));
        m_target = fb::Attachment::attach(fb::ConnectionSettings::fixed(target));
    }

    // The durable work of one more line.
    void step(const QString &line)
    {
        QElapsedTimer t;
        t.start();
        ++m_seq;
        const QStringList statements = lineStatements(line);
        fb::Transaction last;
        for (qsizetype i = 0; i < statements.size(); ++i) {
            fb::Transaction tr = m_target.startTransaction();
            m_target.execute(tr, statements[i]);
            if (i + 1 < statements.size())
                tr.commit();
            else
                last = std::move(tr);
        }
        last.prepare(script::preparedDescription(kIdupd, m_seq));
        fb::Transaction rec = m_server.startTransaction();
        m_server
            .prepared(rec, QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ? AND "
                                          "UPDLINHA = ?"))
            .execute({m_seq, kIdupd, m_seq - 1});
        rec.commit();
        last.commit();
        m_nsecs += t.nsecsElapsed();
    }

    double seconds() const { return m_nsecs / 1e9; }

private:
    static constexpr int kIdupd = 1;
    fb::Attachment m_server;
    fb::Attachment m_target;
    int m_seq = 0;
    qint64 m_nsecs = 0;
};

SetResult runSet(Server &server, Client &client, AutoUi &seam, const QString &folder, int idsis,
                 const QString &name, const QStringList &lines)
{
    server.addScript(idsis, lines);
    const QString file = QStringLiteral("%1-%2").arg(name).arg(idsis);
    const QString target = newTarget(folder, file + QStringLiteral(".fdb"));
    const QString copy = QDir(folder).filePath(file + QStringLiteral("-isql.fdb"));
    const QString unprepared = QDir(folder).filePath(file + QStringLiteral("-noprepare.fdb"));
    const QString floor = QDir(folder).filePath(file + QStringLiteral("-floor.fdb"));
    for (const QString &c : {copy, unprepared, floor})
        if (!QFile::copy(target, c))
            throw kv::Error(QStringLiteral("cópia do banco alvo falhou: ") + c);
    const int idupd = server.addRegistration(idsis, target);
    const int idupdUnprepared = server.addRegistration(idsis, unprepared);

    // The run as it is, then the same run without the prepare step of each line.
    SetResult r;
    QElapsedTimer t;
    const auto run = [&](int registration, const QString &database, bool prepare) {
        seam.errors.clear();
        client.dm->prepareLines = prepare;
        t.restart();
        WindowRunObserver janela;
        client.dm->Atualizar(registration, idsis, 0, database, janela);
        const double seconds = t.nsecsElapsed() / 1e9;
        client.dm->prepareLines = true;
        if (!seam.errors.isEmpty())
            throw kv::Error(QStringLiteral("a execução mostrou erros: ") +
                            seam.errors.join('\n'));
        return seconds;
    };
    {
        // The floor's lines run between the run's, each right after the run's line of the same
        // number, so whatever the disk does meanwhile weighs on both alike; the run's time is
        // what is left of the whole once the floor's share is taken out.
        Floor fl(floor, QDir(folder).filePath(file + QStringLiteral("-storage.fdb")));
        client.dm->onRunPoint = [&](TDMCmdScript::RunPoint point, int cmdSeq) {
            if (point == TDMCmdScript::RunPoint::AfterCommit)
                fl.step(lines.value(cmdSeq - 1));
        };
        const double both = run(idupd, target, true);
        client.dm->onRunPoint = nullptr;
        r.floorSeconds = fl.seconds();
        r.engineSeconds = both - r.floorSeconds;
    }
    r.unpreparedSeconds = run(idupdUnprepared, unprepared, false);

    const QString sqlPath = QDir(folder).filePath(file + QStringLiteral(".sql"));
    {
        QFile f(sqlPath);
        if (!f.open(QIODevice::WriteOnly))
            throw kv::Error(QStringLiteral("não foi possível gravar ") + sqlPath);
        QString sql;
        for (const QString &l : lines)
            sql += isqlStatements(l);
        f.write(sql.toLatin1());
    }
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    t.restart();
    isql.start(isqlProgram(), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-user"),
                               QStringLiteral("sysdba"), QStringLiteral("-password"),
                               QStringLiteral("plumtrees"), QStringLiteral("-i"), sqlPath, copy});
    if (!isql.waitForFinished(-1) || isql.exitStatus() != QProcess::NormalExit ||
        isql.exitCode() != 0)
        throw kv::Error(QStringLiteral("isql-fb falhou: ") +
                        QString::fromLocal8Bit(isql.readAll()));
    r.isqlSeconds = t.nsecsElapsed() / 1e9;

    const int engineRows = countRows(target);
    const int isqlRows = countRows(copy);
    const int floorRows = countRows(floor);
    if (engineRows != isqlRows || engineRows != floorRows)
        throw kv::Error(QStringLiteral("resultados diferentes: %1 linhas pela atualização, %2 "
                                       "pelo isql-fb, %3 pelo piso")
                            .arg(engineRows)
                            .arg(isqlRows)
                            .arg(floorRows));

    const double n = lines.size();
    out() << QStringLiteral("%1: %2 lines\n").arg(name).arg(lines.size());
    out() << QStringLiteral("  update run  %1 s  %2 lines/s\n")
                 .arg(r.engineSeconds, 0, 'f', 2)
                 .arg(n / r.engineSeconds, 0, 'f', 0);
    out() << QStringLiteral("  without the prepare step  %1 s  %2 lines/s (prepare costs %3x)\n")
                 .arg(r.unpreparedSeconds, 0, 'f', 2)
                 .arg(n / r.unpreparedSeconds, 0, 'f', 0)
                 .arg(r.engineSeconds / r.unpreparedSeconds, 0, 'f', 2);
    out() << QStringLiteral("  floor       %1 s  %2 lines/s\n")
                 .arg(r.floorSeconds, 0, 'f', 2)
                 .arg(n / r.floorSeconds, 0, 'f', 0);
    out() << QStringLiteral("  isql-fb     %1 s  %2 lines/s\n")
                 .arg(r.isqlSeconds, 0, 'f', 2)
                 .arg(n / r.isqlSeconds, 0, 'f', 0);
    out() << QStringLiteral("  ratio (update run time / floor time)  %1\n")
                 .arg(r.engineSeconds / r.floorSeconds, 0, 'f', 2);
    out() << QStringLiteral("  ratio (update run time / isql-fb time)  %1\n")
                 .arg(r.engineSeconds / r.isqlSeconds, 0, 'f', 2);
    out().flush();
    return r;
}

void fetchBench(Server &server, Client &client, int n)
{
    QStringList lines;
    lines.reserve(n);
    for (int i = 1; i <= n; ++i)
        lines << insertLine(i);
    server.addScript(100, lines);
    lines.clear();
    lines.squeeze();

    ds::DataSet &cds = client.dm->cdsUpdate;
    const long before = vmHwmKb();
    const bool reset = resetHwm();
    const long base = vmHwmKb();
    QElapsedTimer t;
    t.start();
    cds.close();
    cds.setParamValue(QStringLiteral("IDSIS"), 100);
    cds.setParamValue(QStringLiteral("ULTIMALINHA"), 0);
    cds.open();
    const double seconds = t.nsecsElapsed() / 1e9;
    const long peak = vmHwmKb();
    out() << QStringLiteral("fetch: %1 lines through cdsUpdate in %2 s\n")
                 .arg(cds.recordCount())
                 .arg(seconds, 0, 'f', 2);
    out() << QStringLiteral("  client peak memory (VmHWM) %1 MiB; %2 MiB before the fetch%3\n")
                 .arg(peak / 1024.0, 0, 'f', 1)
                 .arg((reset ? base : before) / 1024.0, 0, 'f', 1)
                 .arg(reset ? QString() : QStringLiteral(" (peak could not be reset)"));
    out().flush();
    cds.close();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int lines = 5000;
    int fetch = 100000;
    int repeat = 1;
    QString set = QStringLiteral("both");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--lines") && i + 1 < args.size())
            lines = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--fetch") && i + 1 < args.size())
            fetch = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--set") && i + 1 < args.size())
            set = args[++i];
        else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = args[++i].toInt(&ok);
        else
            ok = false;
        if (!ok || lines < 1 || fetch < 0 || repeat < 1 ||
            !QStringList{"insert", "mixed", "both", "none"}.contains(set)) {
            std::fprintf(stderr,
                         "uso: bench_update [--lines N] [--fetch N] [--set insert|mixed|both|none] "
                         "[--repeat R]\n");
            return 2;
        }
    }

    AutoUi seam;
    ui::install(&seam);
    try {
        // Databases and scripts live beside the program, away from shared temporary folders.
        QTemporaryDir folder(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/bench-data-XXXXXX"));
        if (!folder.isValid())
            throw kv::Error(QStringLiteral("não foi possível criar a pasta de trabalho: ") +
                            folder.errorString());
        Server server;
        Client client(server.port());
        if (fetch > 0)
            fetchBench(server, client, fetch);
        int idsis = 1;
        const auto measure = [&](const QString &name, const QStringList &script) {
            QVector<double> toIsql, toFloor;
            for (int r = 0; r < repeat; ++r) {
                const SetResult res =
                    runSet(server, client, seam, folder.path(), idsis++, name, script);
                toIsql << res.engineSeconds / res.isqlSeconds;
                toFloor << res.engineSeconds / res.floorSeconds;
            }
            if (repeat > 1) {
                std::sort(toIsql.begin(), toIsql.end());
                std::sort(toFloor.begin(), toFloor.end());
                out() << QStringLiteral("%1: median ratios of %2 rounds  run/floor %3  "
                                        "run/isql-fb %4\n")
                             .arg(name)
                             .arg(repeat)
                             .arg(toFloor[toFloor.size() / 2], 0, 'f', 2)
                             .arg(toIsql[toIsql.size() / 2], 0, 'f', 2);
                out().flush();
            }
        };
        if (set == QLatin1String("insert") || set == QLatin1String("both"))
            measure(QStringLiteral("insert"), insertSet(lines));
        if (set == QLatin1String("mixed") || set == QLatin1String("both"))
            measure(QStringLiteral("mixed"), mixedSet(lines));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_update: %s\n", qPrintable(kv::messageOf(e)));
        ui::install(nullptr);
        return 1;
    }
    ui::install(nullptr);
    return 0;
}
