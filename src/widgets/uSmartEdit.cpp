/*
 * Implements TSmartEdit: a framed line edit with a grey watermark label, a clear button, and a
 * second button whose role follows the layout (password peek, calendar or search). applyLayout
 * sets the echo mode, alignment, digit filter and second button for each layout. Every text change
 * that the program did not write goes through editChange, which masks dates and decimals or, in
 * search fields, runs incrementalSearch against ClientDataSet and opens a TfListSearch under the
 * field. setKeyValue is where a chosen key comes in: in a search field it reloads that row by key
 * to show its list text and description. showPopup creates popups, and hidePopup and releasePopup
 * release them with deferred deletion.
 */
#include "widgets/uSmartEdit.h"

#include "platform/core/Error.h"
#include "platform/ui/Ui.h"
#include "widgets/Pictures.h"
#include "widgets/uCalendar.h"
#include "widgets/uListSearch.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>

namespace {

// The pattern that the date mask, AsDate and setKeyValue all use; the calendar writes the same
// pattern, so only exactly two-digit days and months parse.
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");

// The program's number format: comma for decimals, point between thousands.
QLocale numberLocale()
{
    QLocale l(QLocale::Portuguese, QLocale::Brazil);
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

// Turns change handling back on when a writing step ends, however it ends.
struct TurnOnAtEnd
{
    bool &flag;
    // It holds a reference, so the flag must outlive the guard. The destructor also runs when a
    // throw unwinds the scope, as with editExit's invalid-number error.
    ~TurnOnAtEnd() { flag = true; }
};

// A date value: a date, a date and time, or a day count from 30/12/1899 (the program's date
// numbers). Invalid for anything else, 0 and below included.
QDate dateOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate();
    case QMetaType::QDateTime:
        return v.toDateTime().date();
    default: {
        bool ok = false;
        const double n = v.toDouble(&ok);
        if (!ok || n <= 0)
            return {};
        return QDate(1899, 12, 30).addDays(qint64(n));
    }
    }
}

} // namespace

// Keeps ASCII digits in order: "12/05-x" gives "1205". Text without digits gives an empty string.
QString SomenteNumeros(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

// Keeps digits, commas and both signs, wherever they stand, and drops points, so "1.234,5" becomes
// "1234,5".
QString SomenteNumerosDecimais(const QString &text)
{
    QString out;
    for (QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(',') ||
            c == QLatin1Char('-') || c == QLatin1Char('+'))
            out += c;
    return out;
}

TSmartEdit::TSmartEdit(QWidget *AOwner)
    : QFrame(AOwner)
{
    FEdit = new QLineEdit(this);
    FEdit->setObjectName(QStringLiteral("FEdit"));
    FEdit->setFrame(false);
    FEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    // Every event of the inner edit passes through eventFilter first: focus, keys and resizes
    // drive this control's own handlers.
    FEdit->installEventFilter(this);

    // The watermark is a child of the inner edit, laid over its text area; eventFilter keeps its
    // geometry and turns clicks on it into focusing the edit.
    FLabelMarcaDagua = new QLabel(FEdit);
    FLabelMarcaDagua->setObjectName(QStringLiteral("FLabelMarcaDagua"));
    FLabelMarcaDagua->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette cinza = FLabelMarcaDagua->palette();
    cinza.setColor(QPalette::WindowText, QColor(160, 160, 164));
    FLabelMarcaDagua->setPalette(cinza);
    FLabelMarcaDagua->setCursor(Qt::IBeamCursor);
    FLabelMarcaDagua->installEventFilter(this);
    FLabelMarcaDagua->raise();

    FButtonClear = new QToolButton(this);
    FButtonClear->setObjectName(QStringLiteral("FButtonClear"));
    FButtonClear->setAutoRaise(true);
    FButtonClear->setFocusPolicy(Qt::NoFocus);
    FButtonClear->setToolTip(QStringLiteral("Limpar"));
    // Shown only while the edit has the focus: editChange and editEnter show it, and editExit
    // hides it.
    FButtonClear->hide();
    connect(FButtonClear, &QToolButton::clicked, this,
            [this] { ui::guard([this] { clearButtonClick(); }); });

    FButton2 = new QToolButton(this);
    FButton2->setObjectName(QStringLiteral("FButton2"));
    FButton2->setAutoRaise(true);
    FButton2->setFocusPolicy(Qt::NoFocus);
    // One button with three roles: clicks act only in date and search layouts, press and release
    // only in password layouts, so a layout change needs no new connections.
    connect(FButton2, &QToolButton::clicked, this, [this] {
        ui::guard([this] {
            if (FLayoutEdit == TLayoutEdit::leDate)
                calendarButtonClick();
            else if (FLayoutEdit == TLayoutEdit::leSearch)
                searchButtonClick();
        });
    });
    connect(FButton2, &QToolButton::pressed, this, [this] {
        if (FLayoutEdit == TLayoutEdit::lePassword)
            peekMouseDown();
    });
    connect(FButton2, &QToolButton::released, this, [this] {
        if (FLayoutEdit == TLayoutEdit::lePassword)
            peekMouseUp();
    });

    // Text written through writeText sets m_writing and skips editChange, so the masks never react
    // to their own output.
    connect(FEdit, &QLineEdit::textChanged, this, [this] {
        if (!m_writing)
            ui::guard([this] { editChange(); });
    });

    // The inner edit fills the control; the buttons are docked at its right edge.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FButtonClear);
    layout->addWidget(FButton2);
    // Both buttons are squares as tall as the edit, so the control is that height plus the 1-pixel
    // margins: altura + 2.
    const int altura = FEdit->sizeHint().height();
    for (QToolButton *b : {FButtonClear, FButton2}) {
        b->setFixedSize(altura, altura);
        b->setIconSize(QSize(16, 16));
    }
    setFocusProxy(FEdit);
    resize(FEdit->sizeHint().width(), altura + 2);

    // Bevel: flat, one pixel, all around; the control takes the inner edit's colour.
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    QPalette borda = palette();
    borda.setColor(QPalette::WindowText, QColor(171, 173, 179));
    setPalette(borda);
    setAutoFillBackground(true);
    // White marks an editable field; read-only and disabled fields use 252,252,252.
    setEditColour(Qt::white);
    setButtonPicture(FButtonClear, QStringLiteral("BTNCLEAR"));
    // Applies the layout already held in FLayoutEdit, so the second button is set up before the
    // control is first shown.
    applyLayout();
}

TSmartEdit::~TSmartEdit()
{
    // ClientDataSet may be the TBuscaRapida's own, taken in setBuscaRapida, and this close affects
    // that one too. hidePopup then drops queued keys and releases any popup.
    if (ClientDataSet)
        ClientDataSet->close();
    hidePopup();
}

// ---------------------------------------------------------------------------------------------
// Properties

QString TSmartEdit::Text() const
{
    return FEdit->text();
}

void TSmartEdit::setText(const QString &text)
{
    FEdit->setText(text);
}

void TSmartEdit::setLayoutEdit(TLayoutEdit layout)
{
    FLayoutEdit = layout;
    applyLayout();
}

void TSmartEdit::setCharCase(TEditCharCase charCase)
{
    applyCharCase(FEdit, charCase);
}

QString TSmartEdit::MarcaDAgua() const
{
    return FLabelMarcaDagua->text();
}

void TSmartEdit::setMarcaDAgua(const QString &text)
{
    FLabelMarcaDagua->setText(text);
}

void TSmartEdit::setMaxLength(int length)
{
    FEdit->setMaxLength(length);
}

int TSmartEdit::MaxLength() const
{
    return FEdit->maxLength();
}

void TSmartEdit::setHint(const QString &hint)
{
    FEdit->setToolTip(hint);
}

const ds::Columns &TSmartEdit::Columns() const
{
    // While m_columnsFrom is set, the columns are read live from the TBuscaRapida's ColunasGrid,
    // so later changes there show up here; setColumns cuts that link.
    return m_columnsFrom ? m_columnsFrom->ColunasGrid : FColumns;
}

void TSmartEdit::setColumns(const ds::Columns &columns)
{
    m_columnsFrom = nullptr;
    FColumns = columns;
}

bool TSmartEdit::SomenteLeitura() const
{
    return FEdit->isReadOnly();
}

void TSmartEdit::setSomenteLeitura(bool on)
{
    FEdit->setReadOnly(on);
    // Read-only also disables the clear button, and clearButtonClick itself returns early on
    // read-only fields.
    setEditColour(on ? QColor(252, 252, 252) : QColor(Qt::white));
    FButtonClear->setEnabled(!on);
}

bool TSmartEdit::EnabledEdit() const
{
    return FEdit->isEnabled();
}

void TSmartEdit::setEnabledEdit(bool on)
{
    FEdit->setEnabled(on);
    setEditColour(on ? QColor(Qt::white) : QColor(252, 252, 252));
}

void TSmartEdit::setEditColour(const QColor &colour)
{
    QPalette p = FEdit->palette();
    p.setColor(QPalette::Base, colour);
    // The disabled Base gets the same colour, so a disabled field is not painted in the style's
    // greyed base.
    p.setColor(QPalette::Disabled, QPalette::Base, colour);
    FEdit->setPalette(p);
    QPalette f = palette();
    // The frame fills with the same colour (autoFillBackground is on), so the area behind the
    // buttons matches the edit.
    f.setColor(QPalette::Window, colour);
    f.setColor(QPalette::Disabled, QPalette::Window, colour);
    setPalette(f);
}

void TSmartEdit::setButtonPicture(QToolButton *button, const QString &picture)
{
    button->setText(QString());
    button->setIcon(widgets::picture(picture));
}

// Each setting is copied from the search component only where this field has none, so values set
// earlier win. A null Value only drops the link and keeps what was copied.
void TSmartEdit::setBuscaRapida(TBuscaRapida *Value)
{
    FBuscaRapida = Value;
    if (!Value)
        return;
    if (TableName.isEmpty())
        TableName = Value->NomeTabela;
    if (KeyField.isEmpty())
        KeyField = Value->CampoChave;
    if (ListField.isEmpty())
        ListField = Value->CampoLista;
    if (FiltroDefault.isEmpty())
        FiltroDefault = Value->FiltroDefault;
    // Columns are linked, not copied: m_columnsFrom makes Columns() follow the component's
    // ColunasGrid.
    if (Columns().isEmpty())
        m_columnsFrom = Value;
    if (!ClientDataSet)
        ClientDataSet = Value->ClientDataSet;
}

// ---------------------------------------------------------------------------------------------
// Layouts

void TSmartEdit::applyLayout()
{
    // Each setup sets the echo mode and the digit filter again, because the layout can change at
    // run time.
    switch (FLayoutEdit) {
    case TLayoutEdit::leText:
        setupText();
        break;
    case TLayoutEdit::leInteger:
        setupInteger();
        break;
    case TLayoutEdit::lePassword:
        setupPassword();
        break;
    case TLayoutEdit::leDate:
        setupDate();
        break;
    case TLayoutEdit::leDouble:
        setupDouble();
        break;
    case TLayoutEdit::leSearch:
        setupSearch();
        break;
    }
}

void TSmartEdit::setupText()
{
    FEdit->setEchoMode(QLineEdit::Normal);
    FEdit->setAlignment(Qt::AlignLeft);
    FButton2->hide();
    m_digitsOnly = false;
}

void TSmartEdit::setupInteger()
{
    FEdit->setEchoMode(QLineEdit::Normal);
    FEdit->setAlignment(Qt::AlignLeft);
    FButton2->hide();
    // Switching to integer or date clears the text, which may hold characters the new layout would
    // not accept.
    FEdit->clear();
    m_digitsOnly = true;
}

void TSmartEdit::setupPassword()
{
    FEdit->setEchoMode(QLineEdit::Password);
    FEdit->setAlignment(Qt::AlignLeft);
    m_digitsOnly = false;
    setButtonPicture(FButton2, QStringLiteral("BTNESPIAR"));
    FButton2->setToolTip(QString());
    FButton2->show();
}

void TSmartEdit::setupDate()
{
    FEdit->setEchoMode(QLineEdit::Normal);
    FEdit->setAlignment(Qt::AlignLeft);
    FEdit->clear();
    setButtonPicture(FButton2, QStringLiteral("BTNCALENDAR"));
    FButton2->show();
    m_digitsOnly = false;
    // Ten characters are exactly DD/MM/YYYY, the length at which maskDate checks the date.
    FEdit->setMaxLength(10);
}

void TSmartEdit::setupDouble()
{
    FEdit->setEchoMode(QLineEdit::Normal);
    FButton2->hide();
    m_digitsOnly = false;
    // Decimal values sit at the right, like numbers in a column.
    FEdit->setAlignment(Qt::AlignRight);
}

void TSmartEdit::setupSearch()
{
    FEdit->setEchoMode(QLineEdit::Normal);
    FEdit->setAlignment(Qt::AlignLeft);
    setButtonPicture(FButton2, QStringLiteral("BTNBUSCAR"));
    FButton2->show();
    m_digitsOnly = false;
}

// ---------------------------------------------------------------------------------------------
// Events of the inner edit

bool TSmartEdit::eventFilter(QObject *watched, QEvent *event)
{
    // Clicks on the watermark are consumed and focus the edit, so the label never blocks a click
    // into the field.
    if (watched == FLabelMarcaDagua) {
        if (event->type() == QEvent::MouseButtonPress) {
            watermarkClick();
            return true;
        }
        return false;
    }
    if (watched != FEdit)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        // Keeps the watermark over the text area, 3 pixels past the left text margin, so it lines
        // up with typed text.
        FLabelMarcaDagua->setGeometry(
            FEdit->rect().adjusted(FEdit->textMargins().left() + 3, 0, 0, 0));
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        // Another window (a popup, a message box) taking over is no exit from the field, and
        // getting it back is no entry.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            break;
        if (event->type() == QEvent::FocusIn)
            ui::guard([this] { editEnter(); });
        else
            ui::guard([this] { editExit(); });
        break;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only printable keys are filtered: Backspace, arrows and Enter carry empty or
        // non-printable text and pass. "5" passes and "a" is swallowed. Text set in other ways is
        // not filtered, since editChange has no integer case.
        if (m_digitsOnly && !key->text().isEmpty() && key->text().at(0).isPrint() &&
            SomenteNumeros(key->text()) != key->text())
            return true; // an integer field takes digits only
        // Search fields send keys to searchKeyDown, which drives the dataset, instead of
        // OnKeyDown. Either way the filter returns false below, so the edit still handles the key.
        if (FLayoutEdit == TLayoutEdit::leSearch)
            ui::guard([&] { searchKeyDown(key); });
        else
            ui::guard([&] { editKeyDown(key); });
        break;
    }
    case QEvent::KeyRelease:
        ui::guard([&] { editKeyUp(static_cast<QKeyEvent *>(event)); });
        break;
    default:
        break;
    }
    // Apart from the watermark click and the filtered non-digit keys, no event is consumed, so the
    // edit's own handling still runs.
    return false;
}

void TSmartEdit::writeText(const QString &text)
{
    // The textChanged handler checks m_writing synchronously, so this write causes no editChange
    // and no OnChange.
    m_writing = true;
    FEdit->setText(text);
    m_writing = false;
}

void TSmartEdit::showWatermark(bool show)
{
    if (show) {
        FLabelMarcaDagua->show();
        // raise keeps the shown label above the edit's text; lower sends the hidden one back.
        FLabelMarcaDagua->raise();
    } else {
        FLabelMarcaDagua->hide();
        FLabelMarcaDagua->lower();
    }
}

void TSmartEdit::editChange()
{
    // FLigaDesligaTrataText is off while setKeyValue and editExit write with plain setText, so
    // their text is neither masked nor searched.
    if (!FLigaDesligaTrataText)
        return;
    const QString t = FEdit->text();
    QString r = t;
    switch (FLayoutEdit) {
    case TLayoutEdit::leDate:
        r = maskDate(t);
        break;
    case TLayoutEdit::leDouble:
        r = maskDecimal(t);
        break;
    case TLayoutEdit::leSearch:
        r = incrementalSearch(t);
        break;
    default:
        break;
    }
    // Only a changed result is written back, and through writeText, so editChange is not entered
    // again.
    if (r != FEdit->text())
        writeText(r);
    if (FEdit->text().isEmpty()) {
        // Empty text means no chosen key; -1 is the value used everywhere for "none".
        FKeyValue = -1;
        showWatermark(true);
    } else {
        showWatermark(false);
    }
    // Visible only while the edit has the focus, whatever the text.
    FButtonClear->hide();
    if (FEdit->hasFocus())
        FButtonClear->show();
    // The caret after the last character, where the masks leave the text's end.
    if (FLayoutEdit != TLayoutEdit::leText)
        FEdit->setCursorPosition(int(FEdit->text().size()));
    // OnChange fires after masking, also when the mask left the text as it was.
    if (OnChange)
        OnChange(this);
}

// Rebuilds the text from its digits: "123" gives "12/3", "120" gives "12/0" and "123456" gives
// "12/34/56". Two digits stay "12" with no slash. Digits past the eighth are dropped. "12345678"
// gives "12/34/5678": ten characters with month 34, so the field is cleared and the error raised.
QString TSmartEdit::maskDate(const QString &t)
{
    if (t.isEmpty())
        return QString();
    const QString d = SomenteNumeros(t);
    const QString dd = d.size() >= 2 ? d.left(2) : QString();
    const QString mm = d.mid(2, 2);
    const QString yyyy = d.mid(4, 4);
    QString r = d;
    if (d.size() > 2)
        r = dd + QStringLiteral("/");
    if (!mm.isEmpty())
        r += mm;
    if (!yyyy.isEmpty())
        r += QStringLiteral("/") + yyyy;
    if (r.size() == 10 && !QDate::fromString(r, kDateFormat).isValid()) {
        // The clear is no writeText, so it runs editChange again on the empty text and shows the
        // watermark before the error reaches ui::guard.
        FEdit->clear();
        throw kv::Error(QStringLiteral("Data inválida!"));
    }
    return r;
}

// Keeps the first comma only, and at most DecimalPlaces characters after it. With DecimalPlaces 2,
// "1,2,345" becomes "1,23": the second comma is dropped and the 4 and 5 exceed the places.
QString TSmartEdit::maskDecimal(const QString &t) const
{
    const QString s = SomenteNumerosDecimais(t);
    QString r;
    int commas = 0;
    int decimals = 0;
    for (QChar c : s) {
        if (c == QLatin1Char(',')) {
            if (commas == 0)
                r += c;
            commas = 1;
        } else {
            if (commas > 0)
                ++decimals;
            if (DecimalPlaces >= decimals)
                r += c;
        }
    }
    // ",5" becomes "0,5".
    if (r.startsWith(QLatin1Char(',')))
        r.prepend(QLatin1Char('0'));
    return r;
}

QString TSmartEdit::formatDecimal(double value) const
{
    const QLocale locale = numberLocale();
    // With no DisplayFormat the value shows up to 15 significant digits with a comma: 1234.5 gives
    // "1234,5". A large value can come out as an exponent, e.g. "1e+20".
    if (DisplayFormat.isEmpty()) {
        QString g = QString::number(value, 'g', 15);
        return g.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    // "#,##0.00": a "," in the integer part groups thousands; after the ".", each "0" is a
    // decimal always written and each "#" one written when not zero. Text around the number
    // part is kept as it stands.
    const QString fmt = DisplayFormat.section(QLatin1Char(';'), 0, 0);
    // Only the format before the first ";" is used. first and last mark the first and last of # 0
    // , . in it; a format with none of these is returned as plain text.
    const qsizetype first = fmt.indexOf(QRegularExpression(QStringLiteral("[#0,.]")));
    const qsizetype last = fmt.lastIndexOf(QRegularExpression(QStringLiteral("[#0,.]")));
    if (first < 0)
        return fmt;
    const QString number = fmt.mid(first, last - first + 1);
    const QString integer = number.section(QLatin1Char('.'), 0, 0);
    const QString fraction = number.section(QLatin1Char('.'), 1);
    // Example "#,##0.0#" with 1234.5: the integer part "#,##0" groups thousands, and the fraction
    // "0#" gives minimum 1 and maximum 2. toString gives "1.234,50", then the optional trailing
    // zero is cut, giving "1.234,5".
    const int minDecimals = int(fraction.count(QLatin1Char('0')));
    const int maxDecimals = minDecimals + int(fraction.count(QLatin1Char('#')));
    QLocale l = locale;
    l.setNumberOptions(integer.contains(QLatin1Char(',')) ? QLocale::DefaultNumberOptions
                                                          : QLocale::OmitGroupSeparator);
    QString text = l.toString(value, 'f', maxDecimals);
    if (maxDecimals > minDecimals) {
        // Trailing zeros are cut only among the optional decimals: keep is the text length less
        // their count.
        int keep = int(text.size()) - (maxDecimals - minDecimals);
        while (text.size() > keep && text.endsWith(QLatin1Char('0')))
            text.chop(1);
        // When every decimal was optional and zero, the bare comma goes too: "#,##0.##" with 3
        // gives "3,00", then "3,", then "3".
        if (text.endsWith(l.decimalPoint()))
            text.chop(1);
    }
    if (!integer.contains(QLatin1Char('0'))) {
        // "#.##": no digit before the comma for values below one.
        if (text.startsWith(QStringLiteral("0,")))
            text.remove(0, 1);
        else if (text.startsWith(QStringLiteral("-0,")))
            text.remove(1, 1);
    }
    return fmt.left(first) + text + fmt.mid(last + 1);
}

// Leaving the field first closes any popup. A decimal text is parsed and rewritten in
// DisplayFormat with change handling off, so the formatted text (group points, prefix) is not
// masked back. Text that does not parse throws out through ui::guard and skips OnExit, while
// TurnOnAtEnd still turns the handling back on.
void TSmartEdit::editExit()
{
    hidePopup();
    if (FLayoutEdit == TLayoutEdit::leDouble) {
        FLigaDesligaTrataText = false;
        TurnOnAtEnd on{FLigaDesligaTrataText};
        if (!FEdit->text().isEmpty()) {
            bool ok = false;
            const double v = numberLocale().toDouble(FEdit->text(), &ok);
            if (!ok)
                throw kv::Error(FEdit->text() + QStringLiteral(" Não é um valor decimal válido"));
            FEdit->setText(formatDecimal(v));
        }
    }
    // A search field left without a chosen key is cleared, so no typed text stays that names no
    // key. The click does nothing on read-only fields.
    if (FLayoutEdit == TLayoutEdit::leSearch && FKeyValue.toString() == QStringLiteral("-1"))
        FButtonClear->click();
    FButtonClear->hide();
    if (OnExit)
        OnExit(this);
}

void TSmartEdit::editEnter()
{
    if (!FEdit->text().isEmpty())
        FButtonClear->show();
    // OnEnter gets the inner edit, not this control, as OnKeyDown and OnKeyUp do.
    if (OnEnter)
        OnEnter(FEdit);
}

void TSmartEdit::editKeyDown(QKeyEvent *event)
{
    if (OnKeyDown)
        OnKeyDown(FEdit, event);
}

void TSmartEdit::editKeyUp(QKeyEvent *event)
{
    if (OnKeyUp)
        OnKeyUp(FEdit, event);
}

void TSmartEdit::searchKeyDown(QKeyEvent *event)
{
    // Up and Down do nothing while the dataset is closed, as it is below QTDCharFind characters
    // and after a key is found. Enter takes the current row's key, as a double click in the list
    // does, and Delete clears the field and its key.
    ds::DataSet *d = ClientDataSet;
    switch (event->key()) {
    case Qt::Key_Up:
        if (d && d->isActive())
            d->prior();
        break;
    case Qt::Key_Down:
        if (d && d->isActive())
            d->next();
        break;
    case Qt::Key_Delete:
        FButtonClear->click();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (d && d->isActive() && !d->isEmpty())
            setKeyValue(d->fieldByName(KeyField).value());
        break;
    case Qt::Key_Escape:
        hidePopup();
        break;
    default:
        break;
    }
}

void TSmartEdit::watermarkClick()
{
    FEdit->setFocus(Qt::MouseFocusReason);
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TSmartEdit::clearButtonClick()
{
    if (SomenteLeitura())
        return;
    // -1 is the "no key" value. For a date field, dateOf(-1) is invalid, so setKeyValue leaves the
    // text and the clear below empties it.
    setKeyValue(-1);
    FEdit->clear();
    hidePopup();
    // A search field was emptied by the key value already, with change handling off: the
    // watermark comes back here.
    showWatermark(FEdit->text().isEmpty());
}

void TSmartEdit::calendarButtonClick()
{
    if (SomenteLeitura())
        return;
    // Disabled so a second click cannot open another calendar while one is up. The popup's
    // hideEvent and FormDeactivate enable it again.
    FButton2->setEnabled(false);
    // showPopup throws through AsDate when the field holds an invalid 10-character date; the
    // button is enabled again before the error passes on.
    try {
        showPopup();
    } catch (...) {
        enableButton2();
        throw;
    }
    // The window system makes the calendar active a moment later; a calendar that did not
    // open leaves the button working. Every way the calendar goes away enables it too.
    if (!FPopup || !FPopup->isVisible())
        enableButton2();
}

void TSmartEdit::searchButtonClick()
{
    // The incremental list closes first, so it does not sit over the search window.
    hidePopup();
    if (SomenteLeitura())
        return;
    FEdit->setFocus(Qt::OtherFocusReason);
    // When OnSearchClick is set, it replaces the built-in search completely.
    if (OnSearchClick) {
        OnSearchClick(FButton2);
        return;
    }
    if (!FBuscaRapida)
        return;
    FBuscaRapida->FiltroDefault = FiltroDefault;
    FBuscaRapida->showFormBusca();
    // Only a non-null ValorChave after the modal window is taken as the new key; a null one leaves
    // the field as it was.
    if (!FBuscaRapida->ValorChave.isNull()) {
        setKeyValue(FBuscaRapida->ValorChave);
        showWatermark(false);
    }
}

void TSmartEdit::peekMouseDown()
{
    // The password shows only while the button is held; releasing it goes back to Password echo.
    FEdit->setEchoMode(QLineEdit::Normal);
}

void TSmartEdit::peekMouseUp()
{
    FEdit->setEchoMode(QLineEdit::Password);
}

void TSmartEdit::enableButton2()
{
    FButton2->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Conversions

QString TSmartEdit::AsString() const
{
    return FEdit->text();
}

// Non-digits are dropped before parsing, so "-5" reads 5 and "1.000" reads 1000. Empty text, or
// more digits than an int holds, fails and throws.
int TSmartEdit::AsInteger() const
{
    bool ok = false;
    const int v = SomenteNumeros(FEdit->text()).toInt(&ok);
    if (!ok)
        throw kv::Error(FEdit->text() + QStringLiteral(" Não é um inteiro válido"));
    return v;
}

// Empty text reads 0 instead of failing. Points are dropped first, so "1.234,5" reads 1234.5; a
// second comma makes the parse fail and throw.
double TSmartEdit::AsDouble() const
{
    if (FEdit->text().isEmpty())
        return 0;
    bool ok = false;
    const double v = numberLocale().toDouble(SomenteNumerosDecimais(FEdit->text()), &ok);
    if (!ok)
        throw kv::Error(FEdit->text() + QStringLiteral(" Não é um valor decimal válido"));
    return v;
}

// Empty text gives a null QDate. Any other text must match dd/MM/yyyy exactly, so a one-digit day
// or month throws.
QDate TSmartEdit::AsDate() const
{
    if (FEdit->text().isEmpty())
        return {};
    const QDate d = QDate::fromString(FEdit->text(), kDateFormat);
    if (!d.isValid())
        throw kv::Error(FEdit->text() + QStringLiteral(" Não é uma data válida!"));
    return d;
}

QString TSmartEdit::OperadorString() const
{
    // olNenhum gives an empty string, and so does any value outside the enum, through the return
    // after the switch.
    switch (OperadorLogico) {
    case TOperadorLogico::olNenhum:
        return QString();
    case TOperadorLogico::olIgual:
        return QStringLiteral("=");
    case TOperadorLogico::olDiferente:
        return QStringLiteral("<>");
    case TOperadorLogico::olMaior:
        return QStringLiteral(">");
    case TOperadorLogico::olMenor:
        return QStringLiteral("<");
    case TOperadorLogico::olMaiorIgual:
        return QStringLiteral(">=");
    case TOperadorLogico::olMenorIgual:
        return QStringLiteral("<=");
    case TOperadorLogico::olLikeTextLeft:
        return QStringLiteral("Like%");
    case TOperadorLogico::olLikeTextMiddle:
        return QStringLiteral("%Like%");
    case TOperadorLogico::olLikeTextHight:
        return QStringLiteral("%Like");
    }
    return QString();
}

void TSmartEdit::SetFocus()
{
    // FEdit is the frame's focus proxy, so both calls land on the inner edit. OtherFocusReason
    // counts as entering the field, so editEnter runs.
    setFocus(Qt::OtherFocusReason);
    FEdit->setFocus(Qt::OtherFocusReason);
}

void TSmartEdit::Clear()
{
    // Goes through the button's click, so read-only fields stay as they are and the key drops to
    // -1.
    FButtonClear->click();
}

void TSmartEdit::SelectAll()
{
    FEdit->selectAll();
}

// ---------------------------------------------------------------------------------------------
// Key value and search

QString TSmartEdit::sqlChave(const QVariant &value) const
{
    // The one-row lookup by key: the list and key fields, plus LabelFieldName when a description
    // label is set and that name differs from ListField (case ignored), so one column is never
    // fetched twice.
    QString sql = QStringLiteral("Select ") + ListField + QStringLiteral(", ") + KeyField;
    if (!LabelFieldName.isEmpty() && LabelDescricao &&
        LabelFieldName.compare(ListField, Qt::CaseInsensitive) != 0)
        sql += QStringLiteral(", ") + LabelFieldName;
    sql += QStringLiteral(" From ") + TableName;
    // The key is always quoted as text, numbers included, after passing through
    // TBuscaRapida::literal.
    sql += QStringLiteral(" where ") + KeyField + QStringLiteral(" = ") + QStringLiteral("'") +
           TBuscaRapida::literal(value.toString()) + QStringLiteral("'");
    // FiltroDefault is added as it stands, right after the closing quote, so it must begin with
    // its own joining words; a blank filter adds nothing.
    if (!FiltroDefault.trimmed().isEmpty())
        sql += FiltroDefault;
    return sql;
}

void TSmartEdit::setKeyValue(const QVariant &Value)
{
    // OnAfterSetKeyValue gets the new value before anything changes; OnSetKeyValue runs at the
    // end, once the text is set.
    if (OnAfterSetKeyValue)
        OnAfterSetKeyValue(Value);
    FKeyValue = Value;
    // The description is cleared first, so a key that finds no row leaves it empty.
    if (LabelDescricao) {
        LabelDescricao->setText(QString());
        LabelDescricao->setToolTip(QString());
    }
    {
        // Change handling stays off for the whole write: text set here must not be masked or start
        // a search.
        FLigaDesligaTrataText = false;
        TurnOnAtEnd on{FLigaDesligaTrataText};
        if (FLayoutEdit == TLayoutEdit::leDate) {
            const QDate d = dateOf(Value);
            // An invalid date, such as from -1 or 0, leaves the text as it is.
            if (d.isValid())
                FEdit->setText(d.toString(kDateFormat));
        } else if (FLayoutEdit == TLayoutEdit::leSearch) {
            // The comparison uses toString, so both the number -1 and the text "-1" empty the
            // field.
            if (!ClientDataSet || Value.toString() == QStringLiteral("-1")) {
                FEdit->clear();
            } else {
                ds::DataSet &d = *ClientDataSet;
                // The key query replaces whatever search the dataset held. When no row matches,
                // the dataset stays open on that query, the text is unchanged, and FKeyValue still
                // holds the new value.
                d.close();
                d.setCommandText(sqlChave(Value));
                d.open();
                if (!d.isEmpty()) {
                    FEdit->setText(d.fieldByName(ListField).toString());
                    if (LabelDescricao && !LabelFieldName.isEmpty()) {
                        const QString descricao = d.fieldByName(LabelFieldName).toString();
                        LabelDescricao->setText(descricao);
                        LabelDescricao->setToolTip(descricao);
                    }
                    // Closed after reading, so Up, Down and Enter find it inactive until the next
                    // search.
                    d.close();
                    hidePopup();
                }
            }
        }
        if (!FEdit->text().isEmpty())
            showWatermark(false);
    }
    if (OnSetKeyValue)
        OnSetKeyValue(this);
}

QString TSmartEdit::sqlBusca(const QString &typed) const
{
    // Selects every configured column's field, where ListField starts with the first QTDCharFind
    // typed characters, ordered by ListField. With QTDCharFind 3, typed "abcdef" gives the pattern
    // 'abc%'. A column without fieldName throws the SE-001 message instead. FiltroDefault sits
    // between the pattern and Order By.
    QStringList campos;
    for (const ds::Column &c : Columns()) {
        if (c.fieldName.isEmpty())
            throw kv::Error(
                QStringLiteral("Clique na propriedade Columns do campo \r\n< ") + objectName() +
                QStringLiteral(" > e configure a propriedade FieldName ") + QStringLiteral("\r") +
                QStringLiteral("\r") + QStringLiteral("\n") + QStringLiteral("..: SE-001 :.."));
        campos << c.fieldName;
    }
    return QStringLiteral("Select ") + campos.join(QStringLiteral(", ")) +
           QStringLiteral(" From ") + TableName + QStringLiteral(" Where ") + ListField +
           QStringLiteral(" Like (") + QStringLiteral("'") +
           TBuscaRapida::literal(typed.left(QTDCharFind)) + QStringLiteral("%") +
           QStringLiteral("'") + QStringLiteral(") ") + QStringLiteral(" ") + FiltroDefault +
           QStringLiteral(" Order By ") + ListField;
}

QString TSmartEdit::incrementalSearch(const QString &t)
{
    const QString nome = objectName();
    // Each missing setting throws its own message before the dataset is touched.
    if (!ClientDataSet)
        throw kv::Error(QStringLiteral("Configure a propriedade ClientDataSet de ") + nome);
    if (KeyField.isEmpty())
        throw kv::Error(QStringLiteral("Configure a propriedade KeyField de ") + nome);
    if (ListField.isEmpty())
        throw kv::Error(QStringLiteral("Configure a propriedade ListField de ") + nome);
    if (TableName.isEmpty())
        throw kv::Error(QStringLiteral("Configure a propriedade TableName de ") + nome);
    if (Columns().isEmpty())
        throw kv::Error(QStringLiteral("Configure a propriedade Columns de ") + nome);

    // Typing discards the chosen key; the typed text stays (editChange writes it back).
    if (FKeyValue.toString() != QStringLiteral("-1"))
        setKeyValue(-1);

    ds::DataSet &d = *ClientDataSet;
    // The dataset is reset on every keystroke: closed and its field list cleared, because the
    // search columns differ from the key query's.
    d.close();
    d.clearFields();
    // Below QTDCharFind characters no query runs: the list closes and the filter is dropped. With
    // QTDCharFind 3, "ab" only closes and "abc" queries.
    if (t.size() < QTDCharFind) {
        hidePopup();
        d.close();
        d.setFilter(QString());
        d.setFiltered(false);
        return t;
    }
    // The query filters only on the first QTDCharFind characters, so locate then moves to the
    // first row that starts with the full typed text, case ignored.
    d.setCommandText(sqlBusca(t));
    d.open();
    try {
        d.locate(ListField, t, ds::LocateOption::CaseInsensitive | ds::LocateOption::PartialKey);
    } catch (const std::exception &) {
        // The first row stays current.
    }
    // The popup is made once and kept while typing goes on, bound to the same dataset, so it is
    // not rebuilt on each keystroke.
    if (!FPopup)
        showPopup();
    // The field keeps the focus while the list is open, also where the window system made
    // the list the active window.
    if (!FEdit->window()->isActiveWindow())
        FEdit->window()->activateWindow();
    FEdit->setFocus(Qt::OtherFocusReason);
    FEdit->setCursorPosition(int(FEdit->text().size()));
    // The typed text comes back unchanged; only the dataset and the popup change.
    return t;
}

// ---------------------------------------------------------------------------------------------
// Popups

void TSmartEdit::releasePopup()
{
    if (!FPopup)
        return;
    // FPopup is set to null before the close, so nothing reached from the close finds the popup
    // still registered.
    TfPopup *p = FPopup;
    FPopup = nullptr;
    p->close();
    // Released once control is back in the event loop: the popup's own handler may be what
    // got here (a double click in the list that set the key).
    p->deleteLater();
}

void TSmartEdit::showPopup()
{
    // Any earlier popup is released first, so a field has at most one.
    releasePopup();
    TfPopup *p = nullptr;
    if (FLayoutEdit == TLayoutEdit::leDate) {
        auto *cal = new TfCalendar(this);
        p = cal;
        FPopup = p;
        // These settings replace the calendar's own: WeekNumbers chooses the week column, and the
        // starting date is read again from this field, where AsDate can throw on an invalid
        // 10-character text.
        cal->calendario->setVerticalHeaderFormat(WeekNumbers ? QCalendarWidget::ISOWeekNumbers
                                                             : QCalendarWidget::NoVerticalHeader);
        cal->calendario->setSelectedDate(FEdit->text().size() == 10 ? AsDate()
                                                                    : QDate::currentDate());
        cal->adjustSize();
    } else if (FLayoutEdit == TLayoutEdit::leSearch) {
        auto *list = new TfListSearch(this);
        p = list;
        FPopup = p;
        // Width is 50 pixels plus the columns' widths: columns of 120 and 80 give 250.
        int largura = 50;
        for (const ds::Column &c : Columns())
            largura += c.width;
        list->bind(ClientDataSet, Columns());
        list->resize(largura, list->height());
    } else {
        return;
    }

    // A popup opens below the field and goes above it when it would pass the screen's bottom edge.
    const QPoint pos = mapToGlobal(QPoint(0, 0));
    // With no screen, a 1024×768 area at the origin is used.
    const QRect tela = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
    const int w = p->width();
    const int h = p->height();
    int x = 0;
    // A list starts at the field's left edge and moves to end at its right edge when it would pass
    // the screen. Field at x 900, width 100, list 250 on a 1024-wide screen: 1150 > 1024, so x =
    // 900 + 100 − 250 = 750. A calendar ends at the right edge and moves left-aligned when it
    // would pass the screen's left edge.
    if (FLayoutEdit == TLayoutEdit::leSearch) {
        x = pos.x();
        if (tela.x() + tela.width() < pos.x() + w)
            x = pos.x() + width() - w;
    } else {
        x = pos.x() + width() - w;
        if (x < tela.x())
            x = pos.x();
    }
    int y = pos.y() + height();
    if (tela.y() + tela.height() < y + h)
        y = pos.y() - h;
    p->move(x, y);
    p->show();
    // Only the calendar is raised and activated; the list must leave the focus in the field.
    if (FLayoutEdit == TLayoutEdit::leDate) {
        p->raise();
        p->activateWindow();
    }
}

void TSmartEdit::flushKeyboard()
{
    // Keys already queued for the field or the popup would act on what replaces it.
    for (QObject *target : {static_cast<QObject *>(FEdit), static_cast<QObject *>(FPopup.data())})
        if (target) {
            QCoreApplication::removePostedEvents(target, QEvent::KeyPress);
            QCoreApplication::removePostedEvents(target, QEvent::KeyRelease);
        }
}

void TSmartEdit::hidePopup()
{
    // Unlike releasePopup, drops queued keys first. It is called on leaving the field, on Escape,
    // after a key is found, and from the destructor.
    if (!FPopup)
        return;
    flushKeyboard();
    releasePopup();
}
