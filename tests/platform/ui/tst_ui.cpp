/*
 * Tests the ui layer: the full-stop rule for error texts, ui::guard turning exceptions into error
 * boxes, termination requests, focus handling around withButtonDisabled, the real WidgetUi boxes
 * and prompt, Portuguese toolkit texts, the application icon and scripted answers. Most tests
 * create a support::ScriptedUi, which records boxes and answers questions from a queue instead of
 * showing anything. Tests of real widgets use support::whenModal to find a modal window by object
 * name, check it and close it from inside its own event loop. The handles it returns are
 * dereferenced afterwards to confirm that the callback ran.
 */
#include "platform/ui/Application.h"
#include "platform/ui/ButtonCommand.h"
#include "platform/ui/Ui.h"
#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TstUi : public QObject
{
    Q_OBJECT

private slots:
    // A text ending in a letter or a digit (accented letters included) gets a full stop. One
    // ending in ".", "!" or ")" is left as it is, and an empty text stays empty.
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
        // Recorded by the scripted ui as exactly one box, with the product title, the error icon
        // and only an Ok button.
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
        // Both a kv::Error and a std::exception are caught. Their messages are shown with the full
        // stop added, and guard returns normally.
        ui::guard([&] { throw kv::Error(QStringLiteral("Tabela inexistente")); });
        ui::guard([&] { throw std::runtime_error("falha geral"); });
        // The third call runs to its end, which shows that the earlier exceptions did not escape
        // guard.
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
        // click emits clicked synchronously, so the recorded text can be checked straight after.
        button.click();
        QCOMPARE(scripted.texts(), QStringList{QStringLiteral("ERRO AO SALVAR: campo vazio.")});
    }

    void terminationRequestedBeforeLoopStarts()
    {
        // The real seam: the request is queued and ends the loop as soon as it runs.
        ui::install(nullptr);
        // Clears any request left by an earlier test, so that only the request below can end the
        // loop.
        ui::clearTerminationRequest();
        bool handlerFinished = false;
        // The call returns to its caller. The following line stands for the rest of the requesting
        // handler, which still runs.
        ui::requestTermination();
        handlerFinished = true; // the requesting code runs on to its end
        QVERIFY(ui::terminationRequested());
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool timedOut = false;
        // If termination never ends the loop, the watchdog ends it after 5 s with code 1, and the
        // test fails on the exit code and on timedOut.
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(5000);
        // exec returns 0 only when the queued request ended the loop.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        QVERIFY(handlerFinished);
        // Cleared again so that later tests which run an event loop are not ended by it.
        ui::clearTerminationRequest();
    }

    // A form with an edit, a button whose command disables it, and a button after it, which the
    // toolkit hands the focus to when the first one is disabled.
    void focusReturnsWhenTheCommandEnds_data()
    {
        QTest::addColumn<QString>("startFocus"); // where the focus is when the command starts
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("endFocus");
        QTest::newRow("plain command") << "button"
                                       << "nothing"
                                       << "button";
        QTest::newRow("command shows a real message box") << "button"
                                                          << "box"
                                                          << "button";
        QTest::newRow("command raises an error") << "button"
                                                 << "throws"
                                                 << "button";
        QTest::newRow("command puts the focus in the edit") << "button"
                                                            << "focusEdit"
                                                            << "edit";
        QTest::newRow("started by a key from the edit") << "edit"
                                                        << "box"
                                                        << "edit";
    }
    void focusReturnsWhenTheCommandEnds()
    {
        QFETCH(QString, startFocus);
        QFETCH(QString, command);
        QFETCH(QString, endFocus);
        // Needed only by the "throws" row, whose error becomes a recorded box instead of a real
        // one.
        support::ScriptedUi scripted; // the error display of the "throws" row
        QWidget form;
        auto *edit = new QLineEdit(&form);
        auto *button = new QPushButton(QStringLiteral("Entrar"), &form);
        auto *next = new QPushButton(QStringLiteral("Cancelar"), &form);
        auto *layout = new QHBoxLayout(&form);
        // Layout order edit, button, next. When the button is disabled, the focus moves on to
        // next.
        for (QWidget *w : {static_cast<QWidget *>(edit), static_cast<QWidget *>(button),
                           static_cast<QWidget *>(next)})
            layout->addWidget(w);
        int runs = 0;
        bool disabledWhileRunning = false;
        QWidget *focusWhileRunning = nullptr;
        // Runs inside withButtonDisabled and records how many times it ran, whether the button was
        // disabled and where the focus was during the run.
        auto work = [&] {
            ++runs;
            disabledWhileRunning = !button->isEnabled();
            focusWhileRunning = form.focusWidget();
            if (command == QLatin1String("box")) {
                // Closes the real box as soon as it becomes modal, within 5 s, so exec below
                // returns.
                const auto closeBox = support::whenModal(
                    QStringLiteral("qt_msgbox"), [](QWidget *box) { box->close(); }, 5000);
                QMessageBox box(&form);
                box.setObjectName(QStringLiteral("qt_msgbox"));
                box.setText(QStringLiteral("Você deve trocar a senha!"));
                box.exec();
            } else if (command == QLatin1String("focusEdit")) {
                edit->setFocus();
            } else if (command == QLatin1String("throws")) {
                throw kv::Error(QStringLiteral("falhou"));
            }
        };
        // guard wraps withButtonDisabled, so even in the "throws" row the button is enabled again
        // and the focus restored before the error is shown.
        QObject::connect(button, &QPushButton::clicked,
                         [&] { ui::guard([&] { ui::withButtonDisabled(button, work); }); });
        form.show();
        QApplication::setActiveWindow(&form);
        // Focus checks only work once the form is the active window.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWidget *start = startFocus == QLatin1String("edit") ? static_cast<QWidget *>(edit)
                                                              : static_cast<QWidget *>(button);
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);

        button->click(); // a click or a Space on the button, or a key handled by the form

        QCOMPARE(runs, 1);
        QVERIFY(disabledWhileRunning);
        // Only when the command started from the button: disabling it moved the focus to next
        // during the run.
        if (start == button) // the toolkit moved it on while the button was disabled
            QCOMPARE(focusWhileRunning, next);
        QVERIFY(button->isEnabled());
        QWidget *expected = endFocus == QLatin1String("edit") ? static_cast<QWidget *>(edit)
                                                               : static_cast<QWidget *>(button);
        // The control the form gives the focus to when it is active again (after a box closed).
        QCOMPARE(form.focusWidget(), expected);
        // After a box closes, the form is made active again, and the expected control must then
        // get the focus.
        QApplication::setActiveWindow(&form);
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        // Space on the focused button clicks it again, which shows that the focus did not stay on
        // "Cancelar".
        if (expected == button) { // a second Space retries the command instead of "Cancelar"
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            QCOMPARE(runs, 2);
        }
    }

    // The real box: a text that would not fit on the screen (a failing line's long procedure
    // and the database's reason after it) is shown scrollable and selectable in a box no taller
    // than the screen; a short one in the plain message box.
    void messageBoxFitsTheScreen_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("scrollable");
        QTest::addColumn<QString>("title");
        QTest::newRow("short message") << 0 << false << "Korvane Update";
        QTest::newRow("200-line message") << 200 << true << "ERRO";
    }
    void messageBoxFitsTheScreen()
    {
        QFETCH(int, lines);
        QFETCH(bool, scrollable);
        QFETCH(QString, title);
        // A header and a blank line, then one line per INSERT. With 0 lines this is replaced by a
        // single short sentence.
        QStringList parts{QStringLiteral("ERRO NO PROCESSO DE ATUALIZAÇÃO!"), QString()};
        for (int i = 1; i <= lines; ++i)
            parts << QStringLiteral("  INSERT INTO PRODUTO (ID, NOME) VALUES (%1, 'Item %1');")
                         .arg(i);
        if (lines > 0)
            parts << QStringLiteral("Table unknown PRODUTO");
        else
            parts = QStringList{QStringLiteral("Falhou.")};
        // The text passed in uses carriage returns. The box is expected to show the same lines
        // separated by newlines.
        const QString text = parts.join(QLatin1Char('\r'));
        const QString shown = parts.join(QLatin1Char('\n'));

        bool checked = false;
        // The object name the callback waits for is chosen by the row: the scrollable box or the
        // plain message box.
        const auto look = support::whenModal(
            scrollable ? QStringLiteral("longMessageBox") : QStringLiteral("messageBox"),
            [&](QWidget *box) {
                // The box is closed on any exit from the callback, including an early return from
                // a failed QCOMPARE, so messageBox below always returns.
                const auto closeWithNo = qScopeGuard([box] { box->close(); });
                QCOMPARE(box->windowTitle(), title);
                QVERIFY(!(box->windowFlags() & Qt::WindowMinMaxButtonsHint));
                if (!scrollable) {
                    auto *plain = qobject_cast<QMessageBox *>(box);
                    QVERIFY(plain);
                    QCOMPARE(plain->text(), shown);
                    QCOMPARE(plain->icon(), QMessageBox::Critical);
                    // No is the default button, as given in the messageBox call below.
                    QCOMPARE(plain->defaultButton(), plain->button(QMessageBox::No));
                    // Room for the whole title beside the window manager's buttons.
                    QFont bold = plain->font();
                    bold.setBold(true);
                    // The box must be at least as wide as the title in bold plus 120 pixels.
                    QVERIFY2(plain->width() >= QFontMetrics(bold).horizontalAdvance(title) + 120,
                             qPrintable(QString::number(plain->width())));
                    checked = true;
                    // Clicking Yes makes messageBox return ui::Yes, which is compared at the end.
                    plain->button(QMessageBox::Yes)->click();
                    return;
                }
                // The long box must fit within the screen's available area in both height and
                // width.
                const QRect screen = box->screen()->availableGeometry();
                QVERIFY2(box->frameGeometry().height() <= screen.height(),
                         qPrintable(QString::number(box->frameGeometry().height())));
                QVERIFY(box->frameGeometry().width() <= screen.width());
                auto *area = box->findChild<QPlainTextEdit *>(QStringLiteral("messageText"));
                QVERIFY(area);
                QCOMPARE(area->toPlainText(), shown);
                QVERIFY(area->isReadOnly());
                QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByMouse);
                QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByKeyboard);
                // A scroll range above 0 shows that the 200-line text does not fit in the visible
                // area.
                QVERIFY(area->verticalScrollBar()->maximum() > 0);
                auto *icon = box->findChild<QLabel *>(QStringLiteral("messageIcon"));
                QVERIFY(icon && !icon->pixmap().isNull());
                auto *buttons = box->findChild<QDialogButtonBox *>();
                QVERIFY(buttons);
                QCOMPARE(buttons->standardButtons(),
                         QDialogButtonBox::Yes | QDialogButtonBox::No);
                QVERIFY(buttons->button(QDialogButtonBox::No)->isDefault());

                // "Copiar" takes the whole text; Ctrl+C the selection, or everything.
                QApplication::clipboard()->clear();
                support::click(box, QStringLiteral("btnCopiar"));
                QCOMPARE(QApplication::clipboard()->text(), shown);
                QTextCursor cursor = area->textCursor();
                cursor.movePosition(QTextCursor::Start);
                cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                area->setTextCursor(cursor);
                QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
                // With only the first line selected, Ctrl+C copies just that line.
                QCOMPARE(QApplication::clipboard()->text(), parts.first());
                area->moveCursor(QTextCursor::Start); // nothing selected
                QApplication::clipboard()->clear();
                // Ctrl+C pressed while the No button has focus and nothing is selected copies the
                // whole text.
                QTest::keyClick(buttons->button(QDialogButtonBox::No), Qt::Key_C,
                                Qt::ControlModifier);
                QCOMPARE(QApplication::clipboard()->text(), shown);
                checked = true;
                buttons->button(QDialogButtonBox::Yes)->click();
            },
            5000);
        // The other kind of box would be a fault: it is closed, not left hanging.
        const auto wrongKind = support::whenModal(
            scrollable ? QStringLiteral("messageBox") : QStringLiteral("longMessageBox"),
            [](QWidget *box) { box->close(); }, 5000);
        ui::WidgetUi real;
        const ui::Button answer =
            real.messageBox({text, title, ui::Icon::Error, ui::Yes | ui::No, ui::No});
        // wrongKind must not have fired, and look must have fired and finished its checks.
        QVERIFY(!*wrongKind);
        QVERIFY(*look);
        QVERIFY(checked);
        QCOMPARE(answer, ui::Yes);
    }

    void promptIsWideEnoughForASentence()
    {
        const QString sentence =
            QStringLiteral("A tabela já existe no banco do cliente, criada à mão pelo suporte");
        bool fits = false;
        const auto look = support::whenModal(
            QStringLiteral("promptDialog"),
            [&](QWidget *dialog) {
                auto *edit = dialog->findChild<QLineEdit *>();
                QVERIFY(edit);
                edit->setText(sentence);
                // The sentence must fit in the edit with 8 pixels to spare.
                fits = edit->fontMetrics().horizontalAdvance(sentence) < edit->width() - 8;
                QVERIFY(!(dialog->windowFlags() & Qt::WindowMinMaxButtonsHint));
                static_cast<QDialog *>(dialog)->accept();
            },
            5000);
        ui::WidgetUi real;
        QString text;
        // Accepting the dialog makes prompt return true with the edit's text in text.
        QVERIFY(real.prompt(QStringLiteral("Justificativa"),
                            QStringLiteral("Porque pular a linha 12 do script?"), text));
        QVERIFY(*look);
        QVERIFY(fits);
        QCOMPARE(text, sentence);
    }

    void toolkitTextsArePortuguese()
    {
        // Per its message, false means Qt's Brazilian Portuguese translations were not found.
        QVERIFY2(ui::prepareApplication(), "Qt's Brazilian Portuguese translations not found");
        QLineEdit edit;
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList menuTexts;
        for (const QAction *a : menu->actions())
            if (!a->isSeparator())
                menuTexts << a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        QCOMPARE(menuTexts, (QStringList{"Desfazer", "Refazer", "Recortar", "Copiar", "Colar",
                                         "Excluir", "Selecionar tudo"}));
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok |
                               QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Sim"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Não"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancelar"));
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
        // The default locale must also give Portuguese month names.
        QCOMPARE(QLocale().monthName(9), QStringLiteral("setembro"));
    }

    void everyWindowGetsTheProductsIcon()
    {
        ui::prepareApplication();
        const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
        // The application icon must offer each of the sizes 16, 32, 48 and 256.
        for (int size : {16, 32, 48, 256})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        QDialog dialog; // a window made without any icon of its own
        // The same cache key shows that a dialog without its own icon uses the application's icon.
        QCOMPARE(dialog.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        QVERIFY(!dialog.windowIcon().pixmap(32).isNull());
    }

    void scriptedQuestionsAreAnsweredFromQueue()
    {
        support::ScriptedUi scripted;
        // Queued answers are used in order by the next questions asked through ui.
        scripted.answer(ui::Yes);
        QCOMPARE(ui::messageBox(QStringLiteral("Deseja?"), QStringLiteral("ATENÇÃO"),
                                ui::Icon::Question, ui::Yes | ui::No, ui::No),
                 ui::Yes);
        // An empty answer still counts as accepted: prompt returns true and replaces "x" with the
        // empty string.
        scripted.answerPrompt(QString());
        QString text = QStringLiteral("x");
        QVERIFY(ui::prompt(QStringLiteral("Justificativa"), QStringLiteral("Porque?"), text));
        QCOMPARE(text, QString());
        // nullopt stands for a cancelled prompt, so prompt returns false.
        scripted.answerPrompt(std::nullopt);
        QVERIFY(!ui::prompt(QStringLiteral("Justificativa"), QStringLiteral("Porque?"), text));
    }
};

// Builds a main with a full QApplication, which the widget tests need.
QTEST_MAIN(TstUi)
#include "tst_ui.moc"
