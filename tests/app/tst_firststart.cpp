#include "app/Startup.h"
#include "platform/dataset/DataSetModel.h"
#include "server/uDMConexao.h"
#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"
#include "ui/main/uPrincipal.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

// A new customer's first day, end to end: the Update Server runs as its own program (set up with
// "init" and "demo" as the vendor would), the client's modules run in this process. The client
// creates the access-control tables, ADM changes the default password through the real dialogs,
// runs the update of the demo registration, and after the vendor grants function 18 deletes it.
class TstFirstStart : public QObject
{
    Q_OBJECT

private:
    // The data rows of a listing printed by an admin command: cells split at runs of 2+ blanks.
    static QVector<QStringList> linhas(const QString &saida)
    {
        QVector<QStringList> out;
        const QStringList ls = saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int i = 1; i < ls.size(); ++i)
            out << ls[i].split(QRegularExpression(QStringLiteral("\\s{2,}")));
        return out;
    }

private slots:
    void newCustomerLogsInUpdatesAndDeletes()
    {
        support::ServerProcess proc;
        const auto init = proc.init();
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        proc.start();
        const QStringList porta{QStringLiteral("--port"), QString::number(proc.port())};
        auto admin = [&](const QStringList &args) { return proc.run(porta + args); };

        // Before any client started, the access-control tables do not exist yet.
        auto r = admin({"acl", "grant", "1", "18"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("ainda não existem")), qPrintable(r.err));

        r = admin({"demo"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QRegularExpressionMatch clicod =
            QRegularExpression(QStringLiteral("^Clicod=(\\d+)$"),
                               QRegularExpression::MultilineOption)
                .match(r.out);
        QVERIFY2(clicod.hasMatch(), qPrintable(r.out));
        QTemporaryDir pasta;
        {
            QFile conf(QDir(pasta.path()).filePath(QStringLiteral("Client.Conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(QStringLiteral("Clicod=%1\nHostName=127.0.0.1\nport=%2\n")
                           .arg(clicod.captured(1))
                           .arg(proc.port())
                           .toUtf8());
        }

        // First start: the creation of the tables is accepted; ADM must change the password
        // before entering, does so in the password dialog, and enters with the new one.
        support::ScriptedUi scripted;
        scripted.answer(ui::Yes); // "Deseja Criar Agora?"
        scripted.answer(ui::Yes); // "Tem certeza que deseja trocar senha do usuario ...?"
        bool trocou = false;
        const auto login = support::whenModal(QStringLiteral("frmLogin"), [&](QWidget *d) {
            support::type(d, QStringLiteral("edUsuario"), QStringLiteral("ADM"));
            support::type(d, QStringLiteral("edSenha"), QStringLiteral("840917"));
            support::click(d, QStringLiteral("btnEntrar"));
            const auto troca = support::whenModal(QStringLiteral("frmTrocarSenha"), [](QWidget *t) {
                support::type(t, QStringLiteral("edUsuario"), QStringLiteral("ADM"));
                support::type(t, QStringLiteral("edSenhaAtual"), QStringLiteral("840917"));
                support::type(t, QStringLiteral("edSenha1"), QStringLiteral("nova2024"));
                support::type(t, QStringLiteral("edSenha2"), QStringLiteral("nova2024"));
                support::click(t, QStringLiteral("btnOk"));
            });
            support::click(d, QStringLiteral("btnTrocarSenha"));
            trocou = bool(*troca);
            support::type(d, QStringLiteral("edUsuario"), QStringLiteral("ADM"));
            support::type(d, QStringLiteral("edSenha"), QStringLiteral("nova2024"));
            support::click(d, QStringLiteral("btnEntrar"));
            if (d->isVisible())
                support::click(d, QStringLiteral("btnCancelar"));
        });
        app::Startup startup(pasta.path());
        QVERIFY(startup.start());
        QVERIFY(*login);
        QVERIFY(trocou);
        QVERIFY(!ui::terminationRequested());
        const QStringList vistas = scripted.texts();
        const QStringList esperadas{
            "Estrutura de tabelas não encontrada no banco de dados!\r\rDeseja Criar Agora?",
            "As tabelas foram criadas com os dados default!", "Você deve trocar a senha!",
            "Senha alterada com sucesso!"};
        for (const QString &e : esperadas)
            QVERIFY2(vistas.contains(e), qPrintable(vistas.join(QStringLiteral(" / "))));
        QVERIFY(vistas.indexOf(esperadas[0]) < vistas.indexOf(esperadas[2]));
        scripted.clear();

        // The grid shows the demo registration; F4 runs its update.
        TFormPrincipal *f = startup.principal();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        QCOMPARE(f->gridModel->rowCount(), 1);
        QCOMPARE(f->gridModel->index(0, 0).data().toString(), QStringLiteral("Demonstração"));
        QCOMPARE(f->gridModel->index(0, 5).data().toString(), QStringLiteral("0"));
        QTest::keyClick(f->dbGridQuilCorp, Qt::Key_F4);
        QCOMPARE(scripted.texts(), QStringList{"Atualização concluida com sucesso!"});
        QCOMPARE(f->gridModel->index(0, 5).data().toString(), QStringLiteral("4"));

        // What the server recorded, through its own admin commands.
        r = admin({"registration", "list", clicod.captured(1)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVector<QStringList> regs = linhas(r.out);
        QCOMPARE(regs.size(), 1);
        QCOMPARE(regs[0].value(4), QStringLiteral("Demonstração"));
        QCOMPARE(regs[0].value(5), QStringLiteral("4")); // UPDLINHA
        const QString idupd = regs[0].value(0);
        const QString alvo = regs[0].value(8);
        r = admin({"log", "list", idupd});
        const QVector<QStringList> logs = linhas(r.out);
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs[0].value(2), QStringLiteral("1")); // ADM's USUCOD
        QCOMPARE(logs[0].mid(7), (QStringList{"0", "4", "sucesso"}));

        // And in the target database.
        {
            fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(alvo));
            fb::Transaction tr = db.startTransaction();
            const auto produtos = fb::selectAll(
                db, tr, QStringLiteral("SELECT PROCOD, PROPRECO FROM PRODUTO ORDER BY PROCOD"));
            QCOMPARE(produtos.size(), 2);
            QCOMPARE(produtos[0].value(1).toDouble(), 10.5);
            QVERIFY(produtos[1].value(1).isNull());
        }

        // Deleting needs function 18, which the vendor adds and grants afterwards.
        scripted.clear();
        f->btnExcluir->click();
        QVERIFY2(scripted.boxes.size() == 1, qPrintable(scripted.texts().join(" / ")));
        QVERIFY(scripted.boxes[0].text.startsWith(QStringLiteral("Acesso negado!")));
        scripted.clear();
        r = admin({"acl", "function", "add", "18", "EXCLUIR REGISTRO", "--module", "1"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = admin({"acl", "grant", "1", "18"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        scripted.answer(ui::Yes);
        f->btnExcluir->click();
        QCOMPARE(scripted.texts(), QStringList{"Deseja EXCLUIR o registro?"});
        QCOMPARE(f->gridModel->rowCount(), 0);
        r = admin({"registration", "list", clicod.captured(1)});
        QVERIFY2(r.out.contains(QStringLiteral("(nenhum registro)")), qPrintable(r.out));

        const auto fim = proc.stop();
        QCOMPARE(fim.exitCode, 0);
    }
};

QTEST_MAIN(TstFirstStart)
#include "tst_firststart.moc"
