#pragma once

#include <QIcon>

// What every program of the product does right after it has created its application object.
namespace ui {

// The toolkit's own texts in Brazilian Portuguese, as the program's own texts are: the context
// menus of text fields ("Desfazer", "Copiar", "Selecionar tudo"), the standard buttons ("&Sim",
// "&Não", "Cancelar") and the standard dialogs, from the translations Qt ships; dates, numbers
// and month names of the toolkit's widgets in Brazilian Portuguese too. In a program with
// windows, also the product's icon on every window. When Qt's translations are not installed,
// the standard buttons still get their Portuguese texts, and the answer is false.
bool prepareApplication();

// The product's icon, in every size it was drawn in.
QIcon applicationIcon();

} // namespace ui
