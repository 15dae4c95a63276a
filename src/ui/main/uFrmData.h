#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TSmartEdit;

// "Linha pela data": asks for the date whose script line becomes a registration's last executed
// line. OK (Enter) closes it with the result Accepted, Cancelar (Esc) with Rejected; the caller
// reads the date from edtData.
class TFrmData : public QDialog
{
    Q_OBJECT

public:
    explicit TFrmData(QWidget *owner = nullptr);

    QLabel *Label1;
    TSmartEdit *edtData;
    QPushButton *btnOK;
    QPushButton *BitBtn2;
};
