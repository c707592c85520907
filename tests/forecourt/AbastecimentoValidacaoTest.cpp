#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Aplicacao.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Processos.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

class TabelaVazia : public plataforma::ITabelaProcessos {
 public:
  std::vector<plataforma::ProcessoEmExecucao> Listar() override { return {}; }
  int PidProprio() override { return 1; }
};

// Records the restart instead of ending the test process.
class EncerradorFalso : public plataforma::IEncerradorProcessos {
 public:
  bool Encerrar(int) override { return true; }
  void EncerrarProprio(int codigo) override { saidas.push_back(codigo); }
  std::vector<int> saidas;
};

class AbastecimentoValidacaoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesForecourt();
    CriarTabelas(Banco(), {&DescricaoDe<TAbastecimento>(), &DescricaoDe<TCripto>(), &DescricaoDe<TBico>(),
                           &DescricaoDe<TTanque>()});
    DefinirChaveIntegridade("Zq7Lm2Rt9Vx4Bn6Kc1Hd8Fg3Js5Wp0Ya7Ue2Io9Tr4Ew6Qs1Dz3X");
    encerrador_ = std::make_shared<EncerradorFalso>();
    DefinirTabelaProcessos(std::make_shared<TabelaVazia>());
    DefinirEncerradorProcessos(encerrador_);
    // A fueling stored earlier, for the duplicate test.
    TAbastecimento anterior;
    anterior.abt_cd_bico = "01";
    anterior.abt_ds_string_full = "&01 REGISTRO-ANTERIOR";
    anterior.abt_vl_abastecimento = 10;
    anterior.abt_vl_volume_abastecido = 2;
    TAbastecimentoDao dao(Banco());
    ASSERT_TRUE(dao.incluir(anterior));
    idAnterior_ = anterior.abt_cd_abastecimento;
  }
  void TearDown() override {
    DefinirTabelaProcessos({});
    DefinirEncerradorProcessos({});
    DefinirChaveIntegridade(std::nullopt);
    TesteComBanco::TearDown();
  }
  std::string Log() const { return teste::LerLog(); }

  // A fueling that passes every rule: 10 litres at 5.00 on a nozzle whose last totalizer is 1000.
  static TAbastecimento Valido() {
    TBico bico;
    bico.bic_ds_referencia = "01";
    bico.bic_vl_encerrante_automacao = 1000;
    bico.bic_vl_encerrante_fiscal = 500;
    bico.bic_ds_cod_virgula = "2";
    TCaixa caixa;
    caixa.cai_ds_turno = "1º TURNO";
    TAbastecimento a;
    a.Bico(bico);
    a.Caixa(caixa);
    a.abt_ds_codigo_cbc = "0A";
    a.abt_cd_concentrador = 3;
    a.abt_ds_string_full = "&01 REGISTRO-NOVO";
    a.abt_vl_encerrante_automacao = 1010;
    a.abt_vl_encerrante_final = 510;
    a.abt_vl_volume_abastecido = 10;
    a.abt_vl_preco_unitario = 5;
    a.abt_vl_preco_cadastro = 5;
    a.abt_vl_abastecimento = 50;
    a.abt_ds_cod_virgula = "2";
    a.Integridade = true;
    return a;
  }

  std::shared_ptr<EncerradorFalso> encerrador_;
  int32_t idAnterior_ = 0;
  teste::RaizTemporaria raiz_;
};

TEST_F(AbastecimentoValidacaoTest, RegrasEmOrdem) {
  constexpr auto kNormal = TInconsistencias::_tiNomal;
  struct Caso {
    const char* nome;
    std::function<void(TAbastecimento&)> preparar;
    bool aceitaZerado;
    bool resultado;
    const char* imprimiu;
    std::string erro;
    std::string log;  // a line the rule writes (as the log writes it)
    TInconsistencias inconsistencia;
    bool reinicia;
    double litros;  // after the validation
    double total;
  };
  const std::string id = std::to_string(idAnterior_);
  const std::vector<Caso> casos = {
      {"valido", [](TAbastecimento&) {}, false, true, "", "", "", kNormal, false, 10, 50},
      {"sem bico", [](TAbastecimento& a) { a.abt_cd_bico.clear(); }, false, false, "", "",
       "NÃO FOI ENCONTRADO NENHUM BICO COM O CODIGO AUTOMAÇÃO:0A no concentrador:3",
       TInconsistencias::_tiCodCbNaoConfigurado, false, 10, 50},
      {"registro duplicado", [](TAbastecimento& a) { a.abt_ds_string_full = " &01 REGISTRO-ANTERIOR "; }, false, true,
       "X", "ABASTECIMENTO DUPLICADO STRING FULL; ID" + id, "[ABASTECIMENTO DUPLICADO STRING FULL" + id + "]", kNormal,
       false, 10, 50},
      {"duplicado antes de faltar caixa",
       [](TAbastecimento& a) {
         a.abt_ds_string_full = "&01 REGISTRO-ANTERIOR";
         a.Caixa(TCaixa());
       },
       false, true, "X", "ABASTECIMENTO DUPLICADO STRING FULL; ID" + id, "", kNormal, false, 10, 50},
      {"encerrante igual ao do bico", [](TAbastecimento& a) { a.abt_vl_encerrante_automacao = 1000; }, false, true, "X",
       "ABASTECIMENTO DUPLICADO; POIS ENCERRANTE E QUANTIDADE IGUAIS A DO ABASTECIMENTO ANTERIOR",
       "[ABASTECIMENTO DUPLICADO; POIS ENCERRANTE E QUANTIDADE IGUAIS A DO ABASTECIMENTO ANTERIOR]", kNormal, false, 10,
       50},
      {"encerrante negativo", [](TAbastecimento& a) { a.abt_vl_encerrante_automacao = -1; }, false, true, "X",
       "ENCERRANTE MENOR QUE ZERO", "[ENCERRANTE MENOR QUE ZERO]&01 REGISTRO-NOVO", kNormal, false, 10, 50},
      {"encerrante zero", [](TAbastecimento& a) { a.abt_vl_encerrante_automacao = 0; }, false, true, "X",
       "ENCERRANTE ZERADO", "[ENCERRANTE ZERADO]&01 REGISTRO-NOVO", kNormal, false, 10, 50},
      {"sem caixa", [](TAbastecimento& a) { a.Caixa(TCaixa()); }, false, false, "", "",
       "ApagaProcessos:TAbastecimento.Valida", kNormal, true, 10, 50},
      {"valor zero", [](TAbastecimento& a) { a.abt_vl_abastecimento = 0; }, false, true, "X", "ABASTECIMENTO ZERADO",
       "[ABASTECIMENTO ZERADO]&01 REGISTRO-NOVO", kNormal, false, 10, 0},
      {"valor abaixo de um centavo", [](TAbastecimento& a) { a.abt_vl_abastecimento = 0.005; }, false, true, "X",
       "ABASTECIMENTO ZERADO", "", kNormal, false, 10, 0.005},
      {"um centavo passa", [](TAbastecimento& a) { a.abt_vl_abastecimento = 0.01; }, false, true, "", "", "", kNormal,
       false, 10, 0.01},
      {"litros zero", [](TAbastecimento& a) { a.abt_vl_volume_abastecido = 0; }, false, true, "X",
       "ABASTECIMENTO ZERADO", "", kNormal, false, 0, 50},
      {"litros negativos", [](TAbastecimento& a) { a.abt_vl_volume_abastecido = -1; }, false, true, "X",
       "ABASTECIMENTO COM QUANTIDADE NEGATIVA", "[ABASTECIMENTO COM QUANTIDADE NEGATIVA]&01 REGISTRO-NOVO", kNormal,
       false, -1, 50},
      {"cinco mil litros passam",
       [](TAbastecimento& a) {
         a.abt_vl_volume_abastecido = 5000;
         a.abt_vl_abastecimento = 25000;
         a.abt_vl_encerrante_automacao = 6000;
       },
       false, true, "", "", "", kNormal, false, 5000, 25000},
      {"acima de cinco mil litros",
       [](TAbastecimento& a) {
         a.abt_vl_volume_abastecido = 5000.001;
         a.abt_vl_abastecimento = 25000;
       },
       false, true, "X", "[ABASTECIMENTO QUANTIDADE SUPERIOR A 4999]", "[QUANTIDADE SUPERIOR A 1999]&01 REGISTRO-NOVO",
       kNormal, false, 5000.001, 25000},
      {"sem integridade", [](TAbastecimento& a) { a.Integridade = false; }, false, true, "X",
       "[Erro-Integridade Abastecimento!]", "[ERRO INTEGRIDADE ABASTECIMENTO]  Bomba:01 [&01 REGISTRO-NOVO]", kNormal,
       false, 10, 50},
      {"codigo de virgula diferente", [](TAbastecimento& a) { a.abt_ds_cod_virgula = "3"; }, false, false, "", "",
       "Cod Virgula divergente!", TInconsistencias::_tiCodVirgulaAlterado, false, 10, 50},
      {"preco diferente do cadastro",
       [](TAbastecimento& a) {
         a.abt_vl_preco_cadastro = 5.1;
         a.abt_vl_volume_abastecido = 10.333;
         a.abt_vl_encerrante_automacao = 1010.333;
       },
       false, true, "", "", "Preço do Bico diferente do Cadastro!", TInconsistencias::_tiPrecoDiferentedoCadastro, false,
       10.333, 51.66},
      {"sem preco de cadastro nao compara", [](TAbastecimento& a) { a.abt_vl_preco_cadastro = 0; }, false, true, "", "",
       "", kNormal, false, 10, 50},
      {"litros zero ajustados pelo encerrante",
       [](TAbastecimento& a) {
         a.abt_vl_volume_abastecido = 0;
         a.abt_vl_abastecimento = 0;
         a.abt_vl_encerrante_automacao = 1012.5;
       },
       true, true, "", "ABASTECIMENTO VALOR OU QUANTIDADE ZERADA. AJUSTE FEITO POIS OPÇÃO ESTA MARCADA",
       "ABASTECIMENTO VALOR OU QUANTIDADE ZERADA", kNormal, false, 12.5, 62.5},
      {"valor zero ajustado pelo preco", [](TAbastecimento& a) { a.abt_vl_abastecimento = 0; }, true, true, "",
       "ABASTECIMENTO VALOR OU QUANTIDADE ZERADA. AJUSTE FEITO POIS OPÇÃO ESTA MARCADA", "", kNormal, false, 10, 50},
      {"ajuste que nao salva o abastecimento",
       [](TAbastecimento& a) {
         a.abt_vl_volume_abastecido = 0;
         a.abt_vl_abastecimento = 0;
         a.abt_vl_encerrante_automacao = 1000;
       },
       true, true, "X", "ABASTECIMENTO DUPLICADO; POIS ENCERRANTE E QUANTIDADE IGUAIS A DO ABASTECIMENTO ANTERIOR", "",
       kNormal, false, 0, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    vorzo::teste::ApagarLog();
    encerrador_->saidas.clear();
    TAbastecimento a = Valido();
    c.preparar(a);
    EXPECT_EQ(a.Valida(Banco(), TAbastecimentoDao(Banco()).DuplicadoDe(a), false, c.aceitaZerado, 20), c.resultado);
    EXPECT_EQ(a.abt_fl_imprimiu, c.imprimiu);
    EXPECT_EQ(a.abt_ds_erro, c.erro);
    EXPECT_EQ(a.tipoInconsistencia, c.inconsistencia);
    EXPECT_DOUBLE_EQ(a.abt_vl_volume_abastecido, c.litros);
    EXPECT_DOUBLE_EQ(a.abt_vl_abastecimento, c.total);
    if (!c.log.empty()) {
      EXPECT_NE(Log().find(RemoverAcentos(c.log)), std::string::npos) << Log();
    }
    if (c.reinicia) {
      EXPECT_EQ(encerrador_->saidas, std::vector<int>{0});
      const std::string log = Log();
      const auto semCaixa = log.find("Nao existe caixa aberto para esse bico.");
      ASSERT_NE(semCaixa, std::string::npos) << log;
      EXPECT_LT(semCaixa, log.find("ApagaProcessos:TAbastecimento.Valida"));
      EXPECT_LT(log.find("ApagaProcessos:TAbastecimento.Valida"), log.find("Reinicia Processo!"));
    } else {
      EXPECT_TRUE(encerrador_->saidas.empty());
    }
  }
}

TEST_F(AbastecimentoValidacaoTest, AjusteComEncerranteFiscal) {
  struct Caso {
    bool fiscal;
    double encerranteFinal;
  };
  for (const Caso& c : std::vector<Caso>{{false, 510}, {true, 512.5}}) {
    TAbastecimento a = Valido();
    a.abt_vl_volume_abastecido = 0;
    a.abt_vl_encerrante_automacao = 1012.5;
    EXPECT_TRUE(a.Valida(Banco(), TAbastecimentoDao(Banco()).DuplicadoDe(a), c.fiscal, true, 20));
    EXPECT_DOUBLE_EQ(a.abt_vl_volume_abastecido, 12.5);
    EXPECT_DOUBLE_EQ(a.abt_vl_abastecimento, 62.5) << "the amount is recomputed with the litres";
    EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_final, c.encerranteFinal) << c.fiscal;
  }
}

TEST_F(AbastecimentoValidacaoTest, RejeitadoEGravadoComoRejeitado) {
  TAbastecimento a = Valido();
  a.abt_vl_encerrante_automacao = 0;
  ASSERT_TRUE(a.Valida(Banco(), TAbastecimentoDao(Banco()).DuplicadoDe(a), false, false, 20));
  TAbastecimentoDao dao(Banco());
  ASSERT_TRUE(dao.incluir(a));
  const TAbastecimento lido = dao.Read(a.abt_cd_abastecimento);
  EXPECT_EQ(lido.abt_fl_imprimiu, "X");
  EXPECT_EQ(lido.abt_ds_erro, "ENCERRANTE ZERADO");
}

}  // namespace
}  // namespace vorzo
