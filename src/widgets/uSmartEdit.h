#pragma once

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetModel.h"
#include "widgets/uBuscaRapida.h"
#include "widgets/uPopup.h"

#include <QDate>
#include <QFrame>
#include <QPointer>
#include <QVariant>

#include <functional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QToolButton;

enum class TLayoutEdit { leText, leInteger, lePassword, leDate, leDouble, leSearch };

enum class TOperadorLogico {
    olNenhum,
    olIgual,
    olDiferente,
    olMaior,
    olMenor,
    olMaiorIgual,
    olMenorIgual,
    olLikeTextLeft,
    olLikeTextMiddle,
    olLikeTextHight
};

// Only the digits 0 to 9 of a text, in order.
QString SomenteNumeros(const QString &text);
// Only the digits, the comma, the minus and the plus sign of a text, in order.
QString SomenteNumerosDecimais(const QString &text);

// A single-line input field in one of six layouts: plain text, integer (digits only), password
// with a press-to-peek button, date (typing mask DD/MM/YYYY and a calendar popup), decimal
// (typing mask with a comma and DecimalPlaces decimals, formatted with DisplayFormat when left)
// or search: it looks ListField up in TableName on the Update Server as the user types, offers
// the matches in a list popup and holds the chosen row's key in KeyValue (-1: none).
//
// A grey watermark shows while the field is empty; a clear button empties it.
//
// Change handling (masks, search, watermark, OnChange) is off from construction until KeyValue
// is first written, as a form does when it loads the control; a form that builds the control in
// code writes KeyValue (-1) once it is set up.
class TSmartEdit : public QFrame
{
    Q_OBJECT

public:
    explicit TSmartEdit(QWidget *AOwner = nullptr);
    ~TSmartEdit() override;

    // --- properties ---
    QString Text() const;
    void setText(const QString &text);
    TLayoutEdit LayoutEdit() const { return FLayoutEdit; }
    void setLayoutEdit(TLayoutEdit layout);
    void setCharCase(TEditCharCase charCase);
    QString MarcaDAgua() const;
    void setMarcaDAgua(const QString &text);
    void setMaxLength(int length);
    int MaxLength() const;
    void setHint(const QString &hint);
    QVariant KeyValue() const { return FKeyValue; }
    // Tells OnAfterSetKeyValue first (the control still holds the old value), stores the value,
    // shows it (a date as DD/MM/YYYY; in a search field the row's ListField, looked up on the
    // server, or nothing for -1), then tells OnSetKeyValue.
    void setKeyValue(const QVariant &Value);
    TBuscaRapida *BuscaRapida() const { return FBuscaRapida; }
    // Takes the table, columns, dataset and filter of the quick search where this control has
    // none of its own; the quick search's columns are then shared, not copied.
    void setBuscaRapida(TBuscaRapida *Value);
    const ds::Columns &Columns() const;
    void setColumns(const ds::Columns &columns);
    bool SomenteLeitura() const;
    void setSomenteLeitura(bool on);
    bool EnabledEdit() const;
    void setEnabledEdit(bool on);

    bool WeekNumbers = false;
    QString DisplayFormat;
    int DecimalPlaces = 2;
    QString KeyField;
    QString ListField;
    QString TableName;
    QPointer<ds::DataSet> ClientDataSet; // not owned
    int QTDCharFind = 1;
    bool CheckOnExit = false;
    QString FiltroDefault;
    QPointer<QLabel> LabelDescricao;
    QString LabelFieldName;
    TOperadorLogico OperadorLogico = TOperadorLogico::olNenhum;
    QString FieldFilter;

    // --- events ---
    std::function<void(QToolButton *)> OnSearchClick;
    std::function<void(TSmartEdit *)> OnSetKeyValue;
    std::function<void(const QVariant &Value)> OnAfterSetKeyValue;
    std::function<void(QLineEdit *)> OnEnter;
    std::function<void(TSmartEdit *)> OnChange;
    std::function<void(TSmartEdit *)> OnExit;
    std::function<void(QLineEdit *, QKeyEvent *)> OnKeyUp;
    std::function<void(QLineEdit *, QKeyEvent *)> OnKeyDown;

    // --- operations ---
    QString AsString() const;
    int AsInteger() const;
    double AsDouble() const;
    QDate AsDate() const; // null date for an empty field
    QString OperadorString() const;
    void SetFocus();
    void Clear();
    void SelectAll();
    void showPopup();
    void hidePopup();
    void enableButton2();

    // The parts, for forms that need them.
    QLineEdit *edit() const { return FEdit; }
    QLabel *watermark() const { return FLabelMarcaDagua; }
    QToolButton *clearButton() const { return FButtonClear; }
    QToolButton *actionButton() const { return FButton2; }
    TfPopup *popup() const { return FPopup; }

    // The statements the search field sends, as sent.
    QString sqlBusca(const QString &typed) const;
    QString sqlChave(const QVariant &value) const;

    // The typing masks, on a text.
    QString maskDate(const QString &t);
    QString maskDecimal(const QString &t) const;
    // A number as DisplayFormat shows it ("#,##0.00" style; empty: the shortest form).
    QString formatDecimal(double value) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyLayout();
    void setupText();
    void setupInteger();
    void setupPassword();
    void setupDate();
    void setupDouble();
    void setupSearch();
    void searchButtonClick();
    void calendarButtonClick();
    void clearButtonClick();
    void peekMouseDown();
    void peekMouseUp();
    void editChange();
    void editKeyDown(QKeyEvent *event);
    void editKeyUp(QKeyEvent *event);
    void editEnter();
    void editExit();
    void searchKeyDown(QKeyEvent *event);
    void watermarkClick();
    QString incrementalSearch(const QString &t);
    void flushKeyboard();
    void showWatermark(bool show);
    void writeText(const QString &text); // without a change notification of its own
    void setEditColour(const QColor &colour);
    void setButtonPicture(QToolButton *button, const QString &picture);
    void releasePopup();

    bool FLigaDesligaTrataText = false;
    QLineEdit *FEdit;
    QLabel *FLabelMarcaDagua;
    TLayoutEdit FLayoutEdit = TLayoutEdit::leText;
    QPointer<TfPopup> FPopup;
    QToolButton *FButtonClear;
    QToolButton *FButton2;
    QPointer<TBuscaRapida> FBuscaRapida;
    QVariant FKeyValue = -1;
    ds::Columns FColumns;
    QPointer<TBuscaRapida> m_columnsFrom; // the quick search whose columns are shared
    bool m_digitsOnly = false;
    bool m_writing = false;
};
