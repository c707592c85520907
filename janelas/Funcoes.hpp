#pragma once
// Edit-box helpers for number fields typed without separators: an edit that takes only digits,
// and one that shows a number with 2 or 3 decimals ("1.234,56") and, while it has the focus,
// holds it as the plain number of its smallest units ("123456"), so the digits typed fill it from
// the right. The handlers live in an event filter owned by the edit (one per edit, set again by
// a second call).
class QKeyEvent;
class QLineEdit;

namespace vorzo::janelas {

class TFuncoes {
 public:
  // Key presses that carry any character but 0-9 and backspace are dropped. Keys without a
  // character (arrows, Delete) and the dialog's keys (Enter, Esc, Tab) are no key presses of the
  // edit and pass.
  static void Edit_ApenasNumeros(QLineEdit* edit);
  // Entering and leaving the edit adjust its text to 2 or 3 decimals; any other count sets
  // nothing.
  static void Edit_SetaFormatacao(QLineEdit* edit, int casas);

  // True when the key press must be dropped.
  static bool EventoOnKeyPress(const QKeyEvent& tecla);
  static void EventoOnEnter2Casas(QLineEdit* edit);
  static void EventoOnExit2Casas(QLineEdit* edit);
  static void EventoOnEnter3Casas(QLineEdit* edit);
  static void EventoOnExit3Casas(QLineEdit* edit);

  // Entering: the "." separators removed, the number times 100 (2 decimals) or 1000 (3) as plain
  // number text. Leaving: the number divided back and written ",0.00" or ",0.000". A text that is
  // no number counts as 0.
  static void AjustaCasasDecimais(QLineEdit* edit, int casas, bool entrando);
};

}  // namespace vorzo::janelas
