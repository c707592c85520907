#include <gtest/gtest.h>

#include "framework/Ini.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

struct CasoIni {
  const char* nome;
  std::string bytes;  // file content as stored on disk
  const char* secao;
  const char* chave;
  const char* esperado;  // with default "<padrao>"
};

void PrintTo(const CasoIni& c, std::ostream* os) { *os << c.nome; }

class IniArquivoTest : public ::testing::TestWithParam<CasoIni> {};

TEST_P(IniArquivoTest, LeOValorDoArquivo) {
  const CasoIni& c = GetParam();
  teste::PastaTemporaria pasta;
  auto arquivo = pasta / "teste.ini";
  teste::GravarArquivo(arquivo, c.bytes);
  TIniArquivo ini = TIniArquivo::Abrir(arquivo);
  EXPECT_TRUE(ini.Existe());
  EXPECT_EQ(ini.Ler(c.secao, c.chave, "<padrao>"), c.esperado);
}

const std::string kUtf8 = "[CONFIGURA\xC3\x87\xC3\x83O]\r\nPDV=7\r\n";
const std::string kCp1252 = "[CONFIGURA\xC7\xC3O]\r\nPDV=8\r\n";
const std::string kBom = "\xEF\xBB\xBF[BANCO DE DADOS]\nIP=10.0.0.1\n";

INSTANTIATE_TEST_SUITE_P(
    Casos, IniArquivoTest,
    ::testing::Values(
        CasoIni{"Utf8", kUtf8, "CONFIGURA\xC3\x87\xC3\x83O", "PDV", "7"},
        CasoIni{"Windows1252", kCp1252, "CONFIGURA\xC3\x87\xC3\x83O", "PDV", "8"},
        CasoIni{"BomUtf8", kBom, "BANCO DE DADOS", "IP", "10.0.0.1"},
        CasoIni{"SecaoEChaveSemCaixa", "[Banco De Dados]\nPorta=5433\n", "BANCO DE DADOS", "PORTA", "5433"},
        CasoIni{"ValorAparado", "[S]\nK =   valor com espaco   \n", "S", "K", "valor com espaco"},
        CasoIni{"PrimeiraOcorrenciaVence", "[S]\nK=primeiro\nK=segundo\n", "S", "K", "primeiro"},
        CasoIni{"PrimeiraOcorrenciaEmSecaoRepetida", "[S]\nK=a\n[T]\nX=1\n[S]\nK=b\n", "S", "K", "a"},
        CasoIni{"ChaveAusente", "[S]\nK=1\n", "S", "OUTRA", "<padrao>"},
        CasoIni{"SecaoAusente", "[S]\nK=1\n", "T", "K", "<padrao>"},
        CasoIni{"ValorVazio", "[S]\nK=\n", "S", "K", ""},
        CasoIni{"AcentoNoValorWindows1252", "[S]\nNOME=Jo\xE3o\n", "S", "NOME", "Jo\xC3\xA3o"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(IniArquivo, ArquivoAusenteDaOPadrao) {
  teste::PastaTemporaria pasta;
  TIniArquivo ini = TIniArquivo::Abrir(pasta / "nao-existe.ini");
  EXPECT_FALSE(ini.Existe());
  EXPECT_EQ(ini.Ler("S", "K", "padrao"), "padrao");
  EXPECT_FALSE(ini.TemSecao("S"));
}

TEST(IniArquivo, ChavesNaOrdemDoArquivo) {
  TIniArquivo ini = TIniArquivo::DeTexto("[S]\nZ=1\nA=2\nM=3\n");
  EXPECT_EQ(ini.Chaves("s"), (std::vector<std::string>{"Z", "A", "M"}));
  EXPECT_TRUE(ini.TemChave("S", "m"));
}

TEST(DecodificarTextoIni, Utf8InvalidoViraWindows1252) {
  // 0x80 is the euro sign in Windows-1252; a lone continuation byte is not UTF-8.
  EXPECT_EQ(DecodificarTextoIni("\x80"), "\xE2\x82\xAC");
  // An overlong form is not UTF-8 either.
  EXPECT_EQ(DecodificarTextoIni("\xC0\xAF"), "\xC3\x80\xC2\xAF");
  EXPECT_EQ(DecodificarTextoIni("a\xC3\xA7"), "a\xC3\xA7");
}

}  // namespace
}  // namespace vorzo
