#include "forecourt/drivers/Hiro.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/Concentrador.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "support/HiroFalso.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {
namespace {

using teste::HiroAbastecimentoFalso;
using teste::HiroBicoFalso;
using teste::HiroCartaoFalso;

// 15/12/2026 09:45:00.
constexpr double kDataHora = 46371.40625;

class HiroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RedefinirEstadoLog();
    teste::ServirHiro(*ambiente_->servidoresCom, hiro_);
  }
  void TearDown() override { RedefinirEstadoLog(); }

  static TBico Bico(const std::string& codigo) {
    TBico b;
    b.bic_ds_concentrador = codigo;
    return b;
  }
  PEquipamento Driver(std::vector<TBico> bicos = {Bico("1")}) {
    const std::optional<LinhaDriver> linha = ambiente_->LinhaDoProtocolo("HIRO");
    EXPECT_TRUE(linha && linha->fabrica);
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.bicos->Substituir(std::move(bicos));
    criacao.ambiente = ambiente_;
    return linha->fabrica(criacao);
  }
  static std::shared_ptr<HiroBicoFalso> BicoServidor(std::int32_t numero, const std::string& encerrante, double preco,
                                                     char status = 'L') {
    auto b = std::make_shared<HiroBicoFalso>();
    b->numero = numero;
    b->encerrante = encerrante;
    b->valorPorLitro = preco;
    b->status = status;
    return b;
  }
  static std::shared_ptr<HiroAbastecimentoFalso> Abastecimento() {
    auto a = std::make_shared<HiroAbastecimentoFalso>();
    a->endereco = "123";
    a->bico = BicoServidor(3, "12345,67", 6.25);
    a->dataHora = kDataHora;
    a->valor = 125.8;
    a->litros = 20.123;
    a->preco = 6.25;
    a->funcionario = std::make_shared<HiroCartaoFalso>("FUNC000000000001", "F1");
    a->cliente = std::make_shared<HiroCartaoFalso>("CLI0000000000002", "C1");
    a->veiculo = std::make_shared<HiroCartaoFalso>("VEI", "V1");
    a->motorista = std::make_shared<HiroCartaoFalso>("MOT", "M1");
    return a;
  }
  static bool NoLog(const std::string& trecho) {
    return teste::LerLog().find(RemoverAcentos(trecho)) != std::string::npos;
  }

  teste::RaizTemporaria raiz_;
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  std::shared_ptr<teste::HiroFalso> hiro_ = std::make_shared<teste::HiroFalso>();
};

TEST_F(HiroTest, LetraDeCadaCaractereDeStatus) {
  struct Caso {
    char status;
    const char* letra;
  };
  const Caso casos[] = {{'C', "B"}, {'E', "B"}, {'P', "B"}, {'D', "F"}, {'f', "F"}, {'p', "F"},
                        {'L', "L"}, {'S', "L"}, {'O', "A"}, {'X', "F"}, {'l', "F"}};
  std::vector<TBico> bicos;
  std::string esperado;
  std::int32_t n = 0;
  for (const Caso& c : casos) {
    ++n;
    hiro_->status[n] = BicoServidor(n, "0", 0, c.status);
    bicos.push_back(Bico(std::to_string(n)));
    esperado += c.letra;
  }
  // A nozzle the server gives no object for has no communication.
  bicos.push_back(Bico(" 12 "));
  esperado += "F";
  PEquipamento d = Driver(bicos);
  d->GetBicos()[0].bic_fl_status = "A";
  EXPECT_EQ(d->LerStatus(), esperado);
  for (std::size_t i = 0; i < d->GetBicos().size(); ++i)
    EXPECT_EQ(d->GetBicos()[i].bic_fl_status, esperado.substr(i, 1)) << "nozzle " << i + 1;
  ASSERT_EQ(hiro_->chamadas.size(), bicos.size());
  EXPECT_EQ(hiro_->chamadas.front(), "GetStatusBico(1)");
  EXPECT_EQ(hiro_->chamadas.back(), "GetStatusBico(12)");
}

TEST_F(HiroTest, CodigosDeComando) {
  struct Caso {
    std::int32_t codigo;
    bool resultado;
    const char* linha;  // null: no line of the three
  };
  const Caso casos[] = {
      {115, true, nullptr},
      {112, false, "Erro de Paramentro"},
      {114, false, "Erro no Processamento"},
      {113, false, "ERRO GENERICO."},
      {0, false, "ERRO GENERICO."},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    teste::ApagarLog();
    hiro_->codigoComando = c.codigo;
    EXPECT_EQ(d->Preset("1", 10), c.resultado);
    EXPECT_EQ(d->AlteraEstadoBico("1", TEquipamentoModoBomba::Bloqueia), c.resultado);
    EXPECT_EQ(d->AlteraPreco("1", 5.899, TNivelPreco::PRECO_A).sucesso, c.resultado);
    for (const char* linha : {"Erro de Paramentro", "Erro no Processamento", "ERRO GENERICO."})
      EXPECT_EQ(teste::LinhasDoLog(linha).size(), c.linha && std::string(c.linha) == linha ? 3u : 0u) << linha;
  }
}

// Prices and values go as digits with three decimals, never cut: the price the pump holds is the
// one the text carries.
TEST_F(HiroTest, TextosFixosDePrecoEValor) {
  struct Caso {
    double valor;
    const char* texto;
    double formatado;
  };
  const Caso casos[] = {{5.899, "5899", 5.899},       {50, "50000", 50},    {0.5, "0500", 0.5},
                        {5.8994, "5899", 5.899},      {0.001, "0001", 0.001}, {9999.999, "9999999", 9999.999},
                        {9999.9999, "9999999", 9999.999}};
  PEquipamento d = Driver({Bico("2")});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    hiro_->chamadas.clear();
    EXPECT_TRUE(d->Preset("2", c.valor));
    const retornoTrocaPreco r = d->AlteraPreco("2", c.valor, TNivelPreco::PRECO_C);
    EXPECT_TRUE(r.sucesso);
    EXPECT_DOUBLE_EQ(r.precoFormatado, c.formatado);
    EXPECT_EQ(hiro_->chamadas, (std::vector<std::string>{"SetValorAbastecimento(2," + std::string(c.texto) + ")",
                                                         "SetPrecoBico(2," + std::string(c.texto) + ")"}));
  }
  EXPECT_THROW(d->Preset("0A", 10), ErroConversao) << "a nozzle code that is not a number";
}

// What the text cannot carry reaches no pump: not a number, zero or less, more than four integer
// digits, zero in three decimals. The line says what was not sent and why.
TEST_F(HiroTest, ValorQueNaoCabeNaoSai) {
  const double valores[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -5000, -0.5, 0, 0.0009, 10000, 1e20};
  PEquipamento d = Driver({Bico("2")});
  for (const double v : valores) {
    SCOPED_TRACE(v);
    hiro_->chamadas.clear();
    teste::ApagarLog();
    EXPECT_FALSE(d->Preset("2", v));
    const retornoTrocaPreco r = d->AlteraPreco("2", v, TNivelPreco::PRECO_A);
    EXPECT_FALSE(r.sucesso);
    EXPECT_EQ(r.precoFormatado, 0);
    EXPECT_TRUE(hiro_->chamadas.empty());
    EXPECT_EQ(teste::LinhasDoLog("Preset nao enviado ao bico 2: ").size(), 1u);
    EXPECT_EQ(teste::LinhasDoLog("Preco nao enviado ao bico 2: ").size(), 1u);
  }
}

TEST_F(HiroTest, ModosDoBico) {
  struct Caso {
    TEquipamentoModoBomba modo;
    const char* chamada;  // null: nothing sent, false
  };
  const Caso casos[] = {
      {TEquipamentoModoBomba::Libera, "DesbloquearBico(4)"},
      {TEquipamentoModoBomba::AutorizaUnicoAbastecimento, "DesbloquearBico(4)"},
      {TEquipamentoModoBomba::Bloqueia, "BloquearBico(4)"},
      {TEquipamentoModoBomba::ParaAbastecimento, "BloquearBico(4)"},
      {TEquipamentoModoBomba::DesabilitarSensor, nullptr},
      {TEquipamentoModoBomba::HabilitarSensor, nullptr},
  };
  PEquipamento d = Driver({Bico("4")});
  for (const Caso& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.modo));
    hiro_->chamadas.clear();
    EXPECT_EQ(d->AlteraEstadoBico("4", c.modo), c.chamada != nullptr);
    EXPECT_EQ(hiro_->chamadas, c.chamada ? std::vector<std::string>{c.chamada} : std::vector<std::string>{});
  }
}

TEST_F(HiroTest, LeituraDoAbastecimento) {
  PEquipamento d = Driver();
  EXPECT_EQ(d->LerAbastecimento(0), nullptr) << "no fueling";

  hiro_->leituras.push_back(Abastecimento());
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(99);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_string_full, "123;3;125,8;20,123;6,25;12345,67;46371,40625;F1;C1;V1;M1;");
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_cd_reg_automacao, 123);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 6.25);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 125.8);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 12345.67);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "03");
  EXPECT_EQ(a->abt_ds_cartao_1, "FUNC000000000001");
  EXPECT_EQ(a->abt_ds_cartao_2, "CLI0000000000002");
  EXPECT_EQ(a->abt_tm_duracao, "00:00:00");
  EXPECT_EQ(a->abt_tm_abastecimento.dias, kDataHora);
  EXPECT_EQ(a->abt_dt_abastecimento.dias, kDataHora);
  EXPECT_EQ(a->abt_ds_erro, "");
}

// What the server leaves out or cannot say: the driver keeps reading with the gap filled, never
// crashing on an object that is not there.
TEST_F(HiroTest, AbastecimentoIncompleto) {
  teste::RelogioParado relogio(2026, 12, 16, 10, 30);
  struct Caso {
    const char* nome;
    std::function<void(HiroAbastecimentoFalso&)> mudar;
    std::function<void(const TAbastecimento&)> verificar;
  };
  const std::vector<Caso> casos = {
      {"registro que nao e numero", [](HiroAbastecimentoFalso& a) { a.endereco = "abc"; },
       [](const TAbastecimento& a) {
         EXPECT_EQ(a.abt_cd_reg_automacao, 0);
         EXPECT_TRUE(a.abt_ds_string_full.starts_with("abc;3;"));
       }},
      {"sem cartoes",
       [](HiroAbastecimentoFalso& a) { a.funcionario = a.cliente = a.veiculo = a.motorista = nullptr; },
       [](const TAbastecimento& a) {
         EXPECT_EQ(a.abt_ds_cartao_1, "");
         EXPECT_EQ(a.abt_ds_cartao_2, "");
         EXPECT_TRUE(a.abt_ds_string_full.ends_with(";46371,40625;;;;;"));
       }},
      {"sem bico", [](HiroAbastecimentoFalso& a) { a.bico = nullptr; },
       [](const TAbastecimento& a) {
         EXPECT_EQ(a.abt_ds_codigo_cbc, "00");
         EXPECT_EQ(a.abt_vl_encerrante_automacao, 0);
         EXPECT_TRUE(a.abt_ds_string_full.starts_with("123;0;125,8;20,123;6,25;;46371,40625;"));
         EXPECT_TRUE(NoLog("HIRO: abastecimento 123 sem bico"));
       }},
      {"data hora invalida", [](HiroAbastecimentoFalso& a) { a.dataHora = std::numeric_limits<double>::quiet_NaN(); },
       [](const TAbastecimento& a) {
         EXPECT_EQ(a.abt_ds_erro, "[Data Hora Tempo inválidos]");
         EXPECT_EQ(FormatarDataHoraBr(a.abt_dt_abastecimento.dias + a.abt_tm_abastecimento.dias),
                   "16/12/2026 10:30:00");
       }},
      {"data hora fora do calendario", [](HiroAbastecimentoFalso& a) { a.dataHora = 3e6; },
       [](const TAbastecimento& a) { EXPECT_EQ(a.abt_ds_erro, "[Data Hora Tempo inválidos]"); }},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto lido = Abastecimento();
    c.mudar(*lido);
    hiro_->leituras.push_back(lido);
    const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    c.verificar(*a);
  }
  auto semNumero = Abastecimento();
  semNumero->bico->encerrante = "x";
  hiro_->leituras.push_back(semNumero);
  EXPECT_THROW(d->LerAbastecimento(0), ErroConversao) << "a totalizer that is not a number";
}

// A value, volume or price the server gives that is no finite number makes no fueling: nothing is
// handed on nor confirmed, the line says why, and the next fueling is read.
TEST_F(HiroTest, ValorQueNaoENumeroFinitoNaoEAbastecimento) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Caso {
    const char* nome;
    std::function<void(HiroAbastecimentoFalso&)> mudar;
  };
  const std::vector<Caso> casos = {
      {"valor nan", [&](HiroAbastecimentoFalso& a) { a.valor = nan; }},
      {"litros infinito", [&](HiroAbastecimentoFalso& a) { a.litros = inf; }},
      {"preco menos infinito", [&](HiroAbastecimentoFalso& a) { a.preco = -inf; }},
  };
  PEquipamento d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    auto lido = Abastecimento();
    c.mudar(*lido);
    hiro_->leituras.push_back(lido);
    EXPECT_EQ(d->LerAbastecimento(0), nullptr);
    EXPECT_TRUE(NoLog("HIRO: abastecimento 123 com valor que não é um número finito, não lido")) << teste::LerLog();
  }
  EXPECT_TRUE(hiro_->confirmados.empty());
  hiro_->leituras.push_back(Abastecimento());
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
}

TEST_F(HiroTest, ConfirmacaoDoAbastecimento) {
  PEquipamento d = Driver();
  const auto memoria = Abastecimento();
  hiro_->memoria["42"] = memoria;
  TAbastecimento a;
  a.abt_cd_reg_automacao = 42;
  EXPECT_TRUE(d->IncrementarPonteiroAbastecimento(a));
  ASSERT_EQ(hiro_->confirmados.size(), 1u);
  EXPECT_EQ(hiro_->confirmados[0], memoria);

  a.abt_cd_reg_automacao = 43;
  EXPECT_FALSE(d->IncrementarPonteiroAbastecimento(a));
  EXPECT_EQ(hiro_->confirmados.size(), 1u) << "nothing confirmed";
  EXPECT_TRUE(NoLog("HIRO: registro 43 não encontrado na memória de abastecimentos"));

  // A fueling whose address was no number has register 0: memory "0" is not it.
  hiro_->memoria["0"] = Abastecimento();
  hiro_->chamadas.clear();
  a.abt_cd_reg_automacao = 0;
  a.abt_ds_string_full = "abc;3;125,8;20,123;6,25;12345,67;46371,40625;F1;C1;V1;M1;";
  EXPECT_FALSE(d->IncrementarPonteiroAbastecimento(a));
  EXPECT_EQ(hiro_->confirmados.size(), 1u) << "nothing confirmed";
  EXPECT_TRUE(hiro_->chamadas.empty()) << "no memory asked";
  EXPECT_TRUE(NoLog("HIRO: abastecimento de endereço 'abc', que não é um número, não confirmado"));
}

TEST_F(HiroTest, TotaisDoBico) {
  PEquipamento d = Driver({Bico("5")});
  hiro_->encerrantes[5] = BicoServidor(5, "12345,67", 0);
  hiro_->precos[5] = BicoServidor(5, "0", 6.259);
  retornoTotaisBico r = d->LeituraTotaisBico("5");
  EXPECT_EQ(r.BicDsCodigoConcentrador, "5");
  EXPECT_DOUBLE_EQ(r.Encerrante, 12345.67);
  EXPECT_DOUBLE_EQ(r.Preco, 6.259);

  hiro_->encerrantes[5]->encerrante = "x";
  EXPECT_EQ(d->LeituraTotaisBico("5").Encerrante, 0) << "a totalizer that is not a number";

  hiro_->precos.clear();
  r = d->LeituraTotaisBico("5");
  EXPECT_EQ(r.BicDsCodigoConcentrador, "");
  EXPECT_EQ(r.Preco, 0);
  EXPECT_TRUE(NoLog("Impossível localizar o preço."));

  hiro_->encerrantes.clear();
  hiro_->chamadas.clear();
  r = d->LeituraTotaisBico("5");
  EXPECT_EQ(r.BicDsCodigoConcentrador, "");
  EXPECT_EQ(r.Encerrante, 0);
  EXPECT_EQ(hiro_->chamadas, std::vector<std::string>{"GetEncerrantesBico(5)"}) << "no price asked";
  EXPECT_TRUE(NoLog("Impossível localizar o encerrante."));
}

TEST_F(HiroTest, OperacoesQueOServidorNaoTem) {
  PEquipamento d = Driver();
  EXPECT_FALSE(d->PresetIdentificado("1", 10, "0000000000000042", TIdentificadorPreset::Cliente,
                                     TTipoPreset::Volume, false));
  EXPECT_TRUE(d->LerCartaoNaoCadastrado().empty());
  EXPECT_EQ(d->CadastrarCartaoIdentificacao({}), TRetornoCadastroCartao::NaoCadastrado);
  EXPECT_FALSE(d->CadastrarCartaoVeiculo({}));
  EXPECT_FALSE(d->ExcluirCartaoIdentificacao({}));
  const ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_TRUE(lista.cartoes.empty());
  EXPECT_FALSE(lista.completa);
  EXPECT_TRUE(hiro_->chamadas.empty());
  for (const char* linha : {"PresetIdentificado não implementado para esse equipamento",
                            "LerCartaoNaoCadastrado não implementado para esse equipamento",
                            "Funcionalidade não habilitada para esse modelo",
                            "CadastroCartaoVeiculo não implementado para Hiro",
                            "ExcluirCartaoIdentificacao não implementado para esse equipamento",
                            "ConsultarListaCartoesIdentificacao não implementado para esse equipamento"})
    EXPECT_TRUE(NoLog(linha)) << linha;
}

// Through the controller, as the reading cycle and the preset connect it.
TEST_F(HiroTest, ConexaoPeloConcentrador) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    bool conectado;
    const char* erro;  // null: no failure
  };
  const std::vector<Caso> casos = {
      {"teste 2", [this] { hiro_->codigoTeste = 2; }, true, nullptr},
      {"teste 1", [this] { hiro_->codigoTeste = 1; }, false, nullptr},
      {"teste 0", [this] { hiro_->codigoTeste = 0; }, false, nullptr},
      {"erro COM", [this] { hiro_->erroCom = "Falha catastrófica"; }, false,
       "Erro ao conectar no Equipamento: Falha catastrófica"},
      {"sem servidor COM",
       [this] { ambiente_->servidoresCom->Registrar<IHiroComunicacao>(kClasseHiro, nullptr); }, false,
       "Erro ao conectar no Equipamento: Servidor COM não disponível"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.preparar();
    hiro_->chamadas.clear();
    TConcentrador con;
    con.Ambiente(ambiente_);
    con.con_ds_protocolo = "HIRO";
    con.con_fl_usa_rede = "S";
    con.con_ds_ip = "10.0.0.9";
    con.Bicos()->Substituir({Bico("1")});
    if (!c.erro) {
      EXPECT_EQ(con.Conectar(false), c.conectado);
      EXPECT_EQ(hiro_->chamadas, (std::vector<std::string>{"Connect", "TestarComunicacao"}));
      continue;
    }
    try {
      con.Conectar(false);
      ADD_FAILURE() << "no failure";
    } catch (const Erro& e) {
      EXPECT_EQ(std::string(e.what()), c.erro);
    }
    EXPECT_TRUE(NoLog(c.erro));
  }
}

}  // namespace
}  // namespace vorzo::equipamento
