// The IONICS driver against its stand-in library, loaded from its build path.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "DriverBibliotecaTeste.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/drivers/IONICS.hpp"
#include "framework/DataHora.hpp"

namespace vorzo::equipamento {
namespace {

class IONICSTest : public DriverBibliotecaTeste {
 protected:
  IONICSTest() : DriverBibliotecaTeste("IONICS", VORZO_SUBSTITUTO_IONICS) {}
};

TEST_F(IONICSTest, ConectaPelaSerialERecusaARede) {
  PEquipamento d = Driver();
  EXPECT_TRUE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                          "3", ""));
  sub_.EnfileirarResultado("IniciaComunicacaoAPE3", 1);
  EXPECT_FALSE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                           "4", ""));
  EXPECT_EQ(Log("Erro de Comunicacao.").size(), 1u);
  EXPECT_FALSE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO,
                           "2001", "10.0.0.5"));
  EXPECT_EQ(Log("Protocolo em rede nao habilitada para esse modelo").size(), 1u);
  EXPECT_EQ(sub_.ArgumentosDe("IniciaComunicacaoAPE3"), (std::vector<std::string>{"3", "4"}));
}

TEST_F(IONICSTest, AbastecimentoSemVolumeTomaOValorPeloPreco) {
  PEquipamento d = Serial();
  sub_.EnfileirarTexto("ObterAbastecimento2", "0A;0;50;5;1000.25;1010.5;15/12/2026 14:30:15;TAG1;TAG2");
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 10.0);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 50.0);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.0);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1010.5);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "0A");
  EXPECT_EQ(a->abt_ds_cartao_1, "TAG1");
  EXPECT_EQ(a->abt_ds_cartao_2, "TAG2");
  EXPECT_EQ(a->abt_ds_string_full, "0A;0;50;5;1000,25;1010,5;15/12/2026 14:30:15;TAG1;TAG2");
  EXPECT_EQ(a->abt_tm_duracao, "00:00:00");
  const double momento = CodificarDataHora(PartesDataHora{2026, 12, 15, 14, 30, 15, 0});
  EXPECT_EQ(a->abt_dt_abastecimento, TDateTime{momento});
  EXPECT_EQ(a->abt_tm_abastecimento, TTime{momento});
  EXPECT_TRUE(a->Integridade);

  // A date it cannot read: now, and the mark.
  sub_.EnfileirarTexto("ObterAbastecimento2", "0A;20;100;5;0;0;sem data;;");
  EXPECT_EQ(d->LerAbastecimento(0)->abt_ds_erro, "[Data Hora Tempo inválidos]");

  EXPECT_TRUE(d->IncrementarPonteiroAbastecimento(*a));
  EXPECT_EQ(sub_.ArgumentosDe("IncrementaPonteiro").size(), 1u);
}

TEST_F(IONICSTest, SemAbastecimentoDaNulo) {
  PEquipamento d = Serial();
  sub_.EnfileirarTexto("ObterAbastecimento2", "0A;0;0;5;0;0;15/12/2026 14:30:15;;");
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);  // nothing queued: 22
  EXPECT_EQ(Log("Nao ha abastecimentos pendentes na fila interna do APE3.").size(), 1u);
}

// A number of the record that is none (the library's doubles are not checked by it) makes no
// fueling: nothing is taken from the queue and the record is logged.
TEST_F(IONICSTest, RegistroComNumeroNaoFinitoNaoEAbastecimento) {
  const char* registros[] = {
      "0A;nan;50;5;0;0;15/12/2026 14:30:15;;",   "0A;10;nan;5;0;0;15/12/2026 14:30:15;;",
      "0A;10;50;nan;0;0;15/12/2026 14:30:15;;",  "0A;10;50;5;nan;0;15/12/2026 14:30:15;;",
      "0A;10;50;5;0;inf;15/12/2026 14:30:15;;",  "0A;-inf;50;5;0;0;15/12/2026 14:30:15;;",
      "0A;0;1e308;1e-300;0;0;15/12/2026 14:30:15;;",  // the volume the driver works out overflows
  };
  PEquipamento d = Serial();
  for (const char* r : registros) {
    SCOPED_TRACE(r);
    teste::ApagarLog();
    sub_.EnfileirarTexto("ObterAbastecimento2", r);
    EXPECT_EQ(d->LerAbastecimento(0), nullptr);
    EXPECT_EQ(Log("IONICS: abastecimento com valor que nao e um numero finito, nao lido: 0A;").size(), 1u);
  }
  EXPECT_TRUE(sub_.ArgumentosDe("IncrementaPonteiro").empty());
}

TEST_F(IONICSTest, TextosMaioresQueOContratoNaoPassamDoBuffer) {
  PEquipamento d = Serial();
  const std::string longa(40, 'T');
  sub_.EnfileirarTexto("ObterAbastecimento2", "0A;10;50;5;0;0;15/12/2026 14:30:15;" + longa + ";" + longa);
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->abt_ds_cartao_1, longa);
  EXPECT_EQ(a->abt_ds_cartao_2, longa);
}

TEST_F(IONICSTest, StatusPeloByteEFalhaComoF) {
  std::vector<TBico> bicos;
  const char* bytes[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "255"};
  for (int i = 0; i < 11; ++i) bicos.push_back(Bico("0" + std::to_string(i)));
  bicos.push_back(Bico("99"));  // the library fails for it (nothing queued: 11)
  PEquipamento d = Serial(bicos);
  for (const char* b : bytes) sub_.EnfileirarTexto("StatusBico", b);
  EXPECT_EQ(d->LerStatus(), "LACLBAFAAFFF");
  EXPECT_EQ(d->GetBicos()[9].bic_fl_status, "F");
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, "L");
  EXPECT_EQ(sub_.ArgumentosDe("StatusBico").front(), "00");
  EXPECT_EQ(Log("Nao foi possivel obter o status do bico.").size(), 1u);
}

TEST_F(IONICSTest, ResultadoJulgadoPeloByteBaixo) {
  struct Caso {
    int32_t codigo;
    const char* mensagem;
  } casos[] = {{1, "Erro de Comunicação."},
               {23, "Bico não configurado."},
               {55, "CMD Incorreto."},
               {100, "A comunicação não esta ativa."},
               {24, "ERRO GENERICO."},
               {22 + 256, "Não há abastecimentos pendentes na fila interna do APE3."}};
  for (const Caso& c : casos) EXPECT_EQ(MensagemRetornoAPE3(c.codigo), c.mensagem) << c.codigo;

  PEquipamento d = Serial();
  sub_.EnfileirarResultado("PresetBico", 256);  // its low byte is 0
  EXPECT_TRUE(d->Preset("0A", 20.5));
  sub_.EnfileirarResultado("PresetBico", 18);
  EXPECT_FALSE(d->Preset("0A", 20.5));
  EXPECT_EQ(Log("Nao foi possivel presetar o bico.").size(), 1u);
  EXPECT_EQ(sub_.ArgumentosDe("PresetBico"), (std::vector<std::string>{"0A,0,20.5", "0A,0,20.5"}));
}

TEST_F(IONICSTest, ModosTotaisEPreco) {
  PEquipamento d = Serial();
  EXPECT_TRUE(d->AlteraEstadoBico("0A", TEquipamentoModoBomba::Libera));
  EXPECT_TRUE(d->AlteraEstadoBico("0A", TEquipamentoModoBomba::Bloqueia));
  EXPECT_FALSE(d->AlteraEstadoBico("0A", TEquipamentoModoBomba::DesabilitarSensor));
  EXPECT_EQ(sub_.ArgumentosDe("TravaLiberaBico"), (std::vector<std::string>{"0A,1", "0A,0"}));

  sub_.EnfileirarTexto("ObterEncerrantePPLBico", "1234.56;5.99");
  const retornoTotaisBico t = d->LeituraTotaisBico("0A");
  EXPECT_EQ(t.BicDsCodigoConcentrador, "0A");
  EXPECT_DOUBLE_EQ(t.Encerrante, 1234.56);
  EXPECT_DOUBLE_EQ(t.Preco, 5.99);
  EXPECT_EQ(d->LeituraTotaisBico("0A").BicDsCodigoConcentrador, "");

  const retornoTrocaPreco p = d->AlteraPreco("0A", 5.99, TNivelPreco::PRECO_B);
  EXPECT_TRUE(p.sucesso);
  EXPECT_DOUBLE_EQ(p.precoFormatado, 5.99);
  EXPECT_EQ(sub_.ArgumentosDe("AlteraPPL"), std::vector<std::string>{"0A,5.99"});
  EXPECT_FALSE(d->PresetIdentificado("0A", 1, "1", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
}

// A line the library lost (1, 100, by the low byte) leaves the controller not connected, so the
// next pass starts the communication again; the controller's other refusals do not.
TEST_F(IONICSTest, LinhaPerdidaDeixaOConcentradorDesconectado) {
  struct Caso {
    const char* funcao;
    int32_t codigo;
    bool perdida;
  } casos[] = {{"IncrementaPonteiro", 1, true},     {"IncrementaPonteiro", 100, true},
               {"IncrementaPonteiro", 256 + 100, true}, {"ObterAbastecimento2", 1, true},
               {"StatusBico", 100, true},           {"TravaLiberaBico", 1, true},
               {"PresetBico", 100, true},           {"AlteraPPL", 1, true},
               {"ObterEncerrantePPLBico", 100, true}, {"IncrementaPonteiro", 18, false},
               {"ObterAbastecimento2", 22, false},  {"StatusBico", 8, false},
               {"IncrementaPonteiro", 101, false}};
  int conexoes = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.funcao) + " " + std::to_string(c.codigo));
    TConcentrador concentrador;
    concentrador.con_cd_concentrador = 6;
    concentrador.con_ds_protocolo = "IONICS";
    concentrador.con_cd_porta_serial = 3;
    concentrador.Bicos()->Substituir({Bico("0A")});
    ASSERT_TRUE(concentrador.Conectar(false));
    ++conexoes;
    concentrador.SetConectado(true);
    sub_.EnfileirarResultado(c.funcao, c.codigo);
    PEquipamento d = concentrador.Equipamento();
    const std::string funcao = c.funcao;
    if (funcao == "IncrementaPonteiro") {
      EXPECT_FALSE(d->IncrementarPonteiroAbastecimento(TAbastecimento{}));
    }
    if (funcao == "ObterAbastecimento2") {
      EXPECT_EQ(d->LerAbastecimento(0), nullptr);
    }
    if (funcao == "StatusBico") {
      EXPECT_EQ(d->LerStatus(), "F");
    }
    if (funcao == "TravaLiberaBico") {
      EXPECT_FALSE(d->AlteraEstadoBico("0A", TEquipamentoModoBomba::Bloqueia));
    }
    if (funcao == "PresetBico") {
      EXPECT_FALSE(d->Preset("0A", 20));
    }
    if (funcao == "AlteraPPL") {
      EXPECT_FALSE(d->AlteraPreco("0A", 5.99, TNivelPreco::PRECO_A).sucesso);
    }
    if (funcao == "ObterEncerrantePPLBico") {
      EXPECT_EQ(d->LeituraTotaisBico("0A").BicDsCodigoConcentrador, "");
    }
    EXPECT_EQ(concentrador.Conectado(), !c.perdida);
    EXPECT_EQ(Log("Concentrador 6: conexao perdida (IONICS ").size(), c.perdida ? 1u : 0u);
    teste::ApagarLog();
  }
  // Each connection starts the library's communication.
  EXPECT_EQ(sub_.ArgumentosDe("IniciaComunicacaoAPE3").size(), static_cast<std::size_t>(conexoes));
}

// What the field cannot carry reaches no pump: not a number, zero or less, too wide, zero in it.
TEST_F(IONICSTest, PresetEPrecoQueNaoCabemNaoSaem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    double valor;
    bool preset;  // sent as a preset (four integer digits, two decimals)
    bool preco;   // sent as a price (four integer digits, three decimals)
  };
  const Caso casos[] = {{20.5, true, true},     {9999.99, true, true},  {0.0005, false, true},
                        {0.004, false, true},   {10000, false, false},  {0, false, false},
                        {-5, false, false},     {nan, false, false},    {1e20, false, false},
                        {std::numeric_limits<double>::infinity(), false, false}};
  PEquipamento d = Serial();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor);
    sub_.Reiniciar();
    teste::ApagarLog();
    EXPECT_EQ(d->Preset("0A", c.valor), c.preset);
    EXPECT_EQ(d->AlteraPreco("0A", c.valor, TNivelPreco::PRECO_A).sucesso, c.preco);
    EXPECT_EQ(sub_.ArgumentosDe("PresetBico").size(), c.preset ? 1u : 0u);
    EXPECT_EQ(sub_.ArgumentosDe("AlteraPPL").size(), c.preco ? 1u : 0u);
    EXPECT_EQ(Log("Preset nao enviado ao bico 0A: ").size(), c.preset ? 0u : 1u);
    EXPECT_EQ(Log("Preco nao enviado ao bico 0A: ").size(), c.preco ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vorzo::equipamento
