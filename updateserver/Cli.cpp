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

class UsageError : public kv::Error
{
public:
    using kv::Error::Error;
};

struct Options
{
    QString configPath;
    std::optional<quint16> port;
    QStringList positional;
    QString cnpj, brand, author, path, module;
    bool hasCnpj = false, hasBrand = false, hasAuthor = false, hasPath = false, hasModule = false;
    bool help = false;
};

quint16 parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        throw UsageError(QStringLiteral("porta inválida \"%1\" (de 1 a 65535)").arg(text));
    return static_cast<quint16>(port);
}

Options parse(const QStringList &arguments)
{
    Options o;
    o.configPath = ServerConfig::defaultFilePath();
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("%1 precisa de um valor").arg(a));
            return arguments[++i];
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--config"))
            o.configPath = value();
        else if (a == QLatin1String("--port"))
            o.port = parsePort(value());
        else if (a == QLatin1String("--cnpj"))
            o.cnpj = value(), o.hasCnpj = true;
        else if (a == QLatin1String("--brand"))
            o.brand = value(), o.hasBrand = true;
        else if (a == QLatin1String("--author"))
            o.author = value(), o.hasAuthor = true;
        else if (a == QLatin1String("--path"))
            o.path = value(), o.hasPath = true;
        else if (a == QLatin1String("--module"))
            o.module = value(), o.hasModule = true;
        else if (a.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("opção desconhecida %1").arg(a));
        else
            o.positional << a;
    }
    return o;
}

int integerArg(const QString &text, const QString &name)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw UsageError(
            QStringLiteral("%1 deve ser um número inteiro, recebido \"%2\"").arg(name, text));
    return v;
}

QCborValue optionalText(bool present, const QString &text)
{
    return present ? QCborValue(text) : QCborValue(QCborValue::Null);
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
    auto expect = [&](int min, int max, const QString &usage) {
        if (p.size() < min || p.size() > max)
            throw UsageError(QStringLiteral("uso: korvane-update-server %1").arg(usage));
    };
    auto onlyWith = [&](bool used, const char *option, const QString &command) {
        if (used)
            throw UsageError(
                QStringLiteral("%1 não se aplica a %2").arg(QLatin1String(option), command));
    };
    QString command = verb.isEmpty() ? group : group + QLatin1Char('.') + verb;
    // "acl function add": three words name the command.
    if (command == QLatin1String("acl.function") && p.size() > 2)
        command += QLatin1Char('.') + p[2];
    if (command != QLatin1String("customer.add")) {
        onlyWith(o.hasCnpj, "--cnpj", command);
        onlyWith(o.hasBrand, "--brand", command);
    }
    if (command != QLatin1String("script.append"))
        onlyWith(o.hasAuthor, "--author", command);
    if (command != QLatin1String("registration.add"))
        onlyWith(o.hasPath, "--path", command);
    if (command != QLatin1String("acl.function.add"))
        onlyWith(o.hasModule, "--module", command);

    if (command == QLatin1String("system.add")) {
        expect(4, 4, QStringLiteral("system add ID NOME"));
        return {command, {integerArg(p[2], QStringLiteral("ID")), p[3]}};
    }
    if (command == QLatin1String("system.list") || command == QLatin1String("customer.list") ||
        command == QLatin1String("skips.list")) {
        expect(2, 2, group + QStringLiteral(" list"));
        return {command, {}};
    }
    if (command == QLatin1String("customer.add")) {
        expect(4, 4, QStringLiteral("customer add CODIGO NOME [--cnpj X] [--brand Y]"));
        return {command,
                {integerArg(p[2], QStringLiteral("CODIGO")), p[3], optionalText(o.hasCnpj, o.cnpj),
                 optionalText(o.hasBrand, o.brand)}};
    }
    if (command == QLatin1String("script.append")) {
        expect(4, 4, QStringLiteral("script append SISTEMA ARQUIVO [--author NOME]"));
        const int idsis = integerArg(p[2], QStringLiteral("SISTEMA"));
        QFile file(p[3]);
        if (!file.open(QIODevice::ReadOnly))
            throw kv::Error(
                QStringLiteral("Não foi possível ler %1: %2").arg(p[3], file.errorString()));
        const QStringList lines = splitScriptFile(file.readAll());
        if (lines.isEmpty())
            throw kv::Error(QStringLiteral("%1 não contém nenhuma linha de script").arg(p[3]));
        QCborArray texts;
        for (const QString &l : lines)
            texts.append(l);
        return {command, {idsis, texts, optionalText(o.hasAuthor, o.author)}};
    }
    if (command == QLatin1String("script.list")) {
        expect(3, 3, QStringLiteral("script list SISTEMA"));
        return {command, {integerArg(p[2], QStringLiteral("SISTEMA"))}};
    }
    if (command == QLatin1String("registration.add")) {
        expect(6, 6,
               QStringLiteral("registration add CLIENTE SISTEMA APELIDO CONEXAO [--path PASTA]"));
        return {command,
                {integerArg(p[2], QStringLiteral("CLIENTE")),
                 integerArg(p[3], QStringLiteral("SISTEMA")), p[4], p[5],
                 optionalText(o.hasPath, o.path)}};
    }
    if (command == QLatin1String("registration.list")) {
        expect(2, 3, QStringLiteral("registration list [CLIENTE]"));
        if (p.size() == 3)
            return {command, {integerArg(p[2], QStringLiteral("CLIENTE"))}};
        return {command, {}};
    }
    if (command == QLatin1String("log.list")) {
        expect(2, 3, QStringLiteral("log list [REGISTRO]"));
        if (p.size() == 3)
            return {command, {integerArg(p[2], QStringLiteral("REGISTRO"))}};
        return {command, {}};
    }
    if (command == QLatin1String("acl.function.add")) {
        expect(5, 5, QStringLiteral("acl function add CODIGO NOME [--module N]"));
        return {command,
                {integerArg(p[3], QStringLiteral("CODIGO")), p[4],
                 o.hasModule ? QCborValue(integerArg(o.module, QStringLiteral("--module")))
                             : QCborValue(QCborValue::Null)}};
    }
    if (command == QLatin1String("acl.grant")) {
        expect(4, 4, QStringLiteral("acl grant PERFIL FUNCAO"));
        // The profile by its code, or by its name when it is not a number.
        bool isCode = false;
        const int percod = p[2].toInt(&isCode);
        return {command,
                {isCode ? QCborValue(percod) : QCborValue(p[2]),
                 integerArg(p[3], QStringLiteral("FUNCAO"))}};
    }
    if (command == QLatin1String("demo")) {
        expect(1, 1, QStringLiteral("demo"));
        return {command, {}};
    }
    throw UsageError(QStringLiteral("comando desconhecido \"%1\"").arg(p.join(QLatin1Char(' '))));
}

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
    if (rows.isEmpty())
        out << "(nenhum registro)\n";
}

ServerConfig loadConfig(const Options &o)
{
    ServerConfig config = ServerConfig::load(o.configPath);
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
    try {
        client.connectToServer(QStringLiteral("127.0.0.1"), config.port);
    } catch (const wire::TransportError &) {
        direct = true;
    }
    if (!direct) {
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
    fb::Attachment db = openStorage(config);
    fb::Transaction tr = db.startTransaction();
    SessionState state;
    RequestContext ctx{db, tr, state, config, 0, {}};
    QCborMap result = runAdminCommand(ctx, call.command, call.args);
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

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

int serve(const Options &o, QTextStream &out, QTextStream &err)
{
    if (!QCoreApplication::instance())
        throw kv::Error(QStringLiteral("serve precisa de uma QCoreApplication"));
    const ServerConfig config = loadConfig(o);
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
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    server.stop();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    out << "Servidor encerrado.\n";
    return rc;
}

} // namespace

QString helpText()
{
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
        "  system add ID NOME          cadastra um sistema\n"
        "  system list                 lista os sistemas e a última linha de cada script\n"
        "  customer add CODIGO NOME [--cnpj X] [--brand Y]\n"
        "                              cadastra um cliente\n"
        "  customer list               lista os clientes\n"
        "  script append SISTEMA ARQUIVO [--author NOME]\n"
        "                              acrescenta ao script do sistema as linhas do arquivo,\n"
        "                              separadas por uma linha contendo só \"^\"; cada quebra de\n"
        "                              linha é gravada como CR LF; mostra os números dados\n"
        "  script list SISTEMA         lista as linhas do script do sistema\n"
        "  registration add CLIENTE SISTEMA APELIDO CONEXAO [--path PASTA]\n"
        "                              cadastra um registro (banco de destino de um cliente)\n"
        "  registration list [CLIENTE] lista os registros\n"
        "  log list [REGISTRO]         lista os logs de atualização\n"
        "  skips list                  lista as linhas puladas, com justificativa\n"
        "  demo                        cria um sistema com um script curto, um cliente, um banco\n"
        "                              de destino e um registro nele; mostra as linhas do\n"
        "                              Client.Conf a usar\n"
        "  acl function add CODIGO NOME [--module N]\n"
        "                              cadastra uma função do controle de acesso (UCFUNCOES,\n"
        "                              módulo 1 por padrão), por exemplo:\n"
        "                              acl function add 18 \"EXCLUIR REGISTRO\" --module 1\n"
        "  acl grant PERFIL FUNCAO     concede a função ao perfil (código ou nome do perfil;\n"
        "                              o perfil 1 é \"CONTROLADOR DE USUÁRIOS\", do usuário ADM)\n"
        "                              Os comandos acl exigem as tabelas de controle de acesso,\n"
        "                              criadas no primeiro início do Korvane Update.\n"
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
        "no banco.\n");
}

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    try {
        const Options o = parse(arguments);
        if (o.help) {
            out << helpText();
            return 0;
        }
        const QString command = o.positional.value(0, QStringLiteral("serve"));
        if (command == QLatin1String("serve")) {
            if (o.positional.size() > 1)
                throw UsageError(QStringLiteral("serve não recebe argumentos"));
            return serve(o, out, err);
        }
        if (command == QLatin1String("init")) {
            if (o.positional.size() > 1 || o.port)
                throw UsageError(QStringLiteral("init não recebe argumentos"));
            return init(o, out);
        }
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
