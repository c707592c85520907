#include "forecourt/CompanyTech.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/Erro.hpp"

namespace vorzo::equipamento {
namespace {

TEST(CompanyTech, Checksum) {
  struct Caso {
    const char* comando;
    bool semPrimeiro;
    const char* esperado;
  };
  for (const Caso& c : {
           Caso{"&A", false, "&A67"},
           Caso{"", false, "00"},
           Caso{">?000206", true, ">?00020667"},
           Caso{">?000402A1", true, ">?000402A1D7"},
           Caso{">!000202", true, ">!00020245"},
           Caso{"&A2", false, "&A299"},
           Caso{"?A", false, "?A80"},
           // The sum wraps at 256.
           Caso{"\xFF\x02", false, "\xFF\x02" "01"},
       })
    EXPECT_EQ(AdicionaChecksum(c.comando, c.semPrimeiro), c.esperado) << c.comando;
}

TEST(CompanyTech, Divisores) {
  struct Caso {
    const char* codigo;
    int quantidade, precoUnitario, valorTotal;
  };
  for (const Caso& c : {
           Caso{"04", 10, 1, 1},
           Caso{"20", 1, 100, 1},
           Caso{"03", 1, 1, 1000},
           Caso{"00", 1, 1, 1},
           Caso{"3F", 1000, 1000, 1000},
           Caso{"2a", 100, 100, 100},
       }) {
    EXPECT_EQ(DivisorQuantidade(c.codigo), c.quantidade) << c.codigo;
    EXPECT_EQ(DivisorPrecoUnitario(c.codigo), c.precoUnitario) << c.codigo;
    EXPECT_EQ(DivisorValorTotal(c.codigo), c.valorTotal) << c.codigo;
  }
  for (const char* invalido : {"G1", "", "0x"}) {
    EXPECT_THROW(DivisorQuantidade(invalido), ErroConversao) << invalido;
    EXPECT_THROW(DivisorPrecoUnitario(invalido), ErroConversao) << invalido;
    EXPECT_THROW(DivisorValorTotal(invalido), ErroConversao) << invalido;
  }
}

TEST(CompanyTech, TabelaELocalizacaoDeBicos) {
  const auto& t = TabelaCodigosBico();
  EXPECT_EQ(t.front().Id, 1);
  EXPECT_EQ(std::string(t.front().Codigo1) + t.front().Codigo2 + t.front().Codigo3 + t.front().Codigo4, "044484C4");
  EXPECT_EQ(t.back().Id, 48);
  EXPECT_EQ(std::string(t.back().Codigo1) + t.back().Codigo2 + t.back().Codigo3 + t.back().Codigo4, "3373B3F3");

  struct Caso {
    const char* codigo;
    int bico;
  };
  for (const Caso& c : {Caso{"c4", 1}, Caso{"04", 1}, Caso{"34", 0}, Caso{"F3", 48}, Caso{"", 0}, Caso{"4a", 7},
                        Caso{"03", 0}, Caso{"C4 ", 0}})
    EXPECT_EQ(LocalizaCodigoBico(c.codigo), c.bico) << c.codigo;
}

}  // namespace
}  // namespace vorzo::equipamento
