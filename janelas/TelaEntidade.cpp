#include "janelas/TelaEntidade.hpp"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"

namespace vorzo::janelas {

namespace {

QWidget* Controle(const QWidget& tela, const std::string& nome) {
  const QString procurado = QString::fromStdString(nome);
  for (QWidget* w : tela.findChildren<QWidget*>()) {
    if (w->objectName().compare(procurado, Qt::CaseInsensitive) == 0) return w;
  }
  return nullptr;
}

QWidget* ControleDaPropriedade(const QWidget& tela, const std::string& propriedade) {
  const std::string nome = QString::fromStdString(propriedade).toUpper().toStdString();
  for (const char* prefixo : {"cmp_", "edt_", "fra_", "edt"}) {
    if (QWidget* w = Controle(tela, prefixo + nome)) return w;
  }
  return nullptr;
}

const QLineEdit* EditSimples(const QWidget* w) {
  const auto* e = qobject_cast<const QLineEdit*>(w);
  return e && e->inputMask().isEmpty() ? e : nullptr;
}

std::string Texto(const QString& s) { return s.toStdString(); }

// The value of the checked button of a radio group; empty when none is checked.
std::string ValorDoGrupo(const QGroupBox& grupo) {
  for (const QRadioButton* b : grupo.findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
    if (!b->isChecked()) continue;
    const QVariant v = b->property("valor");
    return Texto(v.isValid() ? v.toString() : b->text());
  }
  return {};
}

// A currency edit's value exactly as it shows it (its decimal places), never through a sum of
// binary fractions.
Currency ValorDoEditMonetario(const QDoubleSpinBox& e) {
  return Currency::DeTextoPonto(Texto(QString::number(e.value(), 'f', e.decimals())));
}

std::optional<Valor> LerData(const TPropriedade& p, const QWidget* w) {
  double dias = 0;
  if (const auto* d = qobject_cast<const QDateTimeEdit*>(w)) {
    const QDate data = d->date();
    const QTime hora = d->time();
    PartesDataHora partes;
    if (p.tipo != TipoDeclarado::TTime) {
      partes.ano = data.year();
      partes.mes = data.month();
      partes.dia = data.day();
    }
    if (p.tipo != TipoDeclarado::TDate) {
      partes.hora = hora.hour();
      partes.minuto = hora.minute();
      partes.segundo = hora.second();
      partes.milissegundo = hora.msec();
    }
    dias = CodificarDataHora(partes);
  } else if (const auto* e = EditSimples(w)) {
    dias = LerDataHora(Texto(e->text())).value_or(0);
  } else {
    return std::nullopt;
  }
  switch (p.tipo) {
    case TipoDeclarado::TDate: return detalhe::ParaValor(TDate{dias});
    case TipoDeclarado::TTime: return detalhe::ParaValor(TTime{dias});
    default: return detalhe::ParaValor(TDateTime{dias});
  }
}

std::optional<Valor> LerInteiroDaTela(const TPropriedade& p, const QWidget* w) {
  const bool de32 = p.tipo == TipoDeclarado::Integer;
  const int64_t minimo = de32 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min();
  const int64_t maximo = de32 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max();
  std::optional<int64_t> n;
  if (const auto* c = qobject_cast<const QDoubleSpinBox*>(w)) {
    const double v = std::trunc(c->value());
    if (v >= static_cast<double>(minimo) && v <= static_cast<double>(maximo)) n = static_cast<int64_t>(v);
  } else if (const auto* s = qobject_cast<const QSpinBox*>(w)) {
    n = s->value();
  } else if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
    n = LerInteiro(ValorDoGrupo(*g), minimo, maximo);
  } else if (const auto* e = EditSimples(w)) {
    n = LerInteiro(Texto(e->text()), minimo, maximo);
  } else {
    return std::nullopt;
  }
  const int64_t valor = n.value_or(0);
  if (de32) return Valor(static_cast<int32_t>(valor));
  return Valor(valor);
}

std::optional<Valor> LerTexto(const QWidget* w) {
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return Valor(Texto(e->text()));
  if (const auto* c = qobject_cast<const QComboBox*>(w)) {
    if (c->currentIndex() < 0) return Valor(std::string());
    const QVariant v = c->currentData();
    return Valor(Texto(v.isValid() ? v.toString() : c->currentText()));
  }
  if (const auto* m = qobject_cast<const QDoubleSpinBox*>(w)) {
    if (m->decimals() != 0) return std::nullopt;
    return Valor(std::to_string(static_cast<int64_t>(std::trunc(m->value()))));
  }
  return std::nullopt;
}

std::optional<Valor> LerFlutuante(const TPropriedade& p, const QWidget* w) {
  const bool moeda = p.tipo == TipoDeclarado::Currency;
  if (const auto* c = qobject_cast<const QDoubleSpinBox*>(w)) {
    if (moeda) return Valor(ValorDoEditMonetario(*c));
    return Valor(c->value());
  }
  const auto* e = EditSimples(w);
  if (!e) return std::nullopt;
  const std::string texto = Texto(e->text());
  if (moeda) {
    Currency v;
    try {
      v = Currency::DeTexto(texto);
    } catch (const ErroConversao&) {
      v = Currency();
    }
    return Valor(v);
  }
  double v = 0;
  try {
    v = TextoParaDouble(texto);
  } catch (const ErroConversao&) {
    v = 0;
  }
  return Valor(v);
}

}  // namespace

void getValueDaTela(TGenericEntity& entidade, const TPropriedade& propriedade, const QWidget& tela) {
  const QWidget* w = ControleDaPropriedade(tela, propriedade.nome);
  if (!w) return;
  std::optional<Valor> valor;
  switch (propriedade.tipo) {
    case TipoDeclarado::TDate:
    case TipoDeclarado::TTime:
    case TipoDeclarado::TDateTime:
      valor = LerData(propriedade, w);
      break;
    case TipoDeclarado::Boolean:
    case TipoDeclarado::Objeto:
    case TipoDeclarado::TBlobField:
      return;
    case TipoDeclarado::Integer:
    case TipoDeclarado::Int64:
      valor = LerInteiroDaTela(propriedade, w);
      break;
    case TipoDeclarado::String:
    case TipoDeclarado::Char:
      valor = LerTexto(w);
      break;
    case TipoDeclarado::Real:
    case TipoDeclarado::Double:
    case TipoDeclarado::Extended:
    case TipoDeclarado::Currency:
      valor = LerFlutuante(propriedade, w);
      break;
    case TipoDeclarado::Enumeracao:
    case TipoDeclarado::Bytes:
      throw Erro("Tipo não suportado");
  }
  if (valor) entidade.GravarValor(propriedade, *valor);
}

void CarregarConteudoDaTela(TGenericEntity& entidade, const QWidget& tela) {
  for (const TPropriedade& p : entidade.Descricao().propriedades) getValueDaTela(entidade, p, tela);
}

}  // namespace vorzo::janelas
