#pragma once

#include <QPointer>
#include <QWidget>

class QKeyEvent;
class TSmartEdit;

// The base of every popup a smart edit opens under itself: a borderless top-level window that
// knows its owning control, closes on Esc, and closes itself when it stops being the active
// window unless its owner is a search field. Closing only hides it; the owner releases it.
// Whenever a popup of a field that is not a search field goes away, the owner's calendar button
// is enabled again (it was disabled while the calendar was open).
class TfPopup : public QWidget
{
    Q_OBJECT

public:
    explicit TfPopup(TSmartEdit *pWinControl);
    ~TfPopup() override;

    TSmartEdit *owner() const { return FWinControl; }

    // The popup stopped being the active window.
    void FormDeactivate();
    // Esc closes the popup (and is consumed); other keys pass on. True when consumed.
    bool FormKeyPress(QKeyEvent *event);

protected:
    // Popups that handle no key of their own (the list popup) leave the base form's key
    // handling out.
    TfPopup(TSmartEdit *pWinControl, Qt::WindowFlags flags, bool keyHandling);

    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    QPointer<TSmartEdit> FWinControl;

private:
    bool ownerIsSearch() const;
};
