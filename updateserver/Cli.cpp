/*
 * Parses the server's command line and takes one of three paths: serve runs the server until
 * SIGINT or SIGTERM, init creates the configuration and prepares the database, and any other first
 * word is an admin command. An admin command is looked up in the shared command table, checked for
 * options and word count, and turned into wire arguments. It is then sent with the admin token to
 * a server on the local port or, when nothing listens there, run directly on the storage in one
 * transaction. The result map is printed as a message plus an aligned table; usage mistakes exit
 * with 2, other errors with 1.
 */
#include "updateserver/Cli.h"

#include "platform/wire/Client.h"
#include "platform/wire/Value.h"
#include "updateserver/AdminCommands.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerConfig.h"
#include "updateserver/UpdateServer.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTime>

#include <csignal>
#include <optional>

#include <unistd.h>

namespace updateserver {

namespace {

// What parse collected; configPath starts at the default file and port stays empty unless --port
// was given, so loadConfig keeps the configured port otherwise.
struct Options
{
    QString configPath;
    std::optional<quint16> port;
    QStringList positional;
    QMap<QString, QString> commandOptions; // options of admin commands, as given
    bool help = false;
};

quint16 parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Text that does not read as an unsigned number is rejected, as are "0" and "70000".
    if (!ok || port == 0 || port > 65535)
        throw UsageError(QStringLiteral("porta inválida \"%1\" (de 1 a 65535)").arg(text));
    return static_cast<quint16>(port);
}

// An option is accepted here if any admin command takes it; whether it fits the chosen command is
// checked in adminCall once the command is known.
bool isCommandOption(const QString &option)
{
    for (const AdminCommand &c : adminCommands())
        if (c.options.contains(option))
            return true;
    return false;
}

Options parse(const QStringList &arguments)
{
    Options o;
    o.configPath = ServerConfig::defaultFilePath();
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Takes the next argument as the value and moves i past it, so "--port 211" uses two
        // slots; an option given last with no value raises UsageError.
        auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("%1 precisa de um valor").arg(a));
            return arguments[++i];
        };
        // Options may come before or after the command words; anything not starting with "--"
        // (other than -h) becomes a positional word.
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--config"))
            o.configPath = value();
        else if (a == QLatin1String("--port"))
            o.port = parsePort(value());
        else if (isCommandOption(a))
            o.commandOptions.insert(a, value());
        else if (a.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("opção desconhecida %1").arg(a));
        else
            o.positional << a;
    }
    return o;
}

// An admin command as the server takes it.
struct AdminCall
{
    QString command;
    QCborArray args;
};

AdminCall adminCall(const Options &o)
{
    const QStringList &p = o.positional;
    const QString group = p.value(0);
    const QString verb = p.value(1);
    // "log list" gives "log.list"; a single word is the name as it stands.
    QString name = verb.isEmpty() ? group : group + QLatin1Char('.') + verb;
    // "acl function add": three words name the command.
    if (name == QLatin1String("acl.function") && p.size() > 2)
        name += QLatin1Char('.') + p[2];
    const AdminCommand *command = findAdminCommand(name);
    if (!command)
        throw UsageError(
            QStringLiteral("comando desconhecido \"%1\"").arg(p.join(QLatin1Char(' '))));
    // Options are checked against the command before the word count, so a misplaced option is
    // reported even with the right number of words.
    for (auto it = o.commandOptions.cbegin(); it != o.commandOptions.cend(); ++it)
        if (!command->options.contains(it.key()))
            throw UsageError(QStringLiteral("%1 não se aplica a %2").arg(it.key(), name));
    if (p.size() < command->minWords || p.size() > command->maxWords)
        throw UsageError(QStringLiteral("uso: korvane-update-server %1").arg(command->synopsis));
    // The command's arguments function can still raise UsageError or kv::Error for bad values,
    // before anything is sent.
    return {name, command->arguments(AdminInput{p, o.commandOptions})};
}

// Dates and times print as day/month/year and 24-hour clock; any other value uses QVariant's
// string conversion.
QString cellText(const QCborValue &v)
{
    const QVariant x = wire::fromWire(v);
    switch (x.typeId()) {
    case QMetaType::QDate:
        return x.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QTime:
        return x.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime:
        return x.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    default:
        return x.toString();
    }
}

// The message comes first; a table follows only when the result has "columns". Each column is as
// wide as its longest cell or header, columns are joined by two spaces and trailing spaces are
// trimmed: header "id" over cell "12345" is padded to five. A short row gets empty cells; cells
// beyond the column count are not printed.
void print(const QCborMap &result, QTextStream &out)
{
    const QString message = result.value(QStringLiteral("message")).toString();
    if (!message.isEmpty())
        out << message << '\n';
    if (!result.contains(QStringLiteral("columns")))
        return;
    QStringList columns;
    for (const QCborValue &c : result.value(QStringLiteral("columns")).toArray())
        columns << c.toString();
    QVector<QStringList> rows;
    for (const QCborValue &r : result.value(QStringLiteral("rows")).toArray()) {
        QStringList cells;
        for (const QCborValue &v : r.toArray())
            cells << cellText(v);
        rows << cells;
    }
    QVector<qsizetype> width(columns.size());
    for (int c = 0; c < columns.size(); ++c) {
        width[c] = columns[c].size();
        for (const QStringList &r : rows)
            width[c] = std::max(width[c], r.value(c).size());
    }
    auto line = [&](const QStringList &cells) {
        QString s;
        for (int c = 0; c < columns.size(); ++c)
            s += (c ? QStringLiteral("  ") : QString()) + cells.value(c).leftJustified(width[c]);
        while (s.endsWith(QLatin1Char(' ')))
            s.chop(1);
        out << s << '\n';
    };
    line(columns);
    for (const QStringList &r : rows)
        line(r);
    // An empty list still prints its header line, then a note that there are no records.
    if (rows.isEmpty())
        out << "(nenhum registro)\n";
}

ServerConfig loadConfig(const Options &o)
{
    ServerConfig config = ServerConfig::load(o.configPath);
    // --port overrides the file's port, both for serving and for finding the server to administer.
    if (o.port)
        config.port = *o.port;
    return config;
}

// Runs an admin command: through the server listening on this machine, with the admin token;
// when no server listens on the port, directly on the storage.
QCborMap runAdmin(const ServerConfig &config, const AdminCall &call, QTextStream &err)
{
    wire::Client client;
    client.setTimeouts(5'000, 120'000);
    bool direct = false;
    // Only a transport failure while connecting switches to direct mode; errors after connecting
    // propagate.
    try {
        client.connectToServer(QStringLiteral("127.0.0.1"), config.port);
    } catch (const wire::TransportError &) {
        direct = true;
    }
    if (!direct) {
        // With a server listening, a missing token is an error rather than a reason to fall back
        // to direct access.
        if (config.adminToken.isEmpty())
            throw kv::Error(QStringLiteral("%1 não tem adminToken; execute \"korvane-update-server "
                                           "init\" e reinicie o servidor")
                                .arg(config.filePath));
        const QCborValue result =
            client.request(wire::AdminRequest{config.adminToken, call.command, call.args});
        return result.toMap();
    }
    err << "(nenhum servidor na porta " << config.port << "; executando direto no banco "
        << config.databaseString() << ")\n";
    err.flush();
    // Direct mode opens the storage itself and runs the command in one transaction with a fresh
    // SessionState.
    fb::Attachment db = openStorage(config);
    fb::Transaction tr = db.startTransaction();
    SessionState state;
    RequestContext ctx{db, tr, state, config, 0, {}, {}};
    QCborMap result = runAdminCommand(ctx, call.command, call.args);
    // The command may have ended the transaction itself, so commit runs only while it is still
    // active; if runAdminCommand throws, this commit is skipped.
    if (tr.isActive())
        tr.commit();
    return result;
}

int init(const Options &o, QTextStream &out)
{
    bool created = false;
    ServerConfig config = ServerConfig::init(o.configPath, &created);
    out << (created ? "Configuração criada: " : "Configuração existente: ") << config.filePath
        << '\n';
    try {
        // Opening and detaching at once prepares the database; a failure is rethrown with a hint
        // that a running server may hold it.
        openStorage(config).detach();
    } catch (const kv::Error &e) {
        throw kv::Error(
            QStringLiteral("Não foi possível preparar o banco %1 (o servidor já está em "
                           "execução?):\n%2")
                .arg(config.databaseString(), e.message()));
    }
    out << "Banco de dados pronto: " << config.databaseString() << '\n';
    return 0;
}

// Self-pipe: the signal handler only writes one byte, and a notifier on the read end quits the
// event loop on the main thread.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // The result is discarded; a signal handler has nowhere to report it.
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

int serve(const Options &o, QTextStream &out, QTextStream &err)
{
    // The notifier and exec below need the application object, which the caller must create.
    if (!QCoreApplication::instance())
        throw kv::Error(QStringLiteral("serve precisa de uma QCoreApplication"));
    const ServerConfig config = loadConfig(o);
    // A missing token only warns: clients are still served, but admin commands are turned off.
    if (config.adminToken.isEmpty())
        err << "Aviso: " << config.filePath
            << " sem adminToken; comandos de administração desativados (execute \"init\").\n";
    UpdateServer server(config);
    server.start();
    out << "Korvane Update Server na porta " << server.port() << ", banco "
        << config.databaseString() << '\n';
    if (server.statusPort())
        out << "Páginas de situação em http://"
            << (config.statusListen.protocol() == QAbstractSocket::IPv6Protocol
                    ? QLatin1Char('[') + config.statusListen.toString() + QLatin1Char(']')
                    : config.statusListen.toString())
            << ':' << server.statusPort() << "/\n";
    out.flush();
    err.flush();

    // The pipe and handlers are set up after the server started, so a signal before this point
    // takes its default action.
    if (::pipe(signalPipe) != 0)
        throw kv::Error(QStringLiteral("Não foi possível preparar o tratamento de sinais"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const int rc = QCoreApplication::exec();
    // Default handlers come back before stopping, so a second signal during shutdown ends the
    // process instead of going to the pipe.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    server.stop();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    out << "Servidor encerrado.\n";
    return rc;
}

} // namespace

// The admin commands for --help: the synopsis, and the description beside it or, when the
// synopsis is long, under it.
QString adminCommandsHelp()
{
    // A synopsis shorter than 28 characters is padded so the first description line starts at
    // column 30 (two-space indent plus 28); a longer one puts it on the next line at that column.
    // Further description lines always start at column 30.
    constexpr int kColumn = 28;
    const QString indent(2 + kColumn, QLatin1Char(' '));
    QString text;
    for (const AdminCommand &c : adminCommands()) {
        const QStringList lines = c.description.split(QLatin1Char('\n'));
        text += QStringLiteral("  ") + c.synopsis;
        if (c.synopsis.size() < kColumn)
            text += QString(kColumn - c.synopsis.size(), QLatin1Char(' ')) + lines.first();
        else
            text += QLatin1Char('\n') + indent + lines.first();
        text += QLatin1Char('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += indent + lines[i] + QLatin1Char('\n');
    }
    return text;
}

QString helpText()
{
    // %1 is filled with adminCommandsHelp(), so the listed admin commands follow adminCommands().
    return QStringLiteral(
        "Uso: korvane-update-server [--config ARQUIVO] [--port N] [COMANDO]\n"
        "\n"
        "O Update Server guarda os scripts de cada sistema, os clientes e seus registros de\n"
        "atualização, e atende o Korvane Update pela rede (TCP, porta 211 por padrão).\n"
        "\n"
        "Comandos:\n"
        "  serve                       atende os clientes (o padrão sem comando)\n"
        "  init                        cria o UpdateServer.conf (com um adminToken novo) e o "
        "banco\n"
        "%1"
        "\n"
        "Opções:\n"
        "  --config ARQUIVO  configuração a usar (padrão: UpdateServer.conf ao lado do programa)\n"
        "  --port N          porta em que serve, ou do servidor a administrar (padrão: port= da\n"
        "                    configuração, ou 211)\n"
        "  --module N        módulo da função em acl function add (padrão: 1)\n"
        "  -h, --help        mostra esta ajuda\n"
        "  --version         mostra a versão\n"
        "\n"
        "UpdateServer.conf (nome=valor; # inicia comentário):\n"
        "  port=211                  porta TCP\n"
        "  database=UpdateServer.fdb arquivo do banco (embarcado; relativo à pasta da\n"
        "                            configuração) ou servidor:caminho num servidor Firebird\n"
        "  user=sysdba, password=... credenciais do banco\n"
        "  minClientVersion=3        menor versão de cliente aceita\n"
        "  adminToken=...            segredo exigido dos comandos de administração\n"
        "  statusPort=N              porta das páginas de situação (HTTP); sem ela, desligadas\n"
        "  statusListen=127.0.0.1    endereço em que as páginas de situação escutam\n"
        "  statusToken=...           segredo exigido para ler as páginas, o JSON e as métricas\n"
        "  listen=ENDEREÇO           endereço IP em que escuta (padrão: todos)\n"
        "  adminFromNetwork=no       yes aceita comandos de administração de outras máquinas\n"
        "  userControlPassword=, comboCliPassword=\n"
        "                            senhas dos usuários Firebird dos provedores de comandos do\n"
        "                            cliente (banco servidor:caminho; criadas pelo init)\n"
        "  idleTimeout=600           segundos de silêncio antes de fechar uma conexão\n"
        "  readTimeout=30            segundos para receber o resto de uma mensagem iniciada\n"
        "  maxConnectionsPerAddress=16  conexões simultâneas de um mesmo endereço\n"
        "  maxConnections=4096       conexões simultâneas (reduzido ao que o limite de\n"
        "                            descritores de arquivo do sistema permite)\n"
        "  workers=16                threads que executam requisições (e conexões ao banco\n"
        "                            por usuário)\n"
        "  requestTimeLimit=600      segundos que uma requisição pode durar\n"
        "  maxResultRows=1000000     registros que uma consulta pode retornar\n"
        "\n"
        "Os comandos de administração vão pelo servidor em execução nesta máquina (na porta\n"
        "configurada), com o adminToken da configuração; sem servidor na porta, executam direto\n"
        "no banco.\n")
        .arg(adminCommandsHelp());
}

// Returns the exit status: 0 for help and admin commands, the event loop's code for serve, 2 for
// usage errors and 1 for any other exception.
int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    try {
        const Options o = parse(arguments);
        if (o.help) {
            out << helpText();
            return 0;
        }
        // With no command words the server serves, so a bare invocation starts it.
        const QString command = o.positional.value(0, QStringLiteral("serve"));
        if (command == QLatin1String("serve")) {
            if (o.positional.size() > 1)
                throw UsageError(QStringLiteral("serve não recebe argumentos"));
            return serve(o, out, err);
        }
        if (command == QLatin1String("init")) {
            // init rejects extra words and --port; --config is still used.
            if (o.positional.size() > 1 || o.port)
                throw UsageError(QStringLiteral("init não recebe argumentos"));
            return init(o, out);
        }
        // Any other first word is an admin command, validated before the configuration is loaded
        // or any connection is tried.
        const AdminCall call = adminCall(o);
        print(runAdmin(loadConfig(o), call, err), out);
        return 0;
    } catch (const UsageError &e) {
        err << "korvane-update-server: " << e.message() << '\n'
            << "Veja korvane-update-server --help\n";
        return 2;
    } catch (const std::exception &e) {
        err << "Erro: " << kv::messageOf(e) << '\n';
        return 1;
    }
}

} // namespace updateserver
