#include "platform/ui/Ui.h"
#include "support/ScriptedUi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TstUi : public QObject
{
    Q_OBJECT

private slots:
    void finalStopRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("exclamation") << "Falhou!"
                                     << "Falhou!";
        QTest::newRow("full stop") << "Falhou."
                                   << "Falhou.";
        QTest::newRow("parenthesis") << "Falhou (x)"
                                     << "Falhou (x)";
        QTest::newRow("letter") << "Falhou"
                                << "Falhou.";
        QTest::newRow("digit") << "Erro 7"
                               << "Erro 7.";
        QTest::newRow("accented letter") << "Não executou ação"
                                         << "Não executou ação.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void finalStopRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        support::ScriptedUi scripted;
        ui::showError(text);
        QCOMPARE(scripted.boxes.size(), 1);
        QCOMPARE(scripted.boxes[0].text, shown);
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        QCOMPARE(scripted.boxes[0].buttons, ui::Buttons(ui::Ok));
    }

    void guardHandsExceptionToDefaultDisplay()
    {
        support::ScriptedUi scripted;
        bool after = false;
        ui::guard([&] { throw kv::Error(QStringLiteral("Tabela inexistente")); });
        ui::guard([&] { throw std::runtime_error("falha geral"); });
        ui::guard([&] { after = true; });
        QCOMPARE(scripted.texts(), (QStringList{QStringLiteral("Tabela inexistente."),
                                                QStringLiteral("falha geral.")}));
        QVERIFY(after);
    }

    void guardedSlotInsideEventLoop()
    {
        // A guarded handler connected to a real button: the exception stops at the guard and the
        // event loop goes on.
        support::ScriptedUi scripted;
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, [] {
            ui::guard([] { throw kv::Error(QStringLiteral("ERRO AO SALVAR: campo vazio")); });
        });
        button.click();
        QCOMPARE(scripted.texts(), QStringList{QStringLiteral("ERRO AO SALVAR: campo vazio.")});
    }

    void terminationRequestedBeforeLoopStarts()
    {
        // The real seam: the request is queued and ends the loop as soon as it runs.
        ui::install(nullptr);
        ui::clearTerminationRequest();
        bool handlerFinished = false;
        ui::requestTermination();
        handlerFinished = true; // the requesting code runs on to its end
        QVERIFY(ui::terminationRequested());
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool timedOut = false;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        QVERIFY(handlerFinished);
        ui::clearTerminationRequest();
    }

    void scriptedQuestionsAreAnsweredFromQueue()
    {
        support::ScriptedUi scripted;
        scripted.answer(ui::Yes);
        QCOMPARE(ui::messageBox(QStringLiteral("Deseja?"), QStringLiteral("ATENÇÃO"),
                                ui::Icon::Question, ui::Yes | ui::No, ui::No),
                 ui::Yes);
        scripted.answerPrompt(QString());
        QString text = QStringLiteral("x");
        QVERIFY(ui::prompt(QStringLiteral("Justificativa"), QStringLiteral("Porque?"), text));
        QCOMPARE(text, QString());
        scripted.answerPrompt(std::nullopt);
        QVERIFY(!ui::prompt(QStringLiteral("Justificativa"), QStringLiteral("Porque?"), text));
    }
};

QTEST_MAIN(TstUi)
#include "tst_ui.moc"
