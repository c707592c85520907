#include "forecourt/drivers/Fusion.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/Concentrador.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Processos.hpp"
#include "support/FusionFalso.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {
namespace {

// Records what would have been ended instead of ending it.
struct EncerradorGravado : plataforma::IEncerradorProcessos {
  bool Encerrar(int pid) override {
    encerrados.push_back(pid);
    return true;
  }
  void EncerrarProprio(int codigo) override { proprio.push_back(codigo); }
  std::vector<int> encerrados, proprio;
};

// A sale of pump 1, nozzle 2: 20.123 L at 6.25, 125.77, totalizer 12345.67, 15/12/2026 09:45:30.
SaidasVendaFusion Venda() {
  SaidasVendaFusion v;
  v.bomba = 1;
  v.bico = 2;
  v.terceiro = 7;
  v.volume = "20.123";
  v.valor = "125.77";
  v.preco = "6.250";
  v.data = "20261215";
  v.hora = "094530";
  v.tipoVenda = "POSTPAY";
  v.texto16 = "T16";
  v.totalizador = "12345.67";
  return v;
}

class FusionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RedefinirEstadoLog();
    teste::ServirFusion(*ambiente_->servidoresCom, fusion_);
    DefinirEncerradorProcessos(encerrador_);
    ambiente_->sortear = [] { return 417; };
  }
  void TearDown() override {
    EXPECT_TRUE(encerrador_->encerrados.empty()) << "no process is ended";
    EXPECT_TRUE(encerrador_->proprio.empty()) << "the service is not ended";
    DefinirEncerradorProcessos({});
    RedefinirEstadoLog();
  }

  static TBico Bico(const std::string& codigo, std::int32_t bomba, std::int32_t bico, std::int32_t produto) {
    TBico b;
    b.bic_ds_concentrador = codigo;
    b.bic_cd_fusion_bomba = bomba;
    b.bic_cd_fusion_bico = bico;
    b.bic_cd_fusion_produto = produto;
    return b;
  }
  // Nozzles 01 and 02 on pump 1 (products 10 and 20), 03 on pump 2.
  static std::vector<TBico> Bicos() { return {Bico("01", 1, 1, 10), Bico("02", 1, 2, 20), Bico("03", 2, 1, 10)}; }
  PEquipamento Driver(std::vector<TBico> bicos = Bicos(), AvisoPerdaConexao aviso = {}) {
    const std::optional<LinhaDriver> linha = ambiente_->LinhaDoProtocolo("FUSION");
    EXPECT_TRUE(linha && linha->fabrica);
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.bicos->Substituir(std::move(bicos));
    criacao.avisoPerda = std::move(aviso);
    criacao.ambiente = ambiente_;
    return linha->fabrica(criacao);
  }
  static bool NoLog(const std::string& trecho) {
    return teste::LerLog().find(RemoverAcentos(trecho)) != std::string::npos;
  }

  teste::RaizTemporaria raiz_;
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  std::shared_ptr<teste::FusionFalso> fusion_ = std::make_shared<teste::FusionFalso>();
  std::shared_ptr<EncerradorGravado> encerrador_ = std::make_shared<EncerradorGravado>();
};

TEST_F(FusionTest, LetraDeCadaEstadoDaBomba) {
  struct Caso {
    const char* estado;
    const char* letra;
  };
  const Caso casos[] = {{"CLOSED", "B"},     {"CALLING", "B"},  {"PAUSED", "B"},   {"ERROR", "F"},
                        {"IDLE", "L"},       {"AUTHORIZED", "L"}, {"STARTING", "A"}, {"FUELLING", "A"},
                        {"OFFLINE", "F"},    {"", "F"},         {"idle", "F"}};
  std::vector<TBico> bicos;
  std::string esperado;
  std::int32_t bomba = 0;
  for (const Caso& c : casos) {
    ++bomba;
    fusion_->bombas[bomba] = {c.estado, 1};
    bicos.push_back(Bico(ZerosEsquerda(std::to_string(bomba), 2), bomba, 1, 10));
    esperado += c.letra;
  }
  // A pump whose state cannot be read: that nozzle has no communication, and the others are read.
  fusion_->bombas[++bomba] = {"IDLE", 12};
  bicos.push_back(Bico("99", bomba, 1, 10));
  esperado += "F";
  bicos.push_back(Bico("98", 1, 2, 10));
  esperado += casos[0].letra;

  PEquipamento d = Driver(bicos);
  EXPECT_EQ(d->LerStatus(), esperado);
  for (std::size_t i = 0; i < d->GetBicos().size(); ++i)
    EXPECT_EQ(d->GetBicos()[i].bic_fl_status, esperado.substr(i, 1)) << d->GetBicos()[i].bic_ds_concentrador;
  EXPECT_TRUE(NoLog("*** Error: (12) PUMP_NOT_RESPONDING_RESULT: A bomba não está respondendo."));
}

TEST_F(FusionTest, VerificaRetorno) {
  struct Caso {
    std::int32_t codigo;
    bool logarSucesso;
    bool resultado;
    const char* linha;  // null: none
  };
  const Caso casos[] = {
      {1, true, true, "GoodResult"},
      {1, false, true, nullptr},
      {0, false, false, "*** Error: (0) "},
      {39, false, false,
       "*** Error: (39) DELIVERY_CANNOT_BE_CLEARED_AS_THIS_TYP: E_RESULT O tipo original da entrega não permite que "
       "seja apagado como este tipo."},
      {6, false, false, "*** Error: (6) INVALID_OBJECT_LINK_RESULT: Um dos IDs passados ??representando um objeto"},
      {-23, false, false, "*** Error: (-23) INTERNAL_SERVER_ERROR: Ocorreu um erro interno não especificado"},
      {48, false, false, "*** Error: (48) "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    teste::ApagarLog();
    EXPECT_EQ(VerificaRetornoFusion(c.codigo, c.logarSucesso), c.resultado);
    if (c.linha) {
      const std::vector<std::string> linhas = teste::LinhasDoLogDesde(RemoverAcentos(c.linha));
      ASSERT_EQ(linhas.size(), 1u);
      if (c.codigo == 0 || c.codigo == 48) {
        EXPECT_EQ(linhas[0], c.linha) << "no message";
      }
    } else {
      EXPECT_EQ(teste::LerLog(), "");
    }
  }
}

TEST_F(FusionTest, NumerosDoInterop) {
  EXPECT_DOUBLE_EQ(LerNumeroFusion("1234.567"), 1234.567);
  EXPECT_DOUBLE_EQ(LerNumeroFusion("12"), 12);
  EXPECT_DOUBLE_EQ(LerNumeroFusion("0,5"), 0.5) << "a comma is read as it is";
  EXPECT_THROW(LerNumeroFusion("1.234.5"), ErroConversao) << "only the first point becomes the comma";
  EXPECT_THROW(LerNumeroFusion(""), ErroConversao);
  EXPECT_EQ(TextoNumeroFusion(5.899), "5.899");
  EXPECT_EQ(TextoNumeroFusion(20), "20");
}

TEST_F(FusionTest, TagDoPrePago) {
  struct Caso {
    const char* tipo;
    const char* tag;
  };
  const Caso casos[] = {
      {"PREPAY~TAG=1234567890123456", "1234567890123456"},
      {"PREPAY_X~TAG=1234567890123456~FIM", "1234567890123456"},
      {"PREPAY~TAG=12345", "12345"},
      {"PREPAY", ""},
      {"PREPAYMENT ABC", ""},
      {"POSTPAY~TAG=1234567890123456", ""},
      {"prepay~TAG=1234567890123456", ""},
      {"", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(TagPrepagoFusion(c.tipo), c.tag) << c.tipo;

  fusion_->vendas[8] = Venda();
  fusion_->vendas[8].tipoVenda = "PREPAY~TAG=0000111122223333";
  const std::unique_ptr<TAbastecimento> a = Driver()->LerAbastecimento(7);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_cartao_1, "0000111122223333");
  EXPECT_EQ(a->abt_ds_cartao_2, "");
}

TEST_F(FusionTest, LeituraDaVendaSeguinte) {
  fusion_->vendas[42] = Venda();
  PEquipamento d = Driver();
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(41);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_string_full, "42;1;2;7;125,77;20,123;6,25;T16;12345,67;094530;20261215;POSTPAY;");
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_cd_reg_automacao, 42);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 6.25);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 125.77);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 12345.67);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "02");
  EXPECT_EQ(a->abt_ds_cartao_1, "");
  EXPECT_EQ(a->abt_tm_duracao, "00:00:00");
  EXPECT_EQ(FormatarHora(a->abt_tm_abastecimento.dias), "09:45:30");
  EXPECT_EQ(FormatarDataHoraBr(a->abt_dt_abastecimento.dias), "15/12/2026 00:00:00");
  EXPECT_EQ(a->abt_ds_erro, "");

  fusion_->chamadas.clear();
  EXPECT_EQ(d->LerAbastecimento(42), nullptr) << "no sale 43 yet";
  EXPECT_EQ(fusion_->Comandos(), std::vector<std::string>{"LerVenda(43)"});
  EXPECT_TRUE(d->IncrementarPonteiroAbastecimento(*a));
  EXPECT_EQ(fusion_->Comandos(), std::vector<std::string>{"LerVenda(43)"}) << "nothing to advance";

  fusion_->vendas[43] = Venda();
  fusion_->vendas[43].volume = "20,1.2";
  EXPECT_THROW(d->LerAbastecimento(42), ErroConversao) << "an amount that cannot be read";
}

// The largest sale id is read; past it there is no id to name, so nothing is read, and the line
// saying so is written once.
TEST_F(FusionTest, UltimoRegistroNoMaiorId) {
  constexpr std::int32_t kMaior = std::numeric_limits<std::int32_t>::max();
  fusion_->vendas[kMaior] = Venda();
  fusion_->vendas[std::numeric_limits<std::int32_t>::min()] = Venda();
  fusion_->vendas[1] = Venda();
  PEquipamento d = Driver();
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(kMaior - 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_cd_reg_automacao, kMaior);

  fusion_->chamadas.clear();
  EXPECT_EQ(d->LerAbastecimento(kMaior), nullptr);
  EXPECT_EQ(d->LerAbastecimento(kMaior), nullptr);
  EXPECT_TRUE(fusion_->Comandos().empty()) << "no sale read";
  EXPECT_EQ(teste::LinhasDoLog("Fusion: ultimo registro lido 2147483647 e o maior que uma venda pode ter").size(),
            1u);
}

TEST_F(FusionTest, VendaDeBicoDesconhecidoOuDataInvalida) {
  teste::RelogioParado relogio(2026, 12, 16, 10, 30);
  struct Caso {
    const char* nome;
    std::function<void(SaidasVendaFusion&)> mudar;
    const char* codigo;
    const char* erro;
  };
  const std::vector<Caso> casos = {
      {"par desconhecido", [](SaidasVendaFusion& v) { v.bomba = 9; }, "", ""},
      {"mes 13", [](SaidasVendaFusion& v) { v.data = "20261315"; }, "02", "[Data Hora Tempo inválidos]"},
      {"hora 25", [](SaidasVendaFusion& v) { v.hora = "250000"; }, "02", "[Data Hora Tempo inválidos]"},
      {"hora curta", [](SaidasVendaFusion& v) { v.hora = "0945"; }, "02", "[Data Hora Tempo inválidos]"},
      {"data vazia", [](SaidasVendaFusion& v) { v.data = ""; }, "02", "[Data Hora Tempo inválidos]"},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fusion_->vendas[1] = Venda();
    c.mudar(fusion_->vendas[1]);
    const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->abt_ds_codigo_cbc, c.codigo);
    EXPECT_EQ(a->abt_ds_erro, c.erro);
    if (*c.erro) {
      EXPECT_EQ(FormatarDataHoraBr(a->abt_dt_abastecimento.dias + a->abt_tm_abastecimento.dias),
                "16/12/2026 10:30:00");
    }
  }
  EXPECT_TRUE(NoLog("Bico não encontrado.  IdBomba:9 IdBico:2"));
}

// The controller dropped: it reads as not connected, so the reading cycle connects it again.
TEST_F(FusionTest, ConexaoPeloConcentrador) {
  TConcentrador con;
  con.Ambiente(ambiente_);
  con.con_ds_protocolo = "FUSION";
  con.con_fl_usa_rede = "S";
  con.con_ds_ip = "10.0.0.7";
  con.con_cd_porta_tcp = 3000;
  con.Bicos()->Substituir(Bicos());
  EXPECT_TRUE(con.Conectar(false));
  EXPECT_EQ(fusion_->chamadas, (std::vector<std::string>{"Conectar(10.0.0.7)", "EstadoConexao"}));
  EXPECT_TRUE(NoLog("Conectado"));
  con.SetConectado(true);

  PEquipamento d = con.Equipamento();
  fusion_->bombas[1] = {"FUELLING", 1};
  fusion_->bombas[2] = {"IDLE", 1};
  EXPECT_EQ(d->LerStatus(), "AAL");
  EXPECT_TRUE(con.Conectado());

  fusion_->estadoConexao = 0;
  fusion_->vendas[1] = Venda();
  fusion_->chamadas.clear();
  EXPECT_EQ(d->LerStatus(), "");
  EXPECT_FALSE(con.Conectado());
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, "A") << "no state read";
  con.SetConectado(true);
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  EXPECT_FALSE(con.Conectado());
  EXPECT_TRUE(fusion_->Comandos().empty()) << "nothing read while the link is down";
  EXPECT_FALSE(con.Conectar(false));

  // The process's own environment serves no COM server, as on any Linux station.
  TConcentrador semServidor;
  semServidor.Ambiente(std::make_shared<TAmbientePista>(AmbientePistaPadrao()));
  semServidor.con_ds_protocolo = "FUSION";
  semServidor.Bicos()->Substituir({});
  try {
    semServidor.Conectar(false);
    ADD_FAILURE() << "no failure";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Erro ao conectar no Equipamento: Servidor COM não disponível");
  }
}

// Every preset is a money preset of the amount, with the random reference; the identified one
// sends the same whatever it identifies.
TEST_F(FusionTest, PresetsEmDinheiro) {
  PEquipamento d = Driver();
  EXPECT_TRUE(d->Preset("02", 20.5));
  EXPECT_TRUE(d->PresetIdentificado("02", 20.5, "0000000000000042", TIdentificadorPreset::Cliente,
                                    TTipoPreset::Volume, false));
  EXPECT_TRUE(d->PresetIdentificado("03", 30, "TAGFRENTISTA0001", TIdentificadorPreset::Frentista,
                                    TTipoPreset::Volume, true));
  EXPECT_EQ(fusion_->Comandos(), (std::vector<std::string>{"Preset(1,MONEY,20.5,2,417,PRESET)",
                                                           "Preset(1,MONEY,20.5,2,417,PRESET)",
                                                           "Preset(2,MONEY,30,1,417,PRESET)"}));
  fusion_->resultadoComando = 13;
  EXPECT_FALSE(d->Preset("02", 20.5));
  EXPECT_TRUE(NoLog("*** Error: (13) PUMP_IN_USE_RESULT"));

  // The process's own random source draws the reference from 0 to 999.
  ambiente_->sortear = AmbientePistaPadrao().sortear;
  fusion_->chamadas.clear();
  for (int i = 0; i < 20; ++i) d->Preset("01", 1);
  for (const std::string& c : fusion_->Comandos()) {
    const std::string referencia = ExtrairCampo(SubstituirTexto(c, ",", ";"), 5);
    EXPECT_GE(std::stoi(referencia), 0) << c;
    EXPECT_LE(std::stoi(referencia), 999) << c;
  }
}

// What the amount or price field could not carry reaches no pump, whichever preset asks for it.
TEST_F(FusionTest, PresetEPrecoQueNaoCabemNaoSaem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    double valor;
    bool preset;  // four integer digits, two decimals
    bool preco;   // four integer digits, three decimals
  };
  const Caso casos[] = {{9999.99, true, true}, {0.004, false, true},  {0.0004, false, false},
                        {0, false, false},     {-5, false, false},    {10000, false, false},
                        {1e20, false, false},  {nan, false, false},
                        {std::numeric_limits<double>::infinity(), false, false}};
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor);
    fusion_->chamadas.clear();
    teste::ApagarLog();
    EXPECT_EQ(d->Preset("02", c.valor), c.preset);
    EXPECT_EQ(d->PresetIdentificado("02", c.valor, "0000000000000042", TIdentificadorPreset::Cliente,
                                    TTipoPreset::Volume, false),
              c.preset);
    EXPECT_EQ(d->AlteraPreco("02", c.valor, TNivelPreco::PRECO_A).sucesso, c.preco);
    std::size_t presets = 0, trocas = 0;
    for (const std::string& chamada : fusion_->Comandos()) {
      presets += chamada.starts_with("Preset(");
      trocas += chamada.starts_with("TrocarPreco(");
    }
    EXPECT_EQ(presets, c.preset ? 2u : 0u);
    EXPECT_EQ(trocas, c.preco ? 1u : 0u);
    EXPECT_EQ(teste::LinhasDoLog("Preset nao enviado ao bico 02: ").size(), c.preset ? 0u : 2u);
    EXPECT_EQ(teste::LinhasDoLog("Preco nao enviado ao bico 02: ").size(), c.preco ? 0u : 1u);
    EXPECT_EQ(NoLog("Envia Troca Preco Fusion"), c.preco);
  }
}

TEST_F(FusionTest, ModosPorBomba) {
  struct Caso {
    TEquipamentoModoBomba modo;
    const char* chamada;  // null: nothing sent, false
  };
  const Caso casos[] = {
      {TEquipamentoModoBomba::Libera, "LiberarBomba(1)"},
      {TEquipamentoModoBomba::Bloqueia, "BloquearBomba(1)"},
      {TEquipamentoModoBomba::ParaAbastecimento, "PararBomba(1)"},
      {TEquipamentoModoBomba::AutorizaUnicoAbastecimento, "AutorizarUmAbastecimento(1)"},
      {TEquipamentoModoBomba::DesabilitarSensor, nullptr},
      {TEquipamentoModoBomba::HabilitarSensor, nullptr},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.modo));
    fusion_->chamadas.clear();
    EXPECT_EQ(d->AlteraEstadoBico("02", c.modo), c.chamada != nullptr);
    EXPECT_EQ(fusion_->Comandos(), c.chamada ? std::vector<std::string>{c.chamada} : std::vector<std::string>{});
  }
  fusion_->resultadoComando = 12;
  EXPECT_FALSE(d->AlteraEstadoBico("02", TEquipamentoModoBomba::Bloqueia));
}

TEST_F(FusionTest, TotaisDoBico) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    double encerrante;
    double preco;
    const char* linha;  // null: no price failure
  };
  const std::vector<Caso> casos = {
      {"leitura boa", [] {}, 12345.67, 5.899, nullptr},
      {"totalizador recusado", [this] { fusion_->totalizadores[{1, 2}].resultado = 2; }, 0, 5.899, nullptr},
      {"preco com erro COM", [this] { fusion_->erroComPreco = "Falha no servidor"; }, 12345.67, 0,
       "Erro no getPrice(1,2)Falha no servidor"},
      {"preco recusado", [this] { fusion_->precos[{1, 2}].resultado = 12; }, 12345.67, 0,
       "Erro no getPrice(1,2)(12) PUMP_NOT_RESPONDING_RESULT: A bomba não está respondendo."},
      {"preco ilegivel", [this] { fusion_->precos[{1, 2}].texto = "x"; }, 12345.67, 0, "Erro no getPrice(1,2)"},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fusion_->totalizadores[{1, 2}] = {"12345.670", 1};
    fusion_->precos[{1, 2}] = {"5.899", 1};
    fusion_->erroComPreco.reset();
    c.preparar();
    teste::ApagarLog();
    const retornoTotaisBico r = d->LeituraTotaisBico("02");
    EXPECT_EQ(r.BicDsCodigoConcentrador, "02");
    EXPECT_DOUBLE_EQ(r.Encerrante, c.encerrante);
    EXPECT_DOUBLE_EQ(r.Preco, c.preco);
    if (c.linha) {
      EXPECT_TRUE(NoLog(c.linha)) << teste::LerLog();
    } else {
      EXPECT_FALSE(NoLog("Erro no getPrice"));
    }
  }
  fusion_->totalizadores[{1, 2}] = {"1.2.3", 1};
  EXPECT_THROW(d->LeituraTotaisBico("02"), ErroConversao) << "the totalizer is not in the price step";
}

TEST_F(FusionTest, TrocaDePreco) {
  struct Caso {
    TNivelPreco nivel;
    const char* chamada;
  };
  const Caso casos[] = {
      {TNivelPreco::PRECO_A, "TrocarPreco(20,1,5.899,1)"},
      {TNivelPreco::PRECO_B, "TrocarPreco(20,1,5.899,2)"},
      {TNivelPreco::PRECO_C, "TrocarPreco(20,1,5.899,3)"},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.chamada);
    fusion_->chamadas.clear();
    teste::ApagarLog();
    const retornoTrocaPreco r = d->AlteraPreco("02", 5.899, c.nivel);
    EXPECT_TRUE(r.sucesso);
    EXPECT_DOUBLE_EQ(r.precoFormatado, 5.899);
    EXPECT_EQ(fusion_->Comandos(), std::vector<std::string>{c.chamada});
    EXPECT_TRUE(NoLog("Envia Troca Preco Fusion Produto:20 Preco:5.899"));
    EXPECT_TRUE(NoLog("GoodResult"));
  }
  fusion_->resultadoComando = 7;
  EXPECT_FALSE(d->AlteraPreco("02", 5.899, TNivelPreco::PRECO_A).sucesso);
}

TEST_F(FusionTest, OperacoesQueOControladorNaoTem) {
  PEquipamento d = Driver();
  EXPECT_TRUE(d->LerCartaoNaoCadastrado().empty());
  EXPECT_EQ(d->CadastrarCartaoIdentificacao({}), TRetornoCadastroCartao::NaoCadastrado);
  EXPECT_FALSE(d->CadastrarCartaoVeiculo({}));
  EXPECT_FALSE(d->ExcluirCartaoIdentificacao({}));
  EXPECT_TRUE(d->ConsultarListaCartoesIdentificacao().cartoes.empty());
  EXPECT_TRUE(fusion_->chamadas.empty());
  for (const char* linha : {"Funcionalidade não implementada", "CadastroCartaoVeiculo não implementado para Fusion",
                            "ExcluirCartaoIdentificacao não implementado para esse equipamento",
                            "ConsultarListaCartoesIdentificacao não implementado para esse equipamento"})
    EXPECT_TRUE(NoLog(linha)) << linha;
}

TEST(FusionIds, BuscaDeBicoPorIds) {
  TListaBicos bicos;
  TBico a, b;
  a.bic_ds_concentrador = "01";
  a.bic_cd_fusion_bomba = 1;
  a.bic_cd_fusion_bico = 1;
  a.bic_cd_fusion_produto = 10;
  b = a;
  b.bic_ds_concentrador = "02";
  b.bic_cd_fusion_produto = 20;
  bicos.Substituir({a, b});
  const IdsFusion ids = GetIdsFusionBico(bicos, "02");
  EXPECT_EQ(ids.bomba, 1);
  EXPECT_EQ(ids.bico, 1);
  EXPECT_EQ(ids.produto, 20);
  const IdsFusion nenhum = GetIdsFusionBico(bicos, "03");
  EXPECT_EQ(nenhum.bomba + nenhum.bico + nenhum.produto, 0);
  EXPECT_EQ(GetBicoPorIdsFusion(bicos, 1, 1), "01") << "the first with both ids";
  EXPECT_EQ(GetBicoPorIdsFusion(bicos, 1, 2), "");
}

}  // namespace
}  // namespace vorzo::equipamento
