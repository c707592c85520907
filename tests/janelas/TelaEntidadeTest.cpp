#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/Numeros.hpp"
#include "janelas/TelaEntidade.hpp"

namespace vorzo::teste {
namespace {

enum class Cor { Vermelho, Azul };

// One property of each kind the form binding tells apart, each starting at a value no control
// of the cases gives, so a property that was not read shows.
class TEntidadeTela : public TEntidade<TEntidadeTela> {
 public:
  int32_t inteiro = -1;
  int64_t grande = -1;
  std::string texto = "inicial";
  std::string letra = "z";
  Currency valor = Currency::DeDezMilesimos(99900);
  double fator = -1;
  double real = -1;
  TDateTime momento{1.5};
  TDate dia{1};
  TTime hora{0.25};
  bool ativo = true;
  Cor cor = Cor::Azul;
  std::vector<unsigned char> bytes;
  static TDescricaoEntidade Descrever() {
    return Descricao<TEntidadeTela>("TEntidadeTela")
        .Prop("inteiro", &TEntidadeTela::inteiro)
        .Prop("grande", &TEntidadeTela::grande)
        .Prop("texto", &TEntidadeTela::texto)
        .Prop("letra", &TEntidadeTela::letra, TipoDeclarado::Char)
        .Prop("valor", &TEntidadeTela::valor)
        .Prop("fator", &TEntidadeTela::fator)
        .Prop("real", &TEntidadeTela::real, TipoDeclarado::Real)
        .Prop("momento", &TEntidadeTela::momento)
        .Prop("dia", &TEntidadeTela::dia)
        .Prop("hora", &TEntidadeTela::hora)
        .Prop("ativo", &TEntidadeTela::ativo)
        .Prop("cor", &TEntidadeTela::cor)
        .Prop("bytes", &TEntidadeTela::bytes);
  }
};

std::string TextoDoValor(const Valor& v) {
  struct Visitante {
    std::string operator()(std::monostate) const { return "(nada)"; }
    std::string operator()(int32_t x) const { return "int32 " + std::to_string(x); }
    std::string operator()(int64_t x) const { return "int64 " + std::to_string(x); }
    std::string operator()(double x) const { return "double " + TextoDecimal(x); }
    std::string operator()(const Currency& x) const { return "Currency " + x.Texto(); }
    std::string operator()(const std::string& x) const { return "texto \"" + x + "\""; }
    std::string operator()(bool x) const { return x ? "true" : "false"; }
    std::string operator()(const std::vector<unsigned char>& x) const { return std::to_string(x.size()) + " bytes"; }
  };
  return std::visit(Visitante{}, v);
}

Valor LerPropriedade(const TEntidadeTela& e, const std::string& nome) {
  const TPropriedade* p = e.Descricao().PorNome(nome);
  return p ? e.LerValor(*p) : Valor();
}

using Montar = std::function<void(QWidget& tela)>;

Montar Edit(const char* nome, const char* texto, const char* mascara = "") {
  return [=](QWidget& tela) {
    auto* e = new QLineEdit(&tela);
    e->setObjectName(nome);
    e->setInputMask(mascara);
    e->setText(QString::fromUtf8(texto));
  };
}
Montar Spin(const char* nome, int valor) {
  return [=](QWidget& tela) {
    auto* s = new QSpinBox(&tela);
    s->setObjectName(nome);
    s->setRange(-1000, 1000);
    s->setValue(valor);
  };
}
Montar Moeda(const char* nome, double valor, int casas) {
  return [=](QWidget& tela) {
    auto* m = new QDoubleSpinBox(&tela);
    m->setObjectName(nome);
    m->setDecimals(casas);
    m->setRange(-1e9, 1e9);
    m->setValue(valor);
  };
}
Montar Grupo(const char* nome, const char* valorMarcado, const char* textoMarcado) {
  return [=](QWidget& tela) {
    auto* g = new QGroupBox(&tela);
    g->setObjectName(nome);
    auto* outro = new QRadioButton("outro", g);
    outro->setProperty("valor", "9");
    auto* marcado = new QRadioButton(textoMarcado, g);
    if (valorMarcado) marcado->setProperty("valor", valorMarcado);
    marcado->setChecked(true);
  };
}
Montar Combo(const char* nome, const char* texto, const char* dado, bool escolhido = true) {
  return [=](QWidget& tela) {
    auto* c = new QComboBox(&tela);
    c->setObjectName(nome);
    c->addItem("primeiro", dado ? QVariant("primeiro-dado") : QVariant());
    c->addItem(texto, dado ? QVariant(dado) : QVariant());
    c->setCurrentIndex(escolhido ? 1 : -1);
  };
}
Montar Data(const char* nome, QDateTime quando) {
  return [=](QWidget& tela) {
    auto* d = new QDateTimeEdit(quando, &tela);
    d->setObjectName(nome);
  };
}

const QDateTime kQuando(QDate(2026, 3, 5), QTime(14, 7, 9));
double Dias(int a, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return CodificarDataHora(PartesDataHora{a, m, d, h, mi, s, 0});
}

TEST(TelaEntidade, CadaTipoDePropriedadeDeCadaTipoDeControle) {
  struct Caso {
    const char* nome;
    const char* propriedade;
    Montar montar;
    Valor esperado;
  };
  const std::vector<Caso> casos = {
      {"inteiro de spin", "inteiro", Spin("cmp_INTEIRO", 42), int32_t{42}},
      {"inteiro de edit monetario, truncado", "inteiro", Moeda("cmp_INTEIRO", 7.9, 2), int32_t{7}},
      {"inteiro de grupo pelo valor do marcado", "inteiro", Grupo("cmp_INTEIRO", "3", "tres"), int32_t{3}},
      {"inteiro de grupo pelo texto do marcado", "inteiro", Grupo("cmp_INTEIRO", nullptr, "12"), int32_t{12}},
      {"inteiro de grupo que nao converte", "inteiro", Grupo("cmp_INTEIRO", "x", "x"), int32_t{0}},
      {"inteiro de edit", "inteiro", Edit("cmp_INTEIRO", " -123 "), int32_t{-123}},
      {"inteiro de edit que nao converte", "inteiro", Edit("cmp_INTEIRO", "12a"), int32_t{0}},
      {"inteiro de edit alem de 32 bits", "inteiro", Edit("cmp_INTEIRO", "3000000000"), int32_t{0}},
      {"inteiro de edit vazio", "inteiro", Edit("cmp_INTEIRO", ""), int32_t{0}},
      {"inteiro de edit com mascara: nao lido", "inteiro", Edit("cmp_INTEIRO", "55", "99"), int32_t{-1}},
      {"inteiro de combo: nao lido", "inteiro", Combo("cmp_INTEIRO", "5", "5"), int32_t{-1}},
      {"64 bits de edit", "grande", Edit("cmp_GRANDE", "3000000000"), int64_t{3000000000}},
      {"64 bits de spin", "grande", Spin("cmp_GRANDE", -7), int64_t{-7}},
      {"64 bits de grupo", "grande", Grupo("cmp_GRANDE", "4000000000", "x"), int64_t{4000000000}},
      {"texto de edit", "texto", Edit("cmp_TEXTO", "Posto Central"), std::string("Posto Central")},
      {"texto de edit com mascara", "texto", Edit("cmp_TEXTO", "12345678", "99.999-999"), std::string("12.345-678")},
      {"texto de combo pelo valor escolhido", "texto", Combo("cmp_TEXTO", "Posto", "posto"), std::string("posto")},
      {"texto de combo sem valor: o texto", "texto", Combo("cmp_TEXTO", "Outro", nullptr), std::string("Outro")},
      {"texto de combo sem escolha", "texto", Combo("cmp_TEXTO", "Posto", "posto", false), std::string()},
      {"texto de edit monetario sem casas", "texto", Moeda("cmp_TEXTO", 15, 0), std::string("15")},
      {"texto de edit monetario com casas: nao lido", "texto", Moeda("cmp_TEXTO", 1.5, 2), std::string("inicial")},
      {"texto de spin: nao lido", "texto", Spin("cmp_TEXTO", 3), std::string("inicial")},
      {"caractere de edit", "letra", Edit("cmp_LETRA", "S"), std::string("S")},
      {"moeda de edit monetario, exata", "valor", Moeda("cmp_VALOR", 1234.56, 2),
       Currency::DeDezMilesimos(12345600)},
      {"moeda de edit", "valor", Edit("cmp_VALOR", "1234,56"), Currency::DeDezMilesimos(12345600)},
      {"moeda de edit com milhar: nao converte", "valor", Edit("cmp_VALOR", "1.234,56"), Currency()},
      {"moeda de spin: nao lida", "valor", Spin("cmp_VALOR", 3), Currency::DeDezMilesimos(99900)},
      {"double de edit", "fator", Edit("cmp_FATOR", "2,5"), 2.5},
      {"double de edit com ponto: nao converte", "fator", Edit("cmp_FATOR", "2.5"), 0.0},
      {"double de edit monetario", "fator", Moeda("cmp_FATOR", 0.125, 3), 0.125},
      {"real de edit", "real", Edit("cmp_REAL", "-0,75"), -0.75},
      {"data e hora de edit de data", "momento", Data("cmp_MOMENTO", kQuando), Dias(2026, 3, 5, 14, 7, 9)},
      {"data de edit de data, sem a hora", "dia", Data("cmp_DIA", kQuando), Dias(2026, 3, 5)},
      {"hora de edit de data, sem a data", "hora", Data("cmp_HORA", kQuando), Dias(1899, 12, 30, 14, 7, 9)},
      {"data e hora de edit", "momento", Edit("cmp_MOMENTO", "05/03/2026 14:07:09"), Dias(2026, 3, 5, 14, 7, 9)},
      {"data de edit", "dia", Edit("cmp_DIA", "05/03/2026"), Dias(2026, 3, 5)},
      {"data de edit que nao converte", "momento", Edit("cmp_MOMENTO", "amanha"), 0.0},
      {"data de spin: nao lida", "momento", Spin("cmp_MOMENTO", 3), 1.5},
      {"booleano: nao lido", "ativo", Edit("cmp_ATIVO", "False"), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    QWidget tela;
    c.montar(tela);
    TEntidadeTela e;
    janelas::CarregarConteudoDaTela(e, tela);
    const Valor lido = LerPropriedade(e, c.propriedade);
    EXPECT_TRUE(lido == c.esperado) << "lido " << TextoDoValor(lido) << ", esperado " << TextoDoValor(c.esperado);
  }
}

TEST(TelaEntidade, OrdemDosNomesDoControle) {
  struct Caso {
    const char* nome;
    std::vector<const char*> controles;  // each holds its own name as its text
    const char* esperado;
  };
  const Caso casos[] = {
      {"cmp_ antes de todos", {"edtTEXTO", "fra_TEXTO", "edt_TEXTO", "cmp_TEXTO"}, "cmp_TEXTO"},
      {"edt_ antes de fra_ e edt", {"edtTEXTO", "fra_TEXTO", "edt_TEXTO"}, "edt_TEXTO"},
      {"fra_ antes de edt", {"edtTEXTO", "fra_TEXTO"}, "fra_TEXTO"},
      {"edt sem sublinhado", {"edtTEXTO"}, "edtTEXTO"},
      {"o nome sem distinguir maiusculas", {"Cmp_Texto"}, "Cmp_Texto"},
      {"outro prefixo: ignorado", {"lbl_TEXTO", "TEXTO"}, "inicial"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    QWidget tela;
    // Controls inside a frame are found as well: the form's controls are looked up at any depth.
    auto* quadro = new QFrame(&tela);
    for (const char* n : c.controles) Edit(n, n)(*quadro);
    TEntidadeTela e;
    janelas::CarregarConteudoDaTela(e, tela);
    EXPECT_EQ(e.texto, c.esperado);
  }
}

TEST(TelaEntidade, PropriedadeSemControleFicaComoEstava) {
  QWidget tela;
  Edit("edt_INTEIRO", "8")(tela);
  TEntidadeTela e;
  // Neither the enumeration nor the byte array has a control: no error.
  janelas::CarregarConteudoDaTela(e, tela);
  EXPECT_EQ(e.inteiro, 8);
  EXPECT_EQ(e.texto, "inicial");
  EXPECT_EQ(e.valor, Currency::DeDezMilesimos(99900));
  EXPECT_EQ(e.momento.dias, 1.5);
  EXPECT_EQ(e.cor, Cor::Azul);
}

TEST(TelaEntidade, TipoNaoSuportadoComControleLevantaErro) {
  for (const char* controle : {"cmp_COR", "edt_BYTES"}) {
    SCOPED_TRACE(controle);
    QWidget tela;
    Edit(controle, "1")(tela);
    TEntidadeTela e;
    try {
      janelas::CarregarConteudoDaTela(e, tela);
      ADD_FAILURE() << "no error";
    } catch (const Erro& erro) {
      EXPECT_STREQ(erro.what(), "Tipo não suportado");
    }
  }
}

TEST(TelaEntidade, UmaPropriedadeSoPeloPassoDela) {
  QWidget tela;
  Edit("cmp_TEXTO", "lido")(tela);
  Edit("cmp_INTEIRO", "5")(tela);
  TEntidadeTela e;
  janelas::getValueDaTela(e, *e.Descricao().PorNome("texto"), tela);
  EXPECT_EQ(e.texto, "lido");
  EXPECT_EQ(e.inteiro, -1);
}

}  // namespace
}  // namespace vorzo::teste
