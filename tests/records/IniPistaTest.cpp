#include "records/IniPista.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;

// "CONFIGURAÇÃO" as a Windows program writes it, and in lower case.
const std::string kSecaoCp1252 = "CONFIGURA\xC7\xC3O";
const std::string kSecaoCp1252Minuscula = "configura\xE7\xE3o";

class IniPistaTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(raiz_.caminho() / "Conf"); }
  fs::path Arquivo() const { return raiz_.caminho() / "Conf" / "Pdv.ini"; }
  void Gravar(const std::string& bytes) const { teste::GravarArquivo(Arquivo(), bytes); }

  teste::RaizTemporaria raiz_;
  TIniPista ini_;
};

TEST_F(IniPistaTest, PdvIniFicaEmConfSobARaiz) {
  EXPECT_EQ(CaminhoIniPdv(), Arquivo());
}

TEST_F(IniPistaTest, LeituraDeTexto) {
  struct Caso {
    const char* nome;
    std::optional<std::string> arquivo;  // nullopt: no file
    std::string chave;
    std::string padrao;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"sem arquivo", std::nullopt, "PDV", "", ""},
      {"sem arquivo, padrao", std::nullopt, "PDV", "x", "x"},
      {"secao em Windows-1252", "[" + kSecaoCp1252 + "]\r\nPDV=7\r\n", "PDV", "", "7"},
      {"secao em UTF-8", "[CONFIGURAÇÃO]\nPDV=12\n", "PDV", "", "12"},
      {"UTF-8 com BOM", "\xEF\xBB\xBF[CONFIGURAÇÃO]\r\nPDV=3\r\n", "PDV", "", "3"},
      {"secao minuscula Windows-1252", "[" + kSecaoCp1252Minuscula + "]\r\nPDV=8\r\n", "PDV", "", "8"},
      {"secao capitalizada UTF-8", "[Configuração]\nPDV=9\n", "PDV", "", "9"},
      {"secao sem acentos e outra secao", "[CONFIGURACAO]\nPDV=5\n", "PDV", "", ""},
      {"chave em outra secao", "[OUTRA]\nPDV=5\n[CONFIGURAÇÃO]\nLOGANTIGO=SIM\n", "PDV", "-", "-"},
      {"chave minuscula", "[CONFIGURAÇÃO]\npdv=4\n", "PDV", "", "4"},
      {"brancos em volta", "[CONFIGURAÇÃO]\n  PDV =  006  \n", "PDV", "", "006"},
      {"aspas em volta", "[CONFIGURAÇÃO]\nPDV=\"005\"\n", "PDV", "", "005"},
      {"aspas sem par", "[CONFIGURAÇÃO]\nPDV=\"005\n", "PDV", "", "\"005"},
      {"primeira ocorrencia", "[CONFIGURAÇÃO]\nPDV=1\nPDV=2\n", "PDV", "", "1"},
      {"comentario", "[CONFIGURAÇÃO]\n;PDV=4\n", "PDV", "", ""},
      {"valor vazio", "[CONFIGURAÇÃO]\nPDV=\n", "PDV", "x", ""},
      {"LOGANTIGO minusculo fica como esta", "[" + kSecaoCp1252 + "]\r\nLOGANTIGO=sim\r\n", "LOGANTIGO", "",
       "sim"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove(Arquivo(), ec);
    if (c.arquivo) Gravar(*c.arquivo);
    EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, c.chave, c.padrao), c.esperado);
    EXPECT_EQ(IniPistaGlobal.LeIniPdvString(kSecaoConfiguracaoPdv, c.chave, c.padrao), c.esperado);
    EXPECT_EQ(LeIniPdv(kSecaoConfiguracaoPdv, c.chave, c.padrao, ""), c.esperado);
  }
}

TEST_F(IniPistaTest, CadaLeituraAbreOArquivoDeNovo) {
  Gravar("[CONFIGURAÇÃO]\nPDV=1\n");
  EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), "1");
  Gravar("[CONFIGURAÇÃO]\nPDV=2\n");
  EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), "2");
  fs::remove(Arquivo());
  EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), "");
}

TEST_F(IniPistaTest, LeituraDeInteiroEBooleano) {
  Gravar("[CONFIGURAÇÃO]\nN=12\nNEG=-3\nLETRA=abc\nGRANDE=99999999999\nMEIO=1,5\nVAZIO=\n"
         "B1=True\nB2=true\nB3=1\nB4=TRUE\n");
  struct CasoInteiro {
    const char* chave;
    int padrao;
    int esperado;
  };
  for (const auto& c : std::vector<CasoInteiro>{{"N", 0, 12},
                                                {"NEG", 0, -3},
                                                {"LETRA", 7, 7},
                                                {"GRANDE", 7, 7},
                                                {"MEIO", 7, 7},
                                                {"VAZIO", 7, 7},
                                                {"FALTA", 42, 42}}) {
    SCOPED_TRACE(c.chave);
    EXPECT_EQ(ini_.LeIniPdvInteger(kSecaoConfiguracaoPdv, c.chave, c.padrao), c.esperado);
  }
  struct CasoBooleano {
    const char* chave;
    const char* padrao;
    bool esperado;
  };
  for (const auto& c : std::vector<CasoBooleano>{{"B1", "", true},
                                                 {"B2", "True", false},
                                                 {"B3", "True", false},
                                                 {"B4", "True", false},
                                                 {"FALTA", "True", true},
                                                 {"FALTA", "true", false}}) {
    SCOPED_TRACE(std::string(c.chave) + "/" + c.padrao);
    EXPECT_EQ(ini_.LeIniPdvBoolean(kSecaoConfiguracaoPdv, c.chave, c.padrao), c.esperado);
  }
}

TEST_F(IniPistaTest, LeIniPdvDeOutroArquivo) {
  teste::GravarArquivo(raiz_.caminho() / "Conf" / "Ip.ini", "[SERVIDOR]\nEXECUTAR=SIM\n");
  EXPECT_EQ(LeIniPdv("SERVIDOR", "EXECUTAR", "", "C:\\Mirtelo\\Conf\\Ip.ini"), "SIM");
  EXPECT_EQ(LeIniPdv("SERVIDOR", "EXECUTAR", "NAO", "C:\\Mirtelo\\Conf\\Falta.ini"), "NAO");
  const fs::path local = raiz_.caminho() / "outro.ini";
  teste::GravarArquivo(local, "[A]\nB=c\n");
  EXPECT_EQ(LeIniPdv("A", "B", "", local.string()), "c");
}

TEST_F(IniPistaTest, GravacaoMantemACodificacaoEORestoDoArquivo) {
  const std::string original = "[OUTRA]\r\nX=\xE9\r\n\r\n[" + kSecaoCp1252 + "]\r\nPDV=1\r\n;nota\r\n";
  Gravar(original);
  const fs::perms modo = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(Arquivo(), modo);
  EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "002"));
  EXPECT_TRUE(ini_.GravaIniPdvInteger(kSecaoConfiguracaoPdv, "CAIXA", 4));
  EXPECT_TRUE(ini_.GravaIniPdvString("NOVA", "NOME", "João"));
  EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()),
            "[OUTRA]\r\nX=\xE9\r\n\r\n[" + kSecaoCp1252 + "]\r\nPDV=002\r\n;nota\r\nCAIXA=4\r\n\r\n[NOVA]\r\nNOME=Jo\xE3o\r\n");
  EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), "002");
  EXPECT_EQ(ini_.LeIniPdvInteger(kSecaoConfiguracaoPdv, "CAIXA", 0), 4);
  EXPECT_EQ(ini_.LeIniPdvString("NOVA", "NOME", ""), "João");
  EXPECT_EQ(ini_.LeIniPdvString("OUTRA", "X", ""), "é");
  // The file replaced keeps the mode it had.
  EXPECT_EQ(fs::status(Arquivo()).permissions() & fs::perms::all, modo);
}

TEST_F(IniPistaTest, GravacaoEmArquivoNovoEmUtf8) {
  EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "003"));
  EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()), "[CONFIGURAÇÃO]\r\nPDV=003\r\n");
  // A new file may hold a password or a token: its owner's alone.
  EXPECT_EQ(fs::status(Arquivo()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Gravar("[CONFIGURAÇÃO]\nPDV=1\n");
  EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "pdv", "Ação"));
  EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()), "[CONFIGURAÇÃO]\nPDV=Ação\n");
}

TEST_F(IniPistaTest, GravacaoRecusaTextoQueMudariaOArquivo) {
  Gravar("[CONFIGURAÇÃO]\nPDV=1\n");
  EXPECT_FALSE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "2\n[OUTRA]\nX=1"));
  EXPECT_FALSE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "A=B", "1"));
  EXPECT_FALSE(ini_.GravaIniPdvString("A]B", "PDV", "1"));
  EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()), "[CONFIGURAÇÃO]\nPDV=1\n");
  // A folder that does not exist cannot take the file.
  ini_.DefinirArquivo(raiz_.caminho() / "falta" / "Pdv.ini");
  EXPECT_FALSE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "1"));
}

}  // namespace
}  // namespace vorzo
