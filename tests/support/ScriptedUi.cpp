/*
 * Implements the scripted Ui seam. Each instance installs itself on construction and reinstalls
 * the one it displaced on destruction, so nested instances unwind like a stack. Boxes and prompts
 * are recorded first, then answered from the queues that answer() and answerPrompt() fill.
 */
#include "support/ScriptedUi.h"

#include <QTest>

namespace support {

namespace {
ScriptedUi *g_active = nullptr;
}

ScriptedUi::ScriptedUi()
    : m_previous(g_active)
{
    g_active = this;
    ui::install(this);
    ui::clearTerminationRequest();
}

ScriptedUi::~ScriptedUi()
{
    g_active = m_previous;
    ui::install(m_previous);
    ui::clearTerminationRequest();
}

ui::Button ScriptedUi::messageBox(const ui::MessageBoxRequest &request)
{
    boxes.push_back(request);
    // A box with OK alone needs no answer; queued answers go to questions only.
    if (request.buttons == ui::Ok)
        return ui::Ok;
    // Questions take queued answers in order: after answer(Yes) and then answer(No), the first
    // question gets Yes and the second gets No.
    if (!m_answers.isEmpty())
        return m_answers.dequeue();
    QTest::qFail(qPrintable(QStringLiteral("unexpected question box: ") + request.text), __FILE__,
                 __LINE__);
    return request.defaultButton;
}

bool ScriptedUi::prompt(const QString &title, const QString &caption, QString &text)
{
    prompts.push_back(title + QLatin1Char('|') + caption);
    // With no prompt answer left, the test fails and the prompt reports Cancel (false), leaving
    // text as it was.
    if (m_prompts.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected prompt: ") + caption), __FILE__,
                     __LINE__);
        return false;
    }
    const std::optional<QString> a = m_prompts.dequeue();
    if (!a)
        return false;
    text = *a;
    return true;
}

QStringList ScriptedUi::texts() const
{
    QStringList out;
    for (const auto &b : boxes)
        out << b.text;
    return out;
}

void ScriptedUi::clear()
{
    boxes.clear();
    prompts.clear();
    openedUrls.clear();
    quitRequests = 0;
    m_answers.clear();
    m_prompts.clear();
}

} // namespace support
