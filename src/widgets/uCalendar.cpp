/*
 * Builds the calendar popup of a date field and ties it to that field. The constructor lays out a
 * month calendar in Brazilian Portuguese with ISO week numbers, then FormCreate picks the starting
 * day from the owner's text. An activated day goes through calendarioDblClick, which writes it
 * back as DD/MM/YYYY and closes the popup.
 */
#include "widgets/uCalendar.h"

#include "platform/ui/Ui.h"
#include "widgets/uSmartEdit.h"

#include <QCalendarWidget>
#include <QDate>
#include <QVBoxLayout>

TfCalendar::TfCalendar(TSmartEdit *pWinControl)
    : TfPopup(pWinControl)
{
    setObjectName(QStringLiteral("fCalendar"));
    setWindowTitle(QStringLiteral("fCalendar"));
    calendario = new QCalendarWidget(this);
    calendario->setObjectName(QStringLiteral("calendario"));
    calendario->setLayoutDirection(Qt::LeftToRight);
    calendario->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    calendario->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    calendario->setGridVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(calendario, 0, Qt::AlignTop);
    resize(253, 160);
    // Double click on a day (and Enter in the calendar) take that day.
    connect(calendario, &QCalendarWidget::activated, this,
            [this] { ui::guard([this] { calendarioDblClick(); }); });
    // Runs once the calendar exists; the owner's conversion error for an invalid 10-character date
    // leaves the constructor.
    FormCreate();
    adjustSize();
}

void TfCalendar::FormCreate()
{
    if (FWinControl && FWinControl->Text().size() == 10)
        calendario->setSelectedDate(FWinControl->AsDate());
    else
        calendario->setSelectedDate(QDate::currentDate());
}

void TfCalendar::calendarioDblClick()
{
    if (FWinControl)
        FWinControl->setText(calendario->selectedDate().toString(QStringLiteral("dd/MM/yyyy")));
    close();
}
