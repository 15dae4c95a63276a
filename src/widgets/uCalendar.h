#pragma once

#include "widgets/uPopup.h"

class QCalendarWidget;

// The calendar popup of a date field: a month calendar that starts on the field's date (today
// when the field holds no complete date) and writes the double-clicked day back into the field.
class TfCalendar : public TfPopup
{
    Q_OBJECT

public:
    explicit TfCalendar(TSmartEdit *pWinControl);

    QCalendarWidget *calendario;

    // The starting date: the owner's date when its text has exactly 10 characters (an invalid
    // date raises the owner's conversion error), otherwise today.
    void FormCreate();
    // Writes the calendar's date into the owner as DD/MM/YYYY and closes.
    void calendarioDblClick();
};
