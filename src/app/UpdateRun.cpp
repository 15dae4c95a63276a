/*
 * Runs the Korvane Update process without a window. runUpdateRun parses the command line, reads
 * the password and installs TerminalUi as the message-box seam. UpdateRun::start then opens the
 * connection, checks the version and the access-control tables, logs in and creates the update
 * module, and exec lists registrations, shows one's pending lines or runs the updates. SIGINT and
 * SIGTERM go to one waiting thread that records the first signal in a shared atomic. The run loop
 * and each line's observer poll it, so a stop takes effect between lines. Every path ends in
 * kExitDone, kExitLineFailed, kExitRefused or 128 plus the signal number.
 */
#include "app/UpdateRun.h"

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "platform/core/Error.h"
#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"
#include "update/TerminalRunObserver.h"
#include "update/uDMCmdScript.h"

#include <QDate>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace app {

namespace {

// The registration key column of the grid, also named in the argument error of toRegistration.
const QString kIDUPD = QStringLiteral("IDUPD");

// Stays 0 until the first SIGINT or SIGTERM arrives, then holds that signal's number; stopSignal()
// reads it for the run loop and the observers.
std::atomic<int> g_stopSignal{0};

// Waits for SIGINT and SIGTERM, which every thread blocks: the first asks the update to stop,
// the second ends the program at once (a line in flight is then settled by the next run).
void waitForStopSignals(sigset_t mask)
{
    for (;;) {
        int sig = 0;
        // A failed wait is simply retried; this loop never returns, which is why its thread is
        // detached.
        if (sigwait(&mask, &sig) != 0)
            continue;
        // A signal after the first ends the process at once with 128 plus its number (SIGINT, 2,
        // gives 130); _exit runs no destructors or atexit handlers.
        if (g_stopSignal.load() != 0)
            ::_exit(128 + sig);
        // The first signal is only recorded; the update itself notices it at its next check.
        g_stopSignal.store(sig);
        static const char text[] = "\nInterrupção pedida: a atualização para depois da linha em "
                                   "andamento (um segundo pedido encerra o programa já).\n";
        // Written unbuffered to stderr; sizeof text - 1 leaves out the terminating NUL, and a
        // failed write is ignored.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    }
}

// The message-box seam of a program nobody sits in front of: every box becomes a message on the
// program's output, and a question is answered with its default button (the safe answer: no
// table is created, nothing is removed), which is written beside it.
class TerminalUi : public ui::Ui
{
public:
    // Installs itself as the global seam and removes itself on destruction, so it must outlive
    // everything that may show a box.
    explicit TerminalUi(TerminalOutput &output)
        : m_output(output)
    {
        ui::install(this);
    }
    ~TerminalUi() override { ui::install(nullptr); }

    ui::Button messageBox(const ui::MessageBoxRequest &request) override
    {
        QString text = request.text;
        QJsonObject fields{{QStringLiteral("titulo"), request.title}};
        // buttons is a bit mask: x & (x - 1) is non-zero only when two or more bits are set, so
        // Yes|No counts as a question while Ok alone gives 0 and is a plain message.
        const bool question = (request.buttons & (request.buttons - 1)) != 0;
        if (question) {
            const QString answer = answerText(request.defaultButton);
            text += QStringLiteral("\r(resposta automática: %1)").arg(answer);
            fields.insert(QStringLiteral("resposta"), answer);
        }
        m_output.message(text, QStringLiteral("mensagem"), fields);
        // The caller goes on exactly as if the default button had been pressed.
        return request.defaultButton;
    }
    // Every text prompt is declined, as if cancelled.
    bool prompt(const QString &, const QString &, QString &) override { return false; }
    void openUrl(const QUrl &) override {}
    // There is no event loop: the program reads ui::terminationRequested() itself.
    void scheduleQuit() override {}

private:
    // Ok, NoButton and any value not listed fall through to "OK".
    static QString answerText(ui::Button b)
    {
        switch (b) {
        case ui::Yes:
            return QStringLiteral("Sim");
        case ui::No:
            return QStringLiteral("Não");
        case ui::Cancel:
            return QStringLiteral("Cancelar");
        case ui::Ok:
        case ui::NoButton:
            break;
        }
        return QStringLiteral("OK");
    }

    TerminalOutput &m_output;
};

// Accepts only positive integers: "12" gives 12, while "abc", "0" and "-3" throw.
int toRegistration(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n <= 0)
        throw kv::Error(QStringLiteral("\"%1\" não é o número (IDUPD) de um registro.").arg(text));
    return n;
}

// The first line of a script line's text with something in it, without blanks around.
QString firstLine(const QString &text)
{
    // The CRLF alternative comes first, so "a\r\nb" gives two lines; a blank piece would be
    // skipped anyway.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            return t;
    }
    // Empty or all-blank text gives an empty string.
    return QString();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Command line

QString RunOptions::usage()
{
    // Shown by --ajuda and after every command-line error.
    return QStringLiteral(
        "Uso: korvane-update-run --usuario LOGIN [--senha-arquivo ARQUIVO] [--pasta-conf PASTA]\n"
        "                        [--json] COMANDO\n"
        "\n"
        "Atualiza as bases de dados dos registros do cliente de Client.Conf sem janela, com o\n"
        "mesmo processo de atualização do Korvane Update.\n"
        "\n"
        "Comandos:\n"
        "  --listar               os registros do cliente: IDUPD, apelido, sistema, última\n"
        "                         linha e linhas pendentes\n"
        "  --pendentes REG        as linhas pendentes do registro REG (número, autor, data e\n"
        "                         a primeira linha do texto), sem executar nada\n"
        "  --executar REG...      executa as linhas pendentes de cada registro, um após o outro\n"
        "  --todos                executa as linhas pendentes de todos os registros do cliente\n"
        "\n"
        "Opções:\n"
        "  --usuario LOGIN        o usuário do controle de acesso\n"
        "  --senha-arquivo ARQ    lê a senha da primeira linha de ARQ; sem ela, a senha vem da\n"
        "                         variável de ambiente KORVANE_SENHA (nunca da linha de comando)\n"
        "  --pasta-conf PASTA     a pasta de Client.Conf (padrão: ao lado do programa, se houver\n"
        "                         um, senão ~/.config/korvane-update, como no Korvane Update)\n"
        "  --json                 um objeto JSON por linha para cada evento\n"
        "  --version              mostra a versão\n"
        "  --ajuda                mostra este texto\n"
        "\n"
        "Saída: 0 tudo feito; 1 algum registro parou numa linha com falha; 2 erro de linha de\n"
        "comando, configuração, conexão, login ou permissão; 128 + o número do sinal quando\n"
        "Ctrl+C (SIGINT) ou SIGTERM interromperam a atualização depois da linha em andamento.\n");
}

// One pass from left to right. Help returns at once, ignoring what follows, but an error before it
// still throws: "--ajuda --x" gives Help, while "--x --ajuda" throws.
RunOptions RunOptions::parse(const QStringList &arguments)
{
    RunOptions o;
    const auto setCommand = [&o](Command c) {
        if (o.command != Command::None && o.command != c)
            throw kv::Error(QStringLiteral(
                "Informe um só comando: --listar, --pendentes, --executar ou --todos."));
        o.command = c;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Consumes the next argument. One that starts with "--" counts as missing, so no value can
        // begin with "--".
        const auto value = [&]() -> QString {
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
                throw kv::Error(QStringLiteral("A opção %1 precisa de um valor.").arg(a));
            return arguments[++i];
        };
        if (a == QLatin1String("--ajuda") || a == QLatin1String("--help") ||
            a == QLatin1String("-h")) {
            o.command = Command::Help;
            return o;
        } else if (a == QLatin1String("--listar")) {
            setCommand(Command::List);
        } else if (a == QLatin1String("--pendentes")) {
            setCommand(Command::Pending);
            // A repeated --pendentes keeps only its last number.
            o.registrations = {toRegistration(value())};
        } else if (a == QLatin1String("--executar")) {
            setCommand(Command::Run);
            // Takes every following argument up to the next option and drops duplicates:
            // "--executar 3 5 3 --json" gives [3, 5].
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--"))) {
                const int r = toRegistration(arguments[++i]);
                if (!o.registrations.contains(r))
                    o.registrations << r;
            }
            if (o.registrations.isEmpty())
                throw kv::Error(QStringLiteral("Informe os registros (IDUPD) de --executar."));
        } else if (a == QLatin1String("--todos")) {
            setCommand(Command::RunAll);
        } else if (a == QLatin1String("--usuario")) {
            o.login = value();
        } else if (a == QLatin1String("--senha-arquivo")) {
            o.passwordFile = value();
        } else if (a == QLatin1String("--pasta-conf")) {
            o.confFolder = value();
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--senha") || a.startsWith(QLatin1String("--senha="))) {
            throw kv::Error(QStringLiteral("A senha não é aceita na linha de comando, onde outros "
                                           "usuários da máquina a veem: use a variável de "
                                           "ambiente KORVANE_SENHA ou --senha-arquivo ARQUIVO."));
        } else {
            throw kv::Error(QStringLiteral("Opção desconhecida: %1").arg(a));
        }
    }
    // These checks come after the loop, so options may appear in any order; Help has already
    // returned before them.
    if (o.command == Command::None)
        throw kv::Error(QStringLiteral(
            "Informe um comando: --listar, --pendentes, --executar ou --todos."));
    if (o.login.isEmpty())
        throw kv::Error(QStringLiteral("Informe o usuário com --usuario LOGIN."));
    return o;
}

// A password file takes precedence over the environment. Only its first line is used, with
// trailing CR and LF removed ("x\r\n" gives "x"), and an empty file yields an empty password.
QString readPassword(const RunOptions &options)
{
    if (!options.passwordFile.isEmpty()) {
        QFile f(options.passwordFile);
        if (!f.open(QIODevice::ReadOnly))
            throw kv::Error(QStringLiteral("Não foi possível ler o arquivo de senha %1: %2")
                                .arg(options.passwordFile, f.errorString()));
        QString text = QString::fromUtf8(f.readLine());
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        return text;
    }
    // A variable that is set but empty is accepted as an empty password rather than refused.
    if (qEnvironmentVariableIsSet("KORVANE_SENHA")) {
        const QString senha = qEnvironmentVariable("KORVANE_SENHA");
        // Nothing started from here inherits it.
        qunsetenv("KORVANE_SENHA");
        return senha;
    }
    throw kv::Error(QStringLiteral("Informe a senha na variável de ambiente KORVANE_SENHA ou num "
                                   "arquivo com --senha-arquivo ARQUIVO."));
}

// Must run before any other thread is created, since the mask set here is inherited only by
// threads made after it.
void installStopSignals()
{
    // Blocked before any other thread exists, so that every thread made later (the Firebird
    // client's included, whose own handlers would cut its connections) inherits the mask and
    // the signals reach only the waiting thread.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // Detached: the waiting thread lives until the process ends.
    std::thread(waitForStopSignals, mask).detach();
    // A reader of the output that goes away (`| head`) does not cut a run short: what is
    // written after it is lost, the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
}

// 0 while no stop has been asked for, otherwise the number of the first signal.
int stopSignal()
{
    return g_stopSignal.load();
}

// ---------------------------------------------------------------------------------------------
// Start-up

UpdateRun::UpdateRun(RunOptions options, TerminalOutput &output)
    : m_options(std::move(options))
    , m_output(output)
{
}

// The reverse of the creation order in start.
UpdateRun::~UpdateRun()
{
    // Each module goes before the ones it uses.
    m_cmdScript.reset();
    m_usuario.reset();
    m_conexao.reset();
}

// Returns false once the reason has been shown through the seam; exceptions propagate to exec.
// Each step needs the ones before it.
bool UpdateRun::start(const QString &password)
{
    // With no --pasta-conf, Client.Conf is looked for where the client looks for it.
    const QString folder = m_options.confFolder.isEmpty() ? server::ClientConf::defaultFolder()
                                                          : m_options.confFolder;
    m_conexao = std::make_unique<TDMConexao>(folder);
    // A refusal is told by the module itself, through the seam.
    if (!m_conexao->DataModuleCreate())
        return false;

    // The same version as the client: a server that refuses the client refuses this program.
    {
        // The proxy lives only inside this block, released before the tables check.
        TDSCMDScriptClient proxy(&m_conexao->SQLCUpdate);
        if (!proxy.ValidaVersao(TDMConexao::kVersaoCliente)) {
            ui::messageBox(QStringLiteral("Versão incompativel com o servidor!"),
                           QStringLiteral("ERRO"), ui::Icon::Error);
            return false;
        }
    }

    // The access-control tables as the client checks them; their creation is declined here
    // (nobody to answer), which ends the program: the client creates them at its first start.
    m_usuario = std::make_unique<TDMUsuario>(*m_conexao);
    TUserControl &uc = m_usuario->UserControl1;
    try {
        uc.ExisteTabelas();
    } catch (const std::exception &e) {
        ui::messageBox(QStringLiteral("ERRO INESPERADO AO VERIFICAR AS TABELAS!\r\r") +
                           kv::messageOf(e),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        return false;
    }
    // TerminalUi.scheduleQuit does nothing, so a refusal made through the seam during the check is
    // noticed only through this flag.
    if (ui::terminationRequested())
        return false;

    // The component shows its own reason for a refused login.
    if (!uc.LogarSemFormulario(m_options.login, password))
        return false;
    // A successful login has set the active user, whose must-change-password flag is checked here.
    const TUsuario *ativo = uc.UsuarioAtivo();
    if (ativo->USUDeveTrocarSenha) {
        ui::messageBox(QStringLiteral("O usuário %1 deve trocar a senha antes de continuar: troque-a "
                                      "no Korvane Update (Trocar Senha, na entrada) e execute "
                                      "este programa de novo.")
                           .arg(ativo->USULOGIN),
                       QStringLiteral("Atenção"), ui::Icon::Information);
        return false;
    }

    // A code of 0 or less means no client has been chosen; the update module is created only after
    // this check, so everything later works with a real client.
    if (m_conexao->clientCode() <= 0) {
        ui::messageBox(QStringLiteral("Nenhum cliente configurado em %1 (Clicod=%2): escolha o "
                                      "cliente no Korvane Update (CLICOD).")
                           .arg(m_conexao->clientConf().filePath())
                           .arg(m_conexao->clientCode()),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        return false;
    }
    m_cmdScript = std::make_unique<TDMCmdScript>(*m_conexao, *m_usuario);
    return true;
}

// Every failure before the update itself, thrown or refused, gives kExitRefused.
int UpdateRun::exec(const QString &password)
{
    try {
        if (!start(password))
            return kExitRefused;
    } catch (const std::exception &e) {
        m_output.message(kv::messageOf(e), QStringLiteral("erro"));
        return kExitRefused;
    }

    QList<Registration> which;
    try {
        // Listing needs all registrations, while the other commands go through chosen, which
        // throws for an unknown IDUPD before anything runs.
        const QList<Registration> all = registrations();
        if (m_options.command == RunOptions::Command::List)
            return list(all);
        which = chosen(all);
        // parse gives --pendentes exactly one number and chosen keeps it, so index 0 is that
        // registration.
        if (m_options.command == RunOptions::Command::Pending)
            return pending(which.value(0));
    } catch (const std::exception &e) {
        m_output.message(kv::messageOf(e), QStringLiteral("erro"));
        return kExitRefused;
    }
    // Outside the try: run catches each registration's failure itself.
    return run(which);
}

// ---------------------------------------------------------------------------------------------
// Registrations and their pending lines

QList<UpdateRun::Registration> UpdateRun::registrations()
{
    // Reuses the update module's grid dataset: closed, given the client code and reopened, then
    // closed again so the next use starts fresh.
    ds::DataSet &grid = m_cmdScript->cdsGridUpdate;
    grid.close();
    grid.setParamValue(QStringLiteral("CLICOD"), m_conexao->clientCode());
    grid.open();
    QList<Registration> out;
    // Each row is read in the field order of Registration; UPDSTR becomes the connection string
    // handed to Atualizar.
    for (grid.first(); !grid.eof(); grid.next())
        out << Registration{grid.fieldByName(kIDUPD).toInt(),
                            grid.fieldByName(QStringLiteral("IDSIS")).toInt(),
                            grid.fieldByName(QStringLiteral("UPDLINHA")).toInt(),
                            grid.fieldByName(QStringLiteral("UPDAPELIDO")).toString(),
                            grid.fieldByName(QStringLiteral("SISNOME")).toString(),
                            grid.fieldByName(QStringLiteral("UPDSTR")).toString()};
    grid.close();
    return out;
}

QList<UpdateRun::Registration> UpdateRun::chosen(const QList<Registration> &all) const
{
    if (m_options.command == RunOptions::Command::RunAll)
        return all;
    QList<Registration> out;
    for (const int idupd : m_options.registrations) {
        const auto it = std::find_if(all.begin(), all.end(),
                                     [idupd](const Registration &r) { return r.idupd == idupd; });
        if (it == all.end())
            throw kv::Error(QStringLiteral("O registro %1 não é do cliente %2; --listar mostra os "
                                           "registros do cliente.")
                                .arg(idupd)
                                .arg(m_conexao->clientCode()));
        out << *it;
    }
    return out;
}

// Opens the system's lines that come after the registration's last line; the caller closes the
// dataset.
void UpdateRun::openPending(const Registration &r)
{
    ds::DataSet &lines = m_cmdScript->cdsUpdate;
    lines.close();
    lines.setParamValue(QStringLiteral("IDSIS"), r.idsis);
    lines.setParamValue(QStringLiteral("ULTIMALINHA"), r.lastLine);
    lines.open();
}

// Asks the server for the script's last line before fetching any lines. With lastLine 120 and a
// server value of 120 the answer is 0 without opening; with 125 the pending lines are opened and
// counted.
int UpdateRun::pendingCount(const Registration &r)
{
    // Most registrations are up to date: the script's last line says so without fetching it.
    TDSCMDScriptClient proxy(&m_conexao->SQLCUpdate);
    if (proxy.GetUltimaLinha(r.idsis) <= r.lastLine)
        return 0;
    openPending(r);
    const int n = m_cmdScript->cdsUpdate.recordCount();
    m_cmdScript->cdsUpdate.close();
    return n;
}

int UpdateRun::list(const QList<Registration> &all)
{
    struct Row
    {
        Registration r;
        int pending;
    };
    QList<Row> rows;
    for (const Registration &r : all)
        rows << Row{r, pendingCount(r)};

    // JSON mode writes one result per registration, so a client with none produces no output.
    if (m_output.json()) {
        for (const Row &row : rows)
            m_output.result(QString(), QStringLiteral("registro"),
                            {{QStringLiteral("idupd"), row.r.idupd},
                             {QStringLiteral("apelido"), row.r.alias},
                             {QStringLiteral("idsis"), row.r.idsis},
                             {QStringLiteral("sistema"), row.r.system},
                             {QStringLiteral("ultima_linha"), row.r.lastLine},
                             {QStringLiteral("pendentes"), row.pending}});
        return kExitDone;
    }
    if (rows.isEmpty()) {
        m_output.result(
            QStringLiteral("O cliente %1 não tem registros.").arg(m_conexao->clientCode()),
            QString());
        return kExitDone;
    }
    const QString hAlias = QStringLiteral("Apelido");
    const QString hSystem = QStringLiteral("Sistema");
    // Each column is at least as wide as its header and grows to its longest value.
    qsizetype alias = hAlias.size();
    qsizetype system = hSystem.size();
    for (const Row &row : rows) {
        alias = std::max(alias, row.r.alias.size());
        system = std::max(system, row.r.system.size());
    }
    const auto line = [&](const QString &idupd, const QString &a, const QString &s,
                          const QString &last, const QString &pending) {
        // In QString::arg a negative width left-aligns and a positive one right-aligns. With alias
        // width 10, "Apelido" is padded on the right to 10, and IDUPD is right-aligned in 6.
        return QStringLiteral("%1  %2  %3  %4  %5")
            .arg(idupd, 6)
            .arg(a, -int(alias))
            .arg(s, -int(system))
            .arg(last, 12)
            .arg(pending, 9);
    };
    m_output.result(line(QStringLiteral("IDUPD"), hAlias, hSystem, QStringLiteral("Última linha"),
                         QStringLiteral("Pendentes")),
                    QString());
    for (const Row &row : rows)
        m_output.result(line(QString::number(row.r.idupd), row.r.alias, row.r.system,
                             QString::number(row.r.lastLine), QString::number(row.pending)),
                        QString());
    return kExitDone;
}

// Writes the summary first, then each pending line; the lines are fetched again after pendingCount
// closed them.
int UpdateRun::pending(const Registration &r)
{
    const int count = pendingCount(r);
    m_output.result(QStringLiteral("Registro %1 (%2, %3), última linha %4: %5 linha(s) "
                                   "pendente(s)")
                        .arg(r.idupd)
                        .arg(r.alias, r.system)
                        .arg(r.lastLine)
                        .arg(count),
                    QStringLiteral("registro"),
                    {{QStringLiteral("idupd"), r.idupd},
                     {QStringLiteral("apelido"), r.alias},
                     {QStringLiteral("idsis"), r.idsis},
                     {QStringLiteral("sistema"), r.system},
                     {QStringLiteral("ultima_linha"), r.lastLine},
                     {QStringLiteral("pendentes"), count}});
    // Up to date: only the summary is written.
    if (count == 0)
        return kExitDone;
    openPending(r);
    ds::DataSet &lines = m_cmdScript->cdsUpdate;
    for (lines.first(); !lines.eof(); lines.next()) {
        const int seq = lines.fieldByName(QStringLiteral("CMDSEQ")).toInt();
        const QString author = lines.fieldByName(QStringLiteral("USUNOME")).toString();
        const QDate date = lines.fieldByName(QStringLiteral("CMDDATA")).toDate();
        const QTime time = lines.fieldByName(QStringLiteral("CMDHORA")).toTime();
        const QString text = firstLine(lines.fieldByName(QStringLiteral("CMDTEXT")).toString());
        // The text form shows the sequence right-aligned in 8, a dd/MM/yyyy date and an HH:mm
        // time; the JSON form carries an ISO date and a time with seconds.
        m_output.result(QStringLiteral("%1  %2 %3  %4  %5")
                            .arg(seq, 8)
                            .arg(date.toString(QStringLiteral("dd/MM/yyyy")),
                                 time.toString(QStringLiteral("HH:mm")), author, text),
                        QStringLiteral("linha"),
                        {{QStringLiteral("idupd"), r.idupd},
                         {QStringLiteral("linha"), seq},
                         {QStringLiteral("autor"), author},
                         {QStringLiteral("data"), date.toString(Qt::ISODate)},
                         {QStringLiteral("hora"), time.toString(QStringLiteral("HH:mm:ss"))},
                         {QStringLiteral("texto"), text}});
    }
    lines.close();
    return kExitDone;
}

// ---------------------------------------------------------------------------------------------
// The runs

int UpdateRun::run(const QList<Registration> &which)
{
    int done = 0;
    int failed = 0;
    int notRun = 0;
    bool interrupted = false;
    for (const Registration &r : which) {
        // After a stop, the remaining registrations are skipped and counted in notRun; the loop
        // goes on instead of breaking so that every skipped one is counted.
        if (stopSignal() != 0) {
            interrupted = true;
            ++notRun;
            continue;
        }
        const QJsonObject id{{QStringLiteral("idupd"), r.idupd}};
        QJsonObject start = id;
        start.insert(QStringLiteral("apelido"), r.alias);
        start.insert(QStringLiteral("sistema"), r.system);
        m_output.result(QStringLiteral("Registro %1: %2 (%3)").arg(r.idupd).arg(r.alias, r.system),
                        QStringLiteral("registro_inicio"), start);
        // The observer is given the stop flag to check between lines.
        TerminalRunObserver observer(m_output, r.idupd, r.alias,
                                     [] { return stopSignal() != 0; });
        try {
            m_cmdScript->Atualizar(r.idupd, r.idsis, r.lastLine, r.connection, observer);
            ++done;
        } catch (const std::exception &e) {
            // An exception while the observer reports a stop counts as an interruption, not a
            // failure.
            if (observer.stopped()) {
                interrupted = true;
                m_output.message(r.alias + QStringLiteral(": ") + kv::messageOf(e),
                                 QStringLiteral("interrompida"), id);
            } else {
                ++failed;
                m_output.message(r.alias + QStringLiteral(": ERRO NO PROCESSO DE ATUALIZAÇÃO!\r\r") +
                                     kv::messageOf(e),
                                 QStringLiteral("falha"), id);
            }
        }
    }

    // Interruption takes precedence over failures: SIGTERM (15) gives 143 even when a registration
    // failed; otherwise any failure gives kExitLineFailed, and none gives kExitDone.
    const int status = interrupted ? 128 + stopSignal() : failed > 0 ? kExitLineFailed : kExitDone;
    QString summary = QStringLiteral("%1 registro(s) atualizado(s), %2 com falha").arg(done).arg(failed);
    if (interrupted)
        summary += QStringLiteral(", interrompido a pedido (%1 não iniciado(s))").arg(notRun);
    // The summary is written in every case, including when nothing was started.
    m_output.result(summary + QLatin1Char('.'), QStringLiteral("fim"),
                    {{QStringLiteral("concluidos"), done},
                     {QStringLiteral("falhas"), failed},
                     {QStringLiteral("nao_iniciados"), notRun},
                     {QStringLiteral("interrompido"), interrupted},
                     {QStringLiteral("status"), status}});
    return status;
}

// ---------------------------------------------------------------------------------------------

int runUpdateRun(const QStringList &arguments)
{
    RunOptions options;
    try {
        options = RunOptions::parse(arguments);
    } catch (const std::exception &e) {
        // Whether --json was asked for is not yet known, so a parse error is written as plain
        // lines, followed by the usage text.
        TerminalOutput(TerminalOutput::Mode::Lines)
            .message(kv::messageOf(e) + QStringLiteral("\r\r") + RunOptions::usage(), QString());
        return kExitRefused;
    }
    TerminalOutput output(TerminalOutput::modeFor(options.json));
    if (options.command == RunOptions::Command::Help) {
        // Help goes straight to stdout, not through output, so it is plain text even with --json.
        std::fputs(RunOptions::usage().toUtf8().constData(), stdout);
        return kExitDone;
    }
    QString password;
    try {
        // The password is read before the seam exists; its errors go to output directly.
        password = readPassword(options);
    } catch (const std::exception &e) {
        output.message(kv::messageOf(e), QStringLiteral("erro"));
        return kExitRefused;
    }

    ui::setApplicationTitle(QStringLiteral("Korvane Update"));
    // Declared before program, so it is destroyed after it, and boxes shown while the modules shut
    // down still reach the output.
    TerminalUi seam(output);
    UpdateRun program(std::move(options), output);
    return program.exec(password);
}

} // namespace app
