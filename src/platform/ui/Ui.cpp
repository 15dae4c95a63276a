#include "platform/ui/Ui.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocumentFragment>

namespace ui {

namespace {

Ui *g_installed = nullptr;
bool g_terminationRequested = false;
QString g_title = QStringLiteral("Korvane Update");

QMessageBox::StandardButton toStandard(Button b)
{
    switch (b) {
    case Ok:
        return QMessageBox::Ok;
    case Cancel:
        return QMessageBox::Cancel;
    case Yes:
        return QMessageBox::Yes;
    case No:
        return QMessageBox::No;
    case NoButton:
        break;
    }
    return QMessageBox::NoButton;
}

// Messages use a lone carriage return as line break; the widgets want a line feed.
QString forDisplay(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Dialogs and boxes: a title and a close button, no minimise or maximise button.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

QRect availableGeometry(const QWidget *parent)
{
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Wide enough for the window manager to show the whole title beside its own buttons.
int widthForTitle(const QWidget *box, const QString &title)
{
    QFont font = box->font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + 160;
}

QMessageBox::Icon toMessageBoxIcon(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QStyle::StandardPixmap toStandardPixmap(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QStyle::SP_MessageBoxInformation;
    case Icon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case Icon::Error:
        return QStyle::SP_MessageBoxCritical;
    case Icon::Question:
        return QStyle::SP_MessageBoxQuestion;
    case Icon::None:
        break;
    }
    return QStyle::SP_CustomBase;
}

// The space a box needs around its text: title bar, margins, icon and the row of buttons.
constexpr int kBoxChromeHeight = 160;
constexpr int kBoxChromeWidth = 120;
// About the width at which a message box starts wrapping its text.
constexpr int kBoxWrapWidth = 500;

bool fitsOnScreen(const QString &text, const QFont &font, const QRect &available)
{
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, kBoxWrapWidth, 0),
                                                         Qt::TextWordWrap | Qt::TextExpandTabs,
                                                         text);
    return needed.height() <= available.height() - kBoxChromeHeight &&
           needed.width() <= available.width() - kBoxChromeWidth;
}

// The box for a text that would not fit on the screen: the same title, icon and buttons, the
// text in a scrollable, selectable area, and a "Copiar" button (Ctrl+C does the same) that puts
// the selected text, or the whole text when nothing is selected, on the clipboard.
class LongMessageBox : public QDialog
{
public:
    LongMessageBox(QWidget *parent, const MessageBoxRequest &request, const QString &text)
        : QDialog(parent, kDialogFlags)
    {
        setObjectName(QStringLiteral("longMessageBox"));
        setWindowTitle(request.title);

        auto *layout = new QGridLayout(this);
        if (request.icon != Icon::None) {
            auto *icon = new QLabel(this);
            icon->setObjectName(QStringLiteral("messageIcon"));
            const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
            icon->setPixmap(style()->standardIcon(toStandardPixmap(request.icon), nullptr, this)
                                .pixmap(size, size));
            icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
            layout->addWidget(icon, 0, 0);
        }
        m_text = new QPlainTextEdit(this);
        m_text->setObjectName(QStringLiteral("messageText"));
        m_text->setPlainText(text);
        m_text->setReadOnly(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_text->installEventFilter(this);
        layout->addWidget(m_text, 0, 1);

        auto *buttons = new QDialogButtonBox(this);
        for (Button b : {Ok, Cancel, Yes, No})
            if (request.buttons & b)
                buttons->addButton(QDialogButtonBox::StandardButton(int(toStandard(b))));
        auto *copy = buttons->addButton(QStringLiteral("Copiar"), QDialogButtonBox::ActionRole);
        copy->setObjectName(QStringLiteral("btnCopiar"));
        copy->setAutoDefault(false);
        connect(buttons, &QDialogButtonBox::clicked, this, [this, buttons, copy](auto *clicked) {
            if (clicked == copy)
                copyText();
            else
                done(int(buttons->standardButton(clicked)));
        });
        layout->addWidget(buttons, 1, 0, 1, 2);
        if (QPushButton *def = buttons->button(
                QDialogButtonBox::StandardButton(int(toStandard(request.defaultButton))))) {
            def->setDefault(true);
            def->setFocus();
        }

        // As wide as the longest line wants, as tall as most of the screen, never larger.
        const QRect available = availableGeometry(parent);
        const QFontMetrics fm(m_text->font());
        int longest = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            longest = qMax(longest, fm.horizontalAdvance(line));
        const int width = qBound(qMin(560, available.width()), longest + 140,
                                 available.width() * 9 / 10);
        const int height = qMax(200, available.height() * 4 / 5);
        // Fixed, like every message box: window managers then offer no maximise button.
        setFixedSize(qMin(qMax(width, widthForTitle(this, request.title)), available.width()),
                     qMin(height, available.height()));
        move(available.center() - rect().center());
    }

    void copyText() const
    {
        const QTextCursor cursor = m_text->textCursor();
        QApplication::clipboard()->setText(cursor.hasSelection()
                                               ? cursor.selection().toPlainText()
                                               : m_text->toPlainText());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_text && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
            copyText();
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            copyText();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    QPlainTextEdit *m_text;
};

} // namespace

Button WidgetUi::messageBox(const MessageBoxRequest &request)
{
    QWidget *parent = QApplication::activeWindow();
    const QString text = forDisplay(request.text);
    int answer = 0;
    if (fitsOnScreen(text, QApplication::font("QMessageBox"), availableGeometry(parent))) {
        QMessageBox box(parent);
        box.setObjectName(QStringLiteral("messageBox"));
        box.setWindowFlags(kDialogFlags);
        box.setWindowTitle(request.title);
        box.setText(text);
        box.setIcon(toMessageBoxIcon(request.icon));
        QMessageBox::StandardButtons buttons;
        for (Button b : {Ok, Cancel, Yes, No})
            if (request.buttons & b)
                buttons |= toStandard(b);
        box.setStandardButtons(buttons);
        if (request.defaultButton != NoButton)
            box.setDefaultButton(toStandard(request.defaultButton));
        // The box sizes itself to its layout's minimum width on every layout change: a spacer
        // under its contents keeps it wide enough for the whole title.
        if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
            grid->addItem(new QSpacerItem(widthForTitle(&box, request.title), 0,
                                          QSizePolicy::Fixed, QSizePolicy::Minimum),
                          grid->rowCount(), 0, 1, grid->columnCount());
        answer = box.exec();
    } else {
        LongMessageBox box(parent, request, text);
        answer = box.exec();
    }
    switch (answer) {
    case QMessageBox::Ok:
        return Ok;
    case QMessageBox::Cancel:
        return Cancel;
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        break;
    }
    // Closed without a button: the escape answer.
    if (request.buttons & Cancel)
        return Cancel;
    if (request.buttons & No)
        return No;
    return Ok;
}

bool WidgetUi::prompt(const QString &title, const QString &caption, QString &text)
{
    QInputDialog dialog(QApplication::activeWindow(), kDialogFlags);
    dialog.setObjectName(QStringLiteral("promptDialog"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(caption);
    dialog.setTextValue(text);
    // Wide enough to read a sentence while it is being typed (the dialog's layout follows its
    // controls' minimum sizes).
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMinimumWidth(qMax(edit->fontMetrics().averageCharWidth() * 80,
                                   widthForTitle(&dialog, title)));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.textValue();
    return true;
}

void WidgetUi::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void WidgetUi::scheduleQuit()
{
    // A queued call runs once an event loop gets control; quit() then ends every running loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void install(Ui *u)
{
    g_installed = u;
}

Ui &current()
{
    static WidgetUi widgetUi;
    return g_installed ? *g_installed : widgetUi;
}

void setApplicationTitle(const QString &title)
{
    g_title = title;
    QCoreApplication::setApplicationName(title);
}

QString applicationTitle()
{
    return g_title;
}

Button messageBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                  Button defaultButton)
{
    return current().messageBox({text, title, icon, buttons, defaultButton});
}

void showMessage(const QString &text)
{
    messageBox(text, applicationTitle(), Icon::None, Ok, Ok);
}

bool prompt(const QString &title, const QString &caption, QString &text)
{
    return current().prompt(title, caption, text);
}

void openUrl(const QUrl &url)
{
    current().openUrl(url);
}

QString withFinalStop(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void showError(const QString &text)
{
    messageBox(withFinalStop(text), applicationTitle(), Icon::Error, Ok, Ok);
}

void requestTermination()
{
    g_terminationRequested = true;
    current().scheduleQuit();
}

bool terminationRequested()
{
    return g_terminationRequested;
}

void clearTerminationRequest()
{
    g_terminationRequested = false;
}

void processMessages()
{
    QCoreApplication::processEvents();
}

} // namespace ui
