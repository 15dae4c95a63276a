#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The progress window of an update run: "Processando...", the label "Aguarde" and one bar. It has
// no behaviour of its own; the run drives the bar, shows it and frees it.
class TfrmAguarde : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAguarde(QWidget *parent = nullptr);

    QProgressBar *ProgressBar1() const { return m_bar; }
    // "Aguarde", or what the run waits for while it waits long.
    QLabel *Label1() const { return m_label; }

    // The run that made the window is the only one to take it away: Esc and close requests
    // from the window system are ignored.
    void reject() override {}

private:
    QLabel *m_label;
    QProgressBar *m_bar;
};

// The program-wide reference to the progress window of the run in progress, if any.
extern TfrmAguarde *frmAguarde;
