// What the controllers answer their drivers: the replies of the text-protocol ones (CBC-06,
// CBC-04, Horustech) on their port, and what the vendors' libraries (ControlTech, IONICS, VL-TECH,
// EZForecourt, through the stand-ins the tests load) and COM servers (Fusion, HIRO, through the
// tests' in-process fakes) hand back.
//
// The input's first byte picks the driver. Below 0x80 it is a text-protocol one with its settings,
// and the rest, cut at NUL bytes, is what the controller answers to each command in turn. From
// 0x80 on it is a library or COM driver; the rest, cut at NUL bytes, are fields: the first the last
// register read, then, for a library, each field a function's next answer (its first byte picks the
// function, and whether the remainder is the text it hands out or its result as a number), and
// for the EZ server and the COM fakes the values they hold, in the order that driver's setup
// below takes them.
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/DmDevice.hpp"
#include "forecourt/drivers/CBC04.hpp"
#include "forecourt/drivers/CBC06.hpp"
#include "forecourt/drivers/ControlTech.hpp"
#include "forecourt/drivers/EZClient.hpp"
#include "forecourt/drivers/Eztech.hpp"
#include "forecourt/drivers/Fusion.hpp"
#include "forecourt/drivers/Hiro.hpp"
#include "forecourt/drivers/Horustech.hpp"
#include "forecourt/drivers/IONICS.hpp"
#include "forecourt/drivers/VLTECH.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/BibliotecaDinamica.hpp"
#include "platform/Erro.hpp"
#include "platform/TransportesImpressora.hpp"
#include "tests/forecourt/substitutos/ez/ModeloEz.hpp"
#include "tests/support/FusionFalso.hpp"
#include "tests/support/HiroFalso.hpp"

namespace vorzo::fuzz {

namespace {

using namespace vorzo::equipamento;

// A controller that answers each command with the next reply of the input, and nothing once they
// ran out. The last reply it gave is kept where the harness can see it.
class ControladorNaMemoria : public plataforma::ITransporteImpressora {
 public:
  ControladorNaMemoria(std::shared_ptr<std::deque<std::string>> respostas, std::shared_ptr<std::string> ultima)
      : respostas_(std::move(respostas)), ultima_(std::move(ultima)) {}
  void Abrir() override { aberto_ = true; }
  void Fechar() override { aberto_ = false; }
  bool Aberto() const override { return aberto_; }
  void Escrever(std::string_view) override {
    ultima_->clear();
    if (respostas_->empty()) return;
    *ultima_ = respostas_->front();
    pendente_ += respostas_->front();
    respostas_->pop_front();
  }
  bool Bidirecional() const override { return true; }
  std::string Ler(std::size_t maximo, int) override {
    std::string r = pendente_.substr(0, maximo);
    pendente_.erase(0, r.size());
    return r;
  }
  std::string Descricao() const override { return "MEMORIA"; }

 private:
  std::shared_ptr<std::deque<std::string>> respostas_;
  std::shared_ptr<std::string> ultima_;
  std::string pendente_;
  bool aberto_ = false;
};

// The driver with its port reachable, to hand it the controller in memory.
template <class D>
class NaMemoria : public D {
 public:
  using D::D;
  void Ligar(std::shared_ptr<std::deque<std::string>> respostas, std::shared_ptr<std::string> ultima) {
    this->vDevice.DefinirFabricaTransporte([respostas, ultima](const std::string&) {
      return std::make_unique<ControladorNaMemoria>(respostas, ultima);
    });
  }
};

TBico Bico(const std::string& codigo, const std::string& virgula) {
  TBico b;
  b.bic_ds_referencia = codigo;
  b.bic_ds_concentrador = codigo;
  b.bic_ds_cod_virgula = virgula;
  b.bic_cd_casas_cbc = 2;
  b.bic_fl_ativo = "S";
  return b;
}

// Each step on its own: a step refusing what it read must not keep the next from being read.
template <class F>
void Passo(F&& f) {
  try {
    f();
  } catch (const vorzo::Erro&) {
  }
}

// A fueling a driver hands on is stored as it stands: its numbers must be numbers.
void Conferir(const TAbastecimento& a) {
  for (const double v : {a.abt_vl_quantidade_cbc, a.abt_vl_preco_unitario, a.abt_vl_abastecimento,
                         a.abt_vl_encerrante_automacao})
    Exigir(std::isfinite(v), "a fueling with a number that is none handed on");
}

void Ler(IEquipamento& driver, int32_t registro) {
  Passo([&] {
    if (std::unique_ptr<TAbastecimento> a = driver.LerAbastecimento(registro)) {
      Conferir(*a);
      driver.IncrementarPonteiroAbastecimento(*a);
    }
  });
}

// Every operation of the reading cycle and the commands, on nozzles `a` and `b`; `conferirTroca`
// and `conferirStatus`, when given, judge the price change's answer and the status read.
void Percorrer(IEquipamento& driver, const std::function<bool()>& conectar, int32_t registro, const std::string& a,
               const std::string& b, const std::function<void(const retornoTrocaPreco&)>& conferirTroca = {},
               const std::function<void()>& conferirStatus = {}) {
  bool conectado = false;
  Passo([&] { conectado = conectar(); });
  if (!conectado) return;
  Ler(driver, registro);
  Passo([&] {
    (void)driver.LerStatus();
    if (conferirStatus) conferirStatus();
  });
  Passo([&] { (void)driver.LeituraTotaisBico(a); });
  Passo([&] {
    const retornoTrocaPreco troca = driver.AlteraPreco(a, 5.999, TNivelPreco::PRECO_A);
    if (conferirTroca) conferirTroca(troca);
  });
  Passo([&] { (void)driver.Preset(b, 50.0); });
  Passo([&] { (void)driver.AlteraEstadoBico(a, TEquipamentoModoBomba::Bloqueia); });
  Passo([&] { (void)driver.LerCartaoNaoCadastrado(); });
  Passo([&] { (void)driver.ConsultarListaCartoesIdentificacao(); });
  Ler(driver, registro == std::numeric_limits<int32_t>::max() ? registro : registro + 1);
}

// `quadroHorustech`: the driver changes prices with the Horustech frame, whose reply is believed
// only whole, its checksum agreeing. The Horustech driver reads its status from such a frame too:
// from anything else (none included) no nozzle's status is known.
template <class D>
void Exercitar(TModeloEquipamento modelo, TTipoStringFull tipo, std::shared_ptr<std::deque<std::string>> respostas,
               bool quadroHorustech) {
  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  criacao.bicos->Substituir({Bico("01", "2"), Bico("0A", "3")});
  NaMemoria<D> driver(criacao);
  auto ultima = std::make_shared<std::string>();
  driver.Ligar(respostas, ultima);
  std::function<void()> conferirStatus;
  if constexpr (std::is_same_v<D, THORUSTECH>) {
    conferirStatus = [&] {
      const std::string r = Trim(*ultima);
      if (!FalhaDoQuadroHorustech(r, 0).empty()) {
        for (const TBico& b : driver.GetBicos())
          Exigir(b.bic_fl_status == " ", "a Horustech status taken from a reply that is no whole frame");
        return;
      }
      // Nozzle 01's status is the body's third character, or none past the body.
      const std::string_view corpo = CorpoDoQuadroHorustech(r);
      const std::string esperado = corpo.size() > 2 ? std::string(1, corpo[2]) : std::string(" ");
      Exigir(driver.GetBicos()[0].bic_fl_status == esperado, "a Horustech status taken from outside the frame's body");
    };
  }
  Percorrer(
      driver, [&] { return driver.Conectar(modelo, TEquipamentoProtocolo::TCP, tipo, "4000", "127.0.0.1"); }, 0, "01",
      "0A",
      [&](const retornoTrocaPreco& troca) {
        if (quadroHorustech)
          Exigir(!troca.sucesso || (FalhaDoQuadroHorustech(*ultima, 0).empty() &&
                                    CorpoDoQuadroHorustech(*ultima).size() >= 5),
                 "a Horustech price change taken from a reply that is no whole frame, or from outside its body");
      },
      conferirStatus);
}

// The fields of a library or COM driver's input, taken in turn; past the last, empty ones.
class Campos {
 public:
  explicit Campos(std::string_view resto) : campos_(PartesNul(resto)) {}
  bool Vazio() const { return proximo_ >= campos_.size(); }
  std::string Texto() { return Vazio() ? std::string() : campos_[proximo_++]; }
  int64_t Inteiro(int64_t menor, int64_t maior) {
    const std::string t = Texto();
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    return v < menor ? menor : v > maior ? maior : v;
  }
  int32_t Int32() { return static_cast<int32_t>(Inteiro(INT32_MIN, INT32_MAX)); }
  int16_t Int16() { return static_cast<int16_t>(Inteiro(INT16_MIN, INT16_MAX)); }
  // "nan", "inf" and "1e999" are numbers a library may hand back too.
  double Real() {
    const std::string t = Texto();
    return std::strtod(t.c_str(), nullptr);
  }
  char Letra() {
    const std::string t = Texto();
    return t.empty() ? '\0' : t[0];
  }

 private:
  std::vector<std::string> campos_;
  std::size_t proximo_ = 0;
};

TBico BicoNumerado(const std::string& codigo, int32_t bomba, int32_t bico, int32_t produto) {
  TBico b = Bico(codigo, "2");
  b.bic_cd_fusion_bomba = bomba;
  b.bic_cd_fusion_bico = bico;
  b.bic_cd_fusion_produto = produto;
  return b;
}

// The drivers' environment: no wait, no restart, a fixed preset number, the COM servers given.
std::shared_ptr<TAmbientePista> Ambiente() {
  auto ambiente = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  ambiente->esperar = [](std::chrono::milliseconds) {};
  ambiente->reiniciar = [] {};
  ambiente->sortear = [] { return 417; };
  ambiente->servidoresCom = std::make_shared<TServidoresCom>();
  return ambiente;
}

CriacaoDriver Criacao(const std::shared_ptr<TAmbientePista>& ambiente) {
  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  criacao.bicos->Substituir({BicoNumerado("01", 1, 1, 10), BicoNumerado("12", 1, 2, 20)});
  criacao.ambiente = ambiente;
  return criacao;
}

// A stand-in library, loaded once for the process (as the driver loads it) and reset per input.
class Substituto {
 public:
  explicit Substituto(const char* caminho) : biblioteca_(caminho) { biblioteca_.Abrir(); }
  template <class F>
  F* Controle(const char* nome) {
    void* s = biblioteca_.Simbolo(nome);
    Exigir(s != nullptr, "a stand-in library without its test controls");
    return reinterpret_cast<F*>(s);
  }
  void Reiniciar() { Controle<void()>("sub_reiniciar")(); }
  // Each field the answer of one of `funcoes`: its first byte picks the function and whether the
  // remainder is a text to hand out (even quotient) or a result (odd).
  void Responder(Campos& campos, const std::vector<const char*>& funcoes) {
    auto texto = Controle<void(const char*, const char*)>("sub_enfileirar_texto");
    auto resultado = Controle<void(const char*, int32_t)>("sub_enfileirar_resultado");
    while (!campos.Vazio()) {
      const std::string c = campos.Texto();
      if (c.empty()) continue;
      const unsigned char f = static_cast<unsigned char>(c[0]);
      const char* funcao = funcoes[f % funcoes.size()];
      const std::string resto = c.substr(1);
      if ((f / funcoes.size()) % 2 == 0) {
        texto(funcao, resto.c_str());
      } else {
        const long long v = std::strtoll(resto.c_str(), nullptr, 10);
        resultado(funcao, static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v));
      }
    }
  }

 private:
  plataforma::TBibliotecaDinamica biblioteca_;
};

Substituto& SubstitutoDe(const char* caminho) {
  // One per library, for the life of the process: the driver's own load of it shares the copy.
  static auto* abertos = new std::map<std::string, Substituto*>;
  Substituto*& s = (*abertos)[caminho];
  if (!s) s = new Substituto(caminho);
  return *s;
}

template <class D>
void Biblioteca(const char* caminho, const std::vector<const char*>& funcoes, Campos& campos, TTipoStringFull tipo) {
  Substituto& sub = SubstitutoDe(caminho);
  sub.Reiniciar();
  const int32_t registro = campos.Int32();
  sub.Responder(campos, funcoes);
  {
    auto ambiente = Ambiente();
    D driver(Criacao(ambiente), caminho);
    Percorrer(
        driver,
        [&] { return driver.Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, tipo, "3", ""); },
        registro, "01", "12");
  }
  // Left as it was found: an input that keeps nothing allocated spares libFuzzer its leak scan.
  sub.Reiniciar();
}

void Ez(Campos& campos, TTipoStringFull tipo) {
  Substituto& sub = SubstitutoDe(VORZO_SUBSTITUTO_EZ);
  sub.Controle<void()>("sub_ez_modelo_reiniciar")();
  const int32_t registro = campos.Int32();
  sub.Controle<void(const char*, const char*)>("sub_ez_definir_versoes")(nullptr, campos.Texto().c_str());
  for (int32_t id = 1; id <= 2; ++id) {
    const int16_t estado = campos.Int16();
    const double volume = campos.Real();
    sub.Controle<decltype(sub_ez_bomba)>("sub_ez_bomba")(id, estado, volume, campos.Real());
    SubEzMangueira m{};
    m.id = campos.Int32();
    m.numero = campos.Int32();
    m.bomba = id;
    m.tanque = campos.Int32();
    m.fisico = campos.Int32();
    m.preco1 = campos.Real();
    m.preco2 = campos.Real();
    m.preco3 = campos.Real();
    m.preco4 = campos.Real();
    m.volumeEletronico = campos.Real();
    m.habilitada = campos.Int16();
    sub.Controle<decltype(sub_ez_mangueira)>("sub_ez_mangueira")(&m);
    const std::string grade = campos.Texto();
    sub.Controle<decltype(sub_ez_grade)>("sub_ez_grade")(id, grade.c_str(), campos.Int32());
  }
  while (!campos.Vazio()) {
    SubEzEntrega e{};
    e.id = campos.Int32();
    e.mangueira = campos.Int32();
    e.estado = campos.Int16();
    e.tipo = campos.Int16();
    e.volume = campos.Real();
    e.nivelPreco = campos.Int16();
    e.preco = campos.Real();
    e.valor = campos.Real();
    e.volume2 = campos.Real();
    e.concluida = campos.Real();
    e.atendente = campos.Int32();
    e.volumeAntigo = campos.Real();
    e.volume2Antigo = campos.Real();
    e.valorAntigo = campos.Real();
    e.volumeNovo = campos.Real();
    e.volume2Novo = campos.Real();
    e.valorNovo = campos.Real();
    e.tag = campos.Inteiro(INT64_MIN, INT64_MAX);
    e.duracao = campos.Int32();
    e.clienteCartao = campos.Int32();
    sub.Controle<decltype(sub_ez_entrega)>("sub_ez_entrega")(&e);
    const std::string cartao = campos.Texto();
    if (!cartao.empty()) sub.Controle<decltype(sub_ez_cliente_cartao)>("sub_ez_cliente_cartao")(e.id, e.id, "CLI", cartao.c_str(), 1);
    const int32_t bomba = campos.Int32();
    const int64_t tag = campos.Inteiro(INT64_MIN, INT64_MAX);
    sub.Controle<decltype(sub_ez_leitura_cartao)>("sub_ez_leitura_cartao")(e.id, e.id, bomba, tag, campos.Real());
  }
  {
    auto ambiente = Ambiente();
    TEztech driver(Criacao(ambiente), std::make_unique<TEZClient>(VORZO_SUBSTITUTO_EZ, ""));
    Percorrer(
        driver, [&] { return driver.Conectar(TEquipamentoProtocolo::TCP, tipo, "7001", "10.0.0.5"); }, registro, "01",
        "12");
  }
  sub.Controle<void()>("sub_ez_modelo_reiniciar")();
  sub.Reiniciar();
}

void Fusion(Campos& campos, TTipoStringFull tipo) {
  auto fusion = std::make_shared<teste::FusionFalso>();
  const int32_t registro = campos.Int32();
  fusion->estadoConexao = campos.Int32();
  fusion->resultadoComando = campos.Int32();
  for (int32_t bomba = 1; bomba <= 2; ++bomba) {
    fusion->bombas[bomba].estado = campos.Texto();
    fusion->bombas[bomba].resultado = campos.Int32();
  }
  for (const auto& par : {std::pair{1, 1}, std::pair{1, 2}}) {
    fusion->totalizadores[par].texto = campos.Texto();
    fusion->totalizadores[par].resultado = campos.Int32();
    fusion->precos[par].texto = campos.Texto();
    fusion->precos[par].resultado = campos.Int32();
  }
  const std::string erroCom = campos.Texto();
  if (!erroCom.empty()) fusion->erroComPreco = erroCom;
  // The sales after the last register read, in order.
  int64_t venda = static_cast<int64_t>(registro) + 1;
  while (!campos.Vazio() && venda <= INT32_MAX) {
    SaidasVendaFusion& s = fusion->vendas[static_cast<int32_t>(venda++)];
    s.bomba = campos.Int32();
    s.bico = campos.Int32();
    s.terceiro = campos.Int32();
    for (std::string* t : {&s.volume, &s.valor, &s.preco, &s.data, &s.hora, &s.tipoVenda, &s.texto16, &s.totalizador})
      *t = campos.Texto();
  }
  auto ambiente = Ambiente();
  teste::ServirFusion(*ambiente->servidoresCom, fusion);
  TFusion driver(Criacao(ambiente));
  Percorrer(
      driver, [&] { return driver.Conectar(TEquipamentoProtocolo::TCP, tipo, "", "10.0.0.7"); }, registro, "01", "12");
}

std::shared_ptr<teste::HiroBicoFalso> BicoHiro(Campos& campos) {
  auto b = std::make_shared<teste::HiroBicoFalso>();
  b->numero = campos.Int32();
  b->encerrante = campos.Texto();
  b->valorPorLitro = campos.Real();
  b->status = campos.Letra();
  return b;
}

std::shared_ptr<teste::HiroCartaoFalso> CartaoHiro(Campos& campos) {
  std::string codigo = campos.Texto();
  if (codigo.empty()) return nullptr;
  return std::make_shared<teste::HiroCartaoFalso>(codigo, campos.Texto());
}

void Hiro(Campos& campos, TTipoStringFull tipo) {
  auto hiro = std::make_shared<teste::HiroFalso>();
  const int32_t registro = campos.Int32();
  hiro->codigoTeste = campos.Int32();
  hiro->codigoComando = campos.Int32();
  for (int32_t bico : {1, 12}) {
    hiro->status[bico] = BicoHiro(campos);
    hiro->encerrantes[bico] = BicoHiro(campos);
    hiro->precos[bico] = BicoHiro(campos);
  }
  while (!campos.Vazio()) {
    auto a = std::make_shared<teste::HiroAbastecimentoFalso>();
    a->endereco = campos.Texto();
    if (campos.Letra() != '0') a->bico = BicoHiro(campos);
    a->dataHora = campos.Real();
    a->valor = campos.Real();
    a->litros = campos.Real();
    a->preco = campos.Real();
    a->funcionario = CartaoHiro(campos);
    a->cliente = CartaoHiro(campos);
    a->veiculo = CartaoHiro(campos);
    a->motorista = CartaoHiro(campos);
    hiro->leituras.push_back(a);
    hiro->memoria[a->endereco] = a;
  }
  auto ambiente = Ambiente();
  teste::ServirHiro(*ambiente->servidoresCom, hiro);
  THIRO driver(Criacao(ambiente));
  Percorrer(
      driver, [&] { return driver.Conectar(TEquipamentoProtocolo::TCP, tipo, "", "10.0.0.8"); }, registro, "01", "12");
}

void Fornecedor(unsigned char seletor, std::string_view resto) {
  Campos campos(resto);
  const TTipoStringFull tipo = static_cast<TTipoStringFull>((seletor / 6) % 3);
  switch (seletor % 6) {
    case 0:
      Biblioteca<TControlTech>(VORZO_SUBSTITUTO_CTECH,
                               {"InicializaCom", "GetConfig", "GetAbastecimento", "ApagaAbastecimento", "GetStatusBico",
                                "GetEncerrantes", "AutorizaAbastecimento", "CancelaAutorizacao", "PresetValor",
                                "AlteraPreco"},
                               campos, tipo);
      break;
    case 1:
      Biblioteca<TIONICS>(VORZO_SUBSTITUTO_IONICS,
                          {"IniciaComunicacaoAPE3", "ObterAbastecimento2", "IncrementaPonteiro", "StatusBico",
                           "PresetBico", "TravaLiberaBico", "AlteraPPL", "ObterEncerrantePPLBico"},
                          campos, tipo);
      break;
    case 2:
      Biblioteca<TVLTECH>(VORZO_SUBSTITUTO_VLTECH,
                          {"VL_AbrePorta", "VL_LerDadosAbast", "VL_ApagaAbastMem", "VL_AllStatus", "VL_LerDadosAtuais",
                           "VL_BicoModoBloqueio", "VL_MudarPrecoBomba"},
                          campos, tipo);
      break;
    case 3: Ez(campos, tipo); break;
    case 4: Fusion(campos, tipo); break;
    default: Hiro(campos, tipo); break;
  }
}

}  // namespace

void Controlador(std::string_view entrada) {
  if (entrada.empty()) return;
  const unsigned char seletor = static_cast<unsigned char>(entrada[0]);
  if (seletor >= 0x80) {
    Fornecedor(seletor - 0x80, entrada.substr(1));
    return;
  }
  // The protocol's waits are the controller's pace.
  const SemEspera semEspera;
  std::vector<std::string> partes = PartesNul(entrada.substr(1));
  auto respostas = std::make_shared<std::deque<std::string>>(std::make_move_iterator(partes.begin()),
                                                             std::make_move_iterator(partes.end()));
  const TTipoStringFull tipo = static_cast<TTipoStringFull>((seletor / 3) % 3);
  const TModeloEquipamento modelo = (seletor / 9) % 2 ? TModeloEquipamento::HORUSTECH : TModeloEquipamento::CBC;
  switch (seletor % 3) {
    case 0: Exercitar<TCBC06>(modelo, tipo, respostas, modelo == TModeloEquipamento::HORUSTECH); break;
    case 1: Exercitar<TCBC04>(modelo, tipo, respostas, false); break;
    default: Exercitar<THORUSTECH>(TModeloEquipamento::HORUSTECH, tipo, respostas, true); break;
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Controlador)
