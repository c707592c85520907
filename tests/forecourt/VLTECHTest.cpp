// The VL-TECH driver against its stand-in library, loaded from its build path.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "DriverBibliotecaTeste.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/drivers/VLTECH.hpp"
#include "framework/DataHora.hpp"

namespace vorzo::equipamento {
namespace {

// A fueling text: nozzle, error code and comma code as given.
std::string Abastecimento(const std::string& bico, const std::string& erro, const std::string& virgula) {
  std::string t = "AB";                 // 1-2
  t += bico;                            // 3-4
  t += "123";                           // 5-7 register
  t += erro;                            // 8-9
  t += "00011980";                      // 10-17 amount
  t += "00020000";                      // 18-25 quantity
  t += "5990";                          // 26-29 unit price
  t += std::string(10, '0');            // 30-39
  t += "0112345678";                    // 40-49 totalizer
  t += "CARTAO0001";                    // 50-59
  t += "CARTAO0002";                    // 60-69
  t += "15/12/26 14:30:15";             // 70-86
  t += std::string(24, ' ');            // 87-110
  t += virgula;                         // 111-112
  return t;
}

class VLTECHTest : public DriverBibliotecaTeste {
 protected:
  VLTECHTest() : DriverBibliotecaTeste("VLTECH", VORZO_SUBSTITUTO_VLTECH) {}
  void SetUp() override {
    DriverBibliotecaTeste::SetUp();
    relogio_ = std::make_unique<teste::RelogioParado>(2026, 12, 16, 10, 30);
  }
  void TearDown() override {
    relogio_.reset();
    DriverBibliotecaTeste::TearDown();
  }
  std::unique_ptr<teste::RelogioParado> relogio_;
};

TEST_F(VLTECHTest, ConectaPelaPortaDaBibliotecaERecusaARede) {
  PEquipamento d = Driver();
  EXPECT_TRUE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                          "3", ""));
  sub_.EnfileirarResultado("VL_AbrePorta", 0);  // zero: not opened
  EXPECT_FALSE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                           "3", ""));
  EXPECT_FALSE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO,
                           "2001", "10.0.0.5"));
  EXPECT_EQ(Log("Protocolo em rede nao habilitada para esse modelo").size(), 1u);
  EXPECT_EQ(sub_.ArgumentosDe("VL_AbrePorta").size(), 2u);
}

TEST_F(VLTECHTest, AbastecimentoLidoDoTexto) {
  PEquipamento d = Serial();
  sub_.EnfileirarTexto("VL_LerDadosAbast", Abastecimento("05", "00", "P3"));
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "05");
  EXPECT_EQ(a->abt_cd_reg_automacao, 123);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 119.8);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.0);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1123456.78);
  EXPECT_EQ(a->abt_ds_cartao_1, "CARTAO0001");
  EXPECT_EQ(a->abt_ds_cartao_2, "CARTAO0002");
  EXPECT_EQ(a->abt_ds_cod_virgula, "P3");
  EXPECT_EQ(a->abt_ds_string_full, Abastecimento("05", "00", "P3"));
  EXPECT_EQ(a->abt_dt_abastecimento, TDateTime{CodificarDataHora(PartesDataHora{2026, 12, 15, 0, 0, 0, 0})});
  EXPECT_EQ(a->abt_tm_abastecimento, TTime{CodificarDataHora(PartesDataHora{1899, 12, 30, 14, 30, 15, 0})});
  EXPECT_TRUE(a->Integridade);

  struct Caso {
    const char* virgula;
    double preco;
  } casos[] = {{"P3", 5.99}, {"P2", 59.9}, {"  ", 5.99}, {"X1", 59.9}};
  for (const Caso& c : casos) {
    sub_.EnfileirarTexto("VL_LerDadosAbast", Abastecimento("05", "00", c.virgula));
    EXPECT_DOUBLE_EQ(d->LerAbastecimento(0)->abt_vl_preco_unitario, c.preco) << c.virgula;
  }
  EXPECT_TRUE(sub_.ArgumentosDe("VL_ApagaAbastMem").empty());
}

TEST_F(VLTECHTest, AbastecimentoComErroOuBicoAcimaDe32EApagadoENulo) {
  PEquipamento d = Serial();
  sub_.EnfileirarTexto("VL_LerDadosAbast", Abastecimento("05", "03", "P3"));
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  EXPECT_EQ(Log("Enc. Final < Inicial").size(), 1u);
  EXPECT_EQ(sub_.ArgumentosDe("VL_ApagaAbastMem").size(), 1u);

  sub_.EnfileirarTexto("VL_LerDadosAbast", Abastecimento("33", "00", "P3"));
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  EXPECT_EQ(sub_.ArgumentosDe("VL_ApagaAbastMem").size(), 2u);
  // Its text is logged, as every fueling read.
  EXPECT_EQ(Log(Abastecimento("33", "00", "P3")).size(), 1u);

  EXPECT_EQ(d->LerAbastecimento(0), nullptr);  // nothing in memory: 4
  EXPECT_EQ(Log("NOT_CMD - SEM ABASTECIMENTO NA MEMORIA").size(), 1u);
  EXPECT_EQ(sub_.ArgumentosDe("VL_ApagaAbastMem").size(), 2u);
}

TEST_F(VLTECHTest, StatusDaRespostaEBicoAusenteComoF) {
  PEquipamento d = Serial({Bico("01"), Bico("02"), Bico("03"), Bico("04"), Bico("05"), Bico("06")});
  sub_.EnfileirarTexto("VL_AllStatus", "05XXXXX01100220037005300660");
  EXPECT_EQ(d->LerStatus(), "ALBFFA");
  EXPECT_EQ(d->GetBicos()[3].bic_fl_status, "F");
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, "A");
  EXPECT_EQ(d->LerStatus(), "");  // the library answered 4: nothing read
}

TEST_F(VLTECHTest, ErrosDeLinhaDeixamOConcentradorDesconectadoSemEncerrarProcessos) {
  struct Caso {
    int32_t codigo;
    const char* linha;
    bool perdida;
  } casos[] = {{1, "Erro de escrita.", true},     {2, "Erro de leitura.", true},
               {3, "Erro de Chk.", true},         {5, "PORT_CLOSED", true},
               {4, "NOT_CMD - SEM ABASTECIMENTO NA MEMORIA", false},
               {6, "Parametro Invalido.", false}, {9, "ERRO GENERICO.", false}};
  for (const Caso& c : casos) {
    TConcentrador concentrador;
    concentrador.con_cd_concentrador = 4;
    concentrador.con_ds_protocolo = "VLTECH";
    concentrador.Bicos()->Substituir({});
    ASSERT_TRUE(concentrador.Conectar(false));
    concentrador.SetConectado(true);
    sub_.EnfileirarResultado("VL_ApagaAbastMem", c.codigo);
    EXPECT_FALSE(concentrador.Equipamento()->IncrementarPonteiroAbastecimento(TAbastecimento{})) << c.codigo;
    EXPECT_EQ(concentrador.Conectado(), !c.perdida) << c.codigo;
    EXPECT_FALSE(Log(c.linha).empty()) << c.codigo;
  }
  // The reconnection of the next pass opens the library's port again.
  EXPECT_EQ(sub_.ArgumentosDe("VL_AbrePorta").size(), 7u);
}

TEST_F(VLTECHTest, ModosTotaisPrecoEPreset) {
  PEquipamento d = Serial({Bico("02", "P2"), Bico("03", "P3"), Bico("07")});
  EXPECT_TRUE(d->AlteraEstadoBico("02", TEquipamentoModoBomba::Libera));
  EXPECT_TRUE(d->AlteraEstadoBico("02", TEquipamentoModoBomba::ParaAbastecimento));
  EXPECT_TRUE(d->AlteraEstadoBico("02", TEquipamentoModoBomba::Bloqueia));
  sub_.EnfileirarResultado("VL_BicoModoBloqueio", 2);
  EXPECT_FALSE(d->AlteraEstadoBico("02", TEquipamentoModoBomba::AutorizaUnicoAbastecimento));
  EXPECT_FALSE(d->AlteraEstadoBico("02", TEquipamentoModoBomba::HabilitarSensor));
  // A stop blocks the pump: it never sends the releasing mode.
  EXPECT_EQ(sub_.ArgumentosDe("VL_BicoModoBloqueio"), (std::vector<std::string>{"2,0", "2,1", "2,1", "2,1"}));
  EXPECT_TRUE(perdas_.empty());  // the mode's result is not judged

  sub_.EnfileirarTexto("VL_LerDadosAtuais", std::string(23, 'X') + "59900000123456");
  const retornoTotaisBico t = d->LeituraTotaisBico("03");
  EXPECT_EQ(t.BicDsCodigoConcentrador, "03");
  EXPECT_DOUBLE_EQ(t.Preco, 5.99);
  EXPECT_DOUBLE_EQ(t.Encerrante, 1234.56);
  EXPECT_EQ(sub_.ArgumentosDe("VL_LerDadosAtuais"), std::vector<std::string>{"255,3"});

  const retornoTrocaPreco p2 = d->AlteraPreco("02", 5.99, TNivelPreco::PRECO_A);
  const retornoTrocaPreco p3 = d->AlteraPreco("03", 5.999, TNivelPreco::PRECO_A);
  EXPECT_TRUE(p2.sucesso);
  EXPECT_TRUE(p3.sucesso);
  EXPECT_DOUBLE_EQ(p2.precoFormatado, 5.99);
  EXPECT_DOUBLE_EQ(p3.precoFormatado, 5.999);
  EXPECT_EQ(sub_.ArgumentosDe("VL_MudarPrecoBomba"), (std::vector<std::string>{"2,599", "3,5999"}));
  EXPECT_FALSE(d->AlteraPreco("07", 5.99, TNivelPreco::PRECO_A).sucesso);
  EXPECT_EQ(Log("Cod Virgula  bico 07 nao configurado").size(), 1u);

  EXPECT_FALSE(d->Preset("02", 10));
  EXPECT_EQ(Log("Preset nao suportado por essa automacao").size(), 1u);
}

// A price the four-digit field cannot carry, by the nozzle's comma code, is not sent.
TEST_F(VLTECHTest, PrecoQueNaoCabeNaoSai) {
  struct Caso {
    const char* bico;
    double preco;
  };
  const Caso casos[] = {{"02", 100},   {"02", 99.995}, {"02", 0.004}, {"02", -5.99},
                        {"02", std::numeric_limits<double>::quiet_NaN()},  {"03", 10},
                        {"03", 1e20},  {"03", 0},      {"03", std::numeric_limits<double>::infinity()}};
  PEquipamento d = Serial({Bico("02", "P2"), Bico("03", "P3")});
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.bico) + " " + std::to_string(c.preco));
    sub_.Reiniciar();
    teste::ApagarLog();
    EXPECT_FALSE(d->AlteraPreco(c.bico, c.preco, TNivelPreco::PRECO_A).sucesso);
    EXPECT_TRUE(sub_.ArgumentosDe("VL_MudarPrecoBomba").empty());
    EXPECT_EQ(Log(std::string("Preco nao enviado ao bico ") + c.bico + ": ").size(), 1u);
  }
}

}  // namespace
}  // namespace vorzo::equipamento
