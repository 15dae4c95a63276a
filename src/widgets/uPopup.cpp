#include "widgets/uPopup.h"

#include "platform/ui/KeyPreview.h"
#include "widgets/uSmartEdit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

TfPopup::TfPopup(TSmartEdit *pWinControl)
    : TfPopup(pWinControl, Qt::Tool | Qt::FramelessWindowHint, true)
{
    setObjectName(QStringLiteral("fPopup"));
    setWindowTitle(QStringLiteral("fPopup"));
    resize(193, 135);
}

TfPopup::TfPopup(TSmartEdit *pWinControl, Qt::WindowFlags flags, bool keyHandling)
    : QWidget(nullptr, flags)
    , FWinControl(pWinControl)
{
    if (keyHandling)
        new ui::KeyPreview(this, [this](QWidget *, QKeyEvent *e) { return FormKeyPress(e); });
}

TfPopup::~TfPopup() = default;

bool TfPopup::ownerIsSearch() const
{
    return FWinControl && FWinControl->LayoutEdit() == TLayoutEdit::leSearch;
}

void TfPopup::FormDeactivate()
{
    if (ownerIsSearch())
        return;
    close();
    if (FWinControl)
        FWinControl->enableButton2();
}

bool TfPopup::FormKeyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    close();
    return true;
}

void TfPopup::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A borderless window gets a thin line around it, so it stands out from what lies below.
    if (!(windowFlags() & Qt::FramelessWindowHint))
        return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfPopup::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        FormDeactivate();
}

void TfPopup::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // However the popup went away (Esc, a chosen day, another window taking over, the owner's
    // hidePopup), the owner's calendar button works again.
    if (!ownerIsSearch() && FWinControl)
        FWinControl->enableButton2();
}
