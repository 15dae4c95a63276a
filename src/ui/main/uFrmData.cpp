/*
 * Builds the fixed-size "Linha pela data" dialog by hand: a note, a date edit with a dd/mm/aaaa
 * watermark, and OK and Cancelar buttons wired to accept and reject. The dialog opens centred on
 * the primary screen with the date edit focused, so the user can type the date and press Enter at
 * once.
 */
#include "ui/main/uFrmData.h"

#include "widgets/uSmartEdit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

TFrmData::TFrmData(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FrmData"));
    setWindowTitle(QStringLiteral("Linha pela data"));
    setFixedSize(470, 112);

    Label1 = new QLabel(
        QStringLiteral("* Retorna o número da linha mais próxima da data escolhida, menos um!"),
        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setGeometry(12, 10, 446, 20);

    edtData = new TSmartEdit(this);
    edtData->setObjectName(QStringLiteral("edtData"));
    edtData->setLayoutEdit(TLayoutEdit::leDate);
    edtData->setMaxLength(10);
    edtData->setMarcaDAgua(QStringLiteral("dd/mm/aaaa"));
    // Only position and width are set; the edit keeps the height it chose itself.
    edtData->setGeometry(12, 38, 150, edtData->height());
    // As a form does when it loads the control: its change handling starts here.
    edtData->setKeyValue(-1);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setGeometry(282, 74, 88, 30);
    BitBtn2 = new QPushButton(QStringLiteral("Cancelar"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(374, 74, 88, 30);
    // Neither button takes part in tab navigation.
    for (QPushButton *b : {btnOK, BitBtn2})
        b->setFocusPolicy(Qt::ClickFocus);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // Centring uses rect(), so it must come after setFixedSize; with no primary screen the dialog
    // stays where Qt places it.
    if (const QScreen *tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());
    // With focus in the date edit, Enter goes to the default button OK.
    edtData->SetFocus();
}
