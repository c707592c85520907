#pragma once
// Filling an entity from a form's controls. A property's control is found by object name (ASCII
// case ignored, at any depth of the form): "cmp_" + the property name in upper case, else "edt_",
// "fra_" and "edt" + that name; a property without one is skipped. The control kinds:
//   plain edit       QLineEdit without an input mask
//   masked edit      QLineEdit with an input mask
//   date edit        QDateTimeEdit (QDateEdit, QTimeEdit)
//   currency edit    QDoubleSpinBox (its decimals are the edit's decimal places)
//   spin edit        QSpinBox
//   radio group      QGroupBox of QRadioButtons; its value is the checked button's "valor"
//                    property, else that button's text (none checked: empty)
//   lookup combo     QComboBox; a chosen item's value is its data, else its text
// By the property's kind:
//   dates            a date edit's date and time (a TDate takes the date, a TTime the time of
//                    day); a plain edit's text read as a date and time, 0 when it is none
//   integers         a currency edit's value (truncated), a spin edit's, a radio group's and a
//                    plain edit's text as integers, 0 when they are none or do not fit
//   text             a plain or masked edit's text; a lookup combo's chosen value, else empty;
//                    a currency edit without decimal places: its value truncated, as text
//   floating         a currency edit's value; a plain edit's text in the station's form
//                    (decimal comma), 0 when it does not convert
//   Boolean, objects not read
// A control of another kind than those its property reads is not read. Any other property kind
// (enumerations, byte arrays) with a control raises vorzo::Erro "Tipo não suportado".
#include "framework/Entidade.hpp"

class QWidget;

namespace vorzo::janelas {

void CarregarConteudoDaTela(TGenericEntity& entidade, const QWidget& tela);
// The step of one property.
void getValueDaTela(TGenericEntity& entidade, const TPropriedade& propriedade, const QWidget& tela);

}  // namespace vorzo::janelas
