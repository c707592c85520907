// The ControlTech driver against its stand-in library, loaded from its build path.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "DriverBibliotecaTeste.hpp"
#include "forecourt/drivers/ControlTech.hpp"
#include "framework/DataHora.hpp"

namespace vorzo::equipamento {
namespace {

namespace fs = std::filesystem;

// A pump side's configuration with the eight positions' numbers (position 16 is no number).
std::string Lado(const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4,
                 const std::string& p5, const std::string& p6, const std::string& p7, const std::string& p8) {
  return "CFG0101" + p1 + p2 + p3 + p4 + "-" + p5 + p6 + p7 + p8;
}

// A fueling record of 101 characters.
std::string Registro(char tipo, char marca, const std::string& virgula, const std::string& data = "151226") {
  std::string r;
  r += tipo;             // 1
  r += "0000";           // 2-5
  r += marca;            // 6
  r += "0123";           // 7-10 register
  r += "05";             // 11-12 nozzle
  r += "143015";         // 13-18 hhmmss
  r += data;             // 19-24 ddmmyy
  r += virgula;          // 25
  r += "0";              // 26
  r += "5990";           // 27-30 unit price
  r += "00020000";       // 31-38 quantity
  r += "00011980";       // 39-46 amount
  r += "12345678";       // 47-54 totalizer, low digits
  r += "00000000";       // 55-62
  r += "CARTAO01";       // 63-70 card
  r += std::string(21, '0');  // 71-91
  r += "01";             // 92-93 totalizer, high digits
  r += std::string(8, '0');   // 94-101
  return r;
}

class ControlTechTest : public DriverBibliotecaTeste {
 protected:
  ControlTechTest() : DriverBibliotecaTeste("CTECH", VORZO_SUBSTITUTO_CTECH) {}

  std::shared_ptr<TControlTech> Conectado(std::vector<TBico> bicos = {}) {
    return std::dynamic_pointer_cast<TControlTech>(Serial(std::move(bicos)));
  }
};

TEST_F(ControlTechTest, ConectarPassaOsArgumentosDaLinhaEFalhaQuandoABibliotecaRecusa) {
  PEquipamento d = Driver();
  EXPECT_TRUE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                          "3", "10.0.0.5"));
  EXPECT_TRUE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO,
                          "2001", "10.0.0.5"));
  EXPECT_EQ(sub_.ArgumentosDe("InicializaCom"), (std::vector<std::string>{"3,,0", "0,10.0.0.5,2001"}));
  EXPECT_EQ(sub_.ArgumentosDe("GetConfig").size(), 48u);  // 6 pumps x 4 sides, each time

  // A line the library did not open is not connected, and its configuration is not read.
  sub_.Reiniciar();
  sub_.DefinirResultado("InicializaCom", 7);
  EXPECT_FALSE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                           "3", ""));
  EXPECT_TRUE(sub_.ArgumentosDe("GetConfig").empty());
  EXPECT_FALSE(Log("InicializaCom retornou 7").empty());
}

TEST_F(ControlTechTest, AConfiguracaoGuardaOsNumerosDeCadaLadoRespondido) {
  sub_.EnfileirarTexto("GetConfig", Lado("01", "02", "00", "00", "05", "00", "00", "00"));
  sub_.EnfileirarTexto("GetConfig", Lado("00", "00", "00", "00", "00", "00", "00", "00"));
  auto d = Conectado();
  EXPECT_EQ(d->Bicosct(), (TBicosct{1, 2, 5}));
  const std::vector<std::string> chamadas = sub_.ArgumentosDe("GetConfig");
  ASSERT_EQ(chamadas.size(), 24u);
  EXPECT_EQ(chamadas.front(), "1,1");
  EXPECT_EQ(chamadas[1], "1,2");
  EXPECT_EQ(chamadas.back(), "6,4");
}

TEST_F(ControlTechTest, AbastecimentoLidoDoRegistro) {
  auto d = Conectado();
  sub_.EnfileirarTexto("GetAbastecimento", Registro('o', '0', "3"));
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->abt_cd_reg_automacao, 123);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "05");
  EXPECT_EQ(a->abt_ds_cod_virgula, "3");
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.0);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 119.8);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1123456.78);
  EXPECT_EQ(a->abt_ds_cartao_1, "CARTAO01");
  EXPECT_EQ(a->abt_ds_string_full, Registro('o', '0', "3"));
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_tm_duracao, "00:00:00");
  EXPECT_EQ(a->abt_dt_abastecimento, TDateTime{CodificarDataHora(PartesDataHora{2026, 12, 15, 0, 0, 0, 0})});
  EXPECT_EQ(a->abt_tm_abastecimento, TTime{CodificarDataHora(PartesDataHora{1899, 12, 30, 14, 30, 15, 0})});
  EXPECT_EQ(a->abt_ds_erro, "");
  EXPECT_EQ(Log("[RX]-GetAbast-" + Registro('o', '0', "3")).size(), 1u);

  // Any other comma digit divides the price by 100.
  sub_.EnfileirarTexto("GetAbastecimento", Registro('o', '0', "2"));
  EXPECT_DOUBLE_EQ(d->LerAbastecimento(0)->abt_vl_preco_unitario, 59.9);

  // A date that cannot be read: now, and the mark in the error text.
  sub_.EnfileirarTexto("GetAbastecimento", Registro('o', '0', "3", "321326"));
  EXPECT_EQ(d->LerAbastecimento(0)->abt_ds_erro, "[Data Hora Tempo inválidos]");

  d->IncrementarPonteiroAbastecimento(*a);
  EXPECT_EQ(sub_.ArgumentosDe("ApagaAbastecimento"), std::vector<std::string>{"123"});
}

TEST_F(ControlTechTest, SemAbastecimentoAReceberDaNulo) {
  auto d = Conectado();
  sub_.EnfileirarTexto("GetAbastecimento", Registro('o', 'A', "3"));  // "A" in sixth place
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  sub_.EnfileirarTexto("GetAbastecimento", Registro('x', '0', "3"));  // not a fueling
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);  // the library answers 1: nothing
}

TEST_F(ControlTechTest, StatusDosNumerosConfiguradosComOMapeamento) {
  sub_.EnfileirarTexto("GetConfig", Lado("01", "02", "05", "07", "08", "09", "11", "12"));
  auto d = Conectado(
      {Bico("01"), Bico("02"), Bico("05"), Bico("07"), Bico("08"), Bico("09"), Bico("11"), Bico("12")});
  // The library writes its status as a text: the last one fills the buffer it is given.
  for (const char* s : {"P", "O", "L", "e", "A", "B", "X", "P123456"}) sub_.EnfileirarTexto("GetStatusBico", s);
  EXPECT_EQ(d->LerStatus(), "LFCFABXL");
  // Each call gets a zeroed buffer.
  EXPECT_EQ(sub_.ArgumentosDe("GetStatusBico"),
            (std::vector<std::string>{"1", "2", "5", "7", "8", "9", "11", "12"}));
  std::string porBico;
  for (const TBico& b : d->GetBicos()) porBico += b.bic_fl_status;
  EXPECT_EQ(porBico, "LFCFABXL");

  // A number the library does not answer is skipped.
  sub_.EnfileirarTexto("GetStatusBico", "P");
  EXPECT_EQ(d->LerStatus(), "L");
}

TEST_F(ControlTechTest, PresetEmSeteDigitosEModosDaBomba) {
  auto d = Conectado();
  EXPECT_TRUE(d->Preset(" 05", 12.5));
  sub_.EnfileirarResultado("PresetValor", 3);
  EXPECT_FALSE(d->Preset("05", 12.5));
  EXPECT_EQ(sub_.ArgumentosDe("PresetValor"), (std::vector<std::string>{"5,0001250", "5,0001250"}));
  EXPECT_FALSE(d->PresetIdentificado("05", 12.5, "0000000000000042", TIdentificadorPreset::Cliente,
                                     TTipoPreset::Volume, false));

  EXPECT_TRUE(d->AlteraEstadoBico("05", TEquipamentoModoBomba::Libera));
  EXPECT_TRUE(d->AlteraEstadoBico("05", TEquipamentoModoBomba::AutorizaUnicoAbastecimento));
  sub_.EnfileirarResultado("CancelaAutorizacao", 1);
  EXPECT_FALSE(d->AlteraEstadoBico("06", TEquipamentoModoBomba::Bloqueia));
  EXPECT_TRUE(d->AlteraEstadoBico("06", TEquipamentoModoBomba::ParaAbastecimento));
  EXPECT_FALSE(d->AlteraEstadoBico("06", TEquipamentoModoBomba::HabilitarSensor));
  EXPECT_EQ(sub_.ArgumentosDe("AutorizaAbastecimento"), (std::vector<std::string>{"5", "5"}));
  EXPECT_EQ(sub_.ArgumentosDe("CancelaAutorizacao"), (std::vector<std::string>{"6", "6"}));
}

// The preset's fixed-number field drops the fraction past its two decimals; what is not a value
// the field can carry reaches no pump, and the line says why.
TEST_F(ControlTechTest, PresetTruncadoERecusaDoQueNaoCabe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    double valor;
    const char* campo;  // null: nothing sent, false and the refusal's line
  };
  const Caso casos[] = {
      {12.345, "0001234"}, {12.349, "0001234"}, {1.15, "0000115"},  {99999.99, "9999999"}, {0.01, "0000001"},
      {0, nullptr},        {-5, nullptr},       {nan, nullptr},     {1e20, nullptr},       {100000, nullptr},
      {0.009, nullptr},    {std::numeric_limits<double>::infinity(), nullptr},
  };
  auto d = Conectado();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor);
    sub_.Reiniciar();
    teste::ApagarLog();
    EXPECT_EQ(d->Preset("05", c.valor), c.campo != nullptr);
    EXPECT_EQ(sub_.ArgumentosDe("PresetValor"),
              c.campo ? std::vector<std::string>{"5," + std::string(c.campo)} : std::vector<std::string>{});
    EXPECT_EQ(Log("Preset nao enviado ao bico 05: ").size(), c.campo ? 0u : 1u);
  }
}

TEST_F(ControlTechTest, TotaisDoRegistroDeEncerrantes) {
  auto d = Conectado();
  sub_.EnfileirarTexto("GetEncerrantes", "ABC00123456XXXXXXXX599000");
  const retornoTotaisBico t = d->LeituraTotaisBico("05");
  EXPECT_EQ(t.BicDsCodigoConcentrador, "05");
  EXPECT_DOUBLE_EQ(t.Encerrante, 1234.56);
  EXPECT_DOUBLE_EQ(t.Preco, 5.99);
  EXPECT_EQ(d->LeituraTotaisBico("05").BicDsCodigoConcentrador, "");  // nothing queued: 1
}

TEST_F(ControlTechTest, PrecoPeloCodigoDeVirgula) {
  auto d = Conectado({Bico("02", "2"), Bico("03", "3"), Bico("07")});
  const retornoTrocaPreco duas = d->AlteraPreco("02", 5.99, TNivelPreco::PRECO_A);
  EXPECT_TRUE(duas.sucesso);
  EXPECT_DOUBLE_EQ(duas.precoFormatado, 5.99);
  const retornoTrocaPreco tres = d->AlteraPreco("03", 5.999, TNivelPreco::PRECO_A);
  EXPECT_TRUE(tres.sucesso);
  EXPECT_DOUBLE_EQ(tres.precoFormatado, 5.999);
  EXPECT_EQ(sub_.ArgumentosDe("AlteraPreco"), (std::vector<std::string>{"2,0599", "3,5999"}));

  sub_.EnfileirarResultado("AlteraPreco", 2);
  EXPECT_FALSE(d->AlteraPreco("02", 6.09, TNivelPreco::PRECO_A).sucesso);
  EXPECT_FALSE(d->AlteraPreco("07", 6.09, TNivelPreco::PRECO_A).sucesso);
  EXPECT_EQ(Log("Cod Virgula  bico 07 nao configurado").size(), 1u);

  // A price the field cannot carry is not sent: four digits, by the comma code.
  struct Caso {
    const char* bico;
    double preco;
  };
  const Caso recusados[] = {{"02", std::numeric_limits<double>::quiet_NaN()},
                            {"02", -5.99},
                            {"02", 0},
                            {"02", 100},
                            {"03", 10},
                            {"03", 1e20},
                            {"03", 0.0004}};
  for (const Caso& c : recusados) {
    SCOPED_TRACE(std::string(c.bico) + " " + std::to_string(c.preco));
    sub_.Reiniciar();
    teste::ApagarLog();
    const retornoTrocaPreco r = d->AlteraPreco(c.bico, c.preco, TNivelPreco::PRECO_A);
    EXPECT_FALSE(r.sucesso);
    EXPECT_TRUE(sub_.ArgumentosDe("AlteraPreco").empty());
    EXPECT_EQ(Log(std::string("Preco nao enviado ao bico ") + c.bico + ": ").size(), 1u);
  }
}

TEST_F(ControlTechTest, BibliotecaQueOutroPoderiaTerPostoOuIncompletaNaoConecta) {
  teste::PastaTemporaria pasta;
  fs::permissions(pasta.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path copia = pasta / "ControlTech32.so";
  fs::copy_file(VORZO_SUBSTITUTO_CTECH, copia);
  fs::permissions(copia, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_write);

  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  struct Caso {
    fs::path biblioteca;
    std::string linha;
  } casos[] = {
      {copia, copia.string() + ": biblioteca recusada: arquivo " + copia.string() + " tem escrita para o grupo ou outros"},
      {VORZO_SUBSTITUTO_CTECH_INCOMPLETO, std::string(VORZO_SUBSTITUTO_CTECH_INCOMPLETO) +
                                              ": simbolo AlteraPreco nao encontrado"},
  };
  for (const Caso& c : casos) {
    TControlTech d(criacao, c.biblioteca);
    EXPECT_FALSE(d.Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial, TTipoStringFull::UMCARTAO,
                            "3", ""))
        << c.biblioteca;
    EXPECT_EQ(Log("ERRO->ControlTech: " + c.linha).size(), 1u) << c.linha;
  }
}

}  // namespace
}  // namespace vorzo::equipamento
