#pragma once

#include "platform/ui/Ui.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <optional>

namespace support {

// The Ui seam for tests: records every box, prompt and address, answers questions (boxes with
// more than one button) from a queue and fails the running test on a question nobody queued an
// answer for. Boxes with OK only are answered OK without taking a queued answer. Installed on
// construction; destruction gives the seam back to the one installed before.
class ScriptedUi : public ui::Ui
{
public:
    ScriptedUi();
    ~ScriptedUi() override;

    void answer(ui::Button b) { m_answers.enqueue(b); }
    // Queues a prompt answer: a text means OK with that text, nullopt means Cancel.
    void answerPrompt(std::optional<QString> text) { m_prompts.enqueue(std::move(text)); }

    QList<ui::MessageBoxRequest> boxes;
    QStringList prompts; // "title|caption" of each prompt shown
    QList<QUrl> openedUrls;
    int quitRequests = 0;

    ui::Button messageBox(const ui::MessageBoxRequest &request) override;
    bool prompt(const QString &title, const QString &caption, QString &text) override;
    void openUrl(const QUrl &url) override { openedUrls.push_back(url); }
    void scheduleQuit() override { ++quitRequests; }

    // Texts of the boxes shown so far, for quick comparisons.
    QStringList texts() const;
    void clear();

private:
    ScriptedUi *m_previous = nullptr;
    QQueue<ui::Button> m_answers;
    QQueue<std::optional<QString>> m_prompts;
};

} // namespace support
