#include "records/IniPista.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Erro.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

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
      {"UTF-16 LE", teste::Utf16("[CONFIGURAÇÃO]\r\nPDV=21\r\n", false), "PDV", "", "21"},
      {"UTF-16 BE, secao minuscula", teste::Utf16("[configuração]\r\nPDV=22\r\n", true), "PDV", "", "22"},
      {"CR sozinho separa chaves", "[CONFIGURAÇÃO]\nPDV=3\rLOGANTIGO=N\n", "LOGANTIGO", "", "N"},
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

// A NUL would have hidden every key after it: the POS code is then an error the sale reports (no
// sale for POS "000"), while the start's one-key read takes its default; both name the file.
TEST_F(IniPistaTest, ArquivoRecusadoNaoEhLidoAteONul) {
  RedefinirEstadoLog();
  Gravar("[CONFIGURAÇÃO]\n;nota\0\nPDV=5\nLOGANTIGO=SIM\n"s);
  try {
    ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", "");
    ADD_FAILURE() << "a refused Pdv.ini read as a file";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Arquivo INI recusado: Pdv.ini (byte NUL na posição 23)");
  }
  EXPECT_THROW(ini_.LeIniPdvInteger(kSecaoConfiguracaoPdv, "PDV", 0), Erro);
  EXPECT_EQ(LeIniPdv(kSecaoConfiguracaoPdv, "LOGANTIGO", "padrao"), "padrao");
  EXPECT_EQ(teste::LinhasDoLog(Arquivo().string()).size(), 3u);
  RedefinirEstadoLog();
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

// Nothing that would not read back as written replaces the file: it stays as it was and the
// writer answers false.
TEST_F(IniPistaTest, GravacaoRecusaTextoQueMudariaOArquivo) {
  struct Caso {
    const char* nome;
    std::string original;
    std::string secao, chave, valor;
  };
  const std::string simples = "[CONFIGURAÇÃO]\nPDV=1\n";
  const std::vector<Caso> casos = {
      {"quebra no valor", simples, std::string(kSecaoConfiguracaoPdv), "PDV", "2\n[OUTRA]\nX=1"},
      {"CR sozinho no valor", simples, std::string(kSecaoConfiguracaoPdv), "PDV", "2\rX=1"},
      {"NUL no valor", simples, std::string(kSecaoConfiguracaoPdv), "PDV", "2\0X=1"s},
      {"igual na chave", simples, std::string(kSecaoConfiguracaoPdv), "A=B", "1"},
      {"colchete na secao", simples, "A]B", "PDV", "1"},
      {"arquivo com NUL", "[CONFIGURAÇÃO]\n;nota\0\nPDV=1\n"s, std::string(kSecaoConfiguracaoPdv), "PDV", "2"},
      {"caractere que o Windows-1252 nao tem", "[" + kSecaoCp1252 + "]\r\nPDV=1\r\n",
       std::string(kSecaoConfiguracaoPdv), "PDV", "\xE2\x86\x92"},
      {"brancos em volta do valor", simples, std::string(kSecaoConfiguracaoPdv), "PDV", " 2 "},
      {"aspas em volta do valor", simples, std::string(kSecaoConfiguracaoPdv), "PDV", "\"2\""},
      // The writer matches the section by its accented letters in any case; the readers do not.
      {"secao que os leitores nao acham", "[CONFIGURA\xC3\xA7\xC3\x83O]\nPDV=1\n",
       std::string(kSecaoConfiguracaoPdv), "PDV", "2"},
      {"UTF-16 com substituto solto", "\xFF\xFE[\0S\0]\0\n\0K\0=\0\x00\xD8\n\0"s, "S", "K", "2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Gravar(c.original);
    EXPECT_FALSE(ini_.GravaIniPdvString(c.secao, c.chave, c.valor));
    EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()), c.original);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(Arquivo().parent_path()), {}),
              std::vector<fs::path>{Arquivo()})
        << "no temporary file is left behind";
  }
  // A folder that does not exist cannot take the file.
  ini_.DefinirArquivo(raiz_.caminho() / "falta" / "Pdv.ini");
  EXPECT_FALSE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "1"));
}

// The writer splits lines where the readers do: a key after a lone CR is a key of its own, and
// every line end stays as it was.
TEST_F(IniPistaTest, GravacaoSeparaLinhasComoOsLeitores) {
  Gravar("[CONFIGURAÇÃO]\nPDV=3\rLOGANTIGO=N\r\n;fim");
  EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "4"));
  EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()), "[CONFIGURAÇÃO]\nPDV=4\rLOGANTIGO=N\r\n;fim\r\n");
  EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "LOGANTIGO", ""), "N");
  EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "LOGANTIGO", "SIM"));
  EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()), "[CONFIGURAÇÃO]\nPDV=4\rLOGANTIGO=SIM\r\n;fim\r\n");
  EXPECT_EQ(LeIniPdv(kSecaoConfiguracaoPdv, "LOGANTIGO", ""), "SIM");
  EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), "4");
}

// A UTF-16 file is written back in UTF-16 of its byte order, every other line as it was.
TEST_F(IniPistaTest, GravacaoEmUtf16FicaEmUtf16) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "BE" : "LE");
    Gravar(teste::Utf16("[OUTRA]\r\nX=é\r\n[CONFIGURAÇÃO]\r\nPDV=1\r\n;nota\r\n", bigEndian));
    EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "PDV", "002"));
    EXPECT_TRUE(ini_.GravaIniPdvString(kSecaoConfiguracaoPdv, "NOME", "João \xF0\x9F\x98\x80"));
    EXPECT_EQ(teste::LerArquivoInteiro(Arquivo()),
              teste::Utf16("[OUTRA]\r\nX=é\r\n[CONFIGURAÇÃO]\r\nPDV=002\r\n;nota\r\nNOME=João \xF0\x9F\x98\x80\r\n",
                    bigEndian));
    EXPECT_EQ(ini_.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), "002");
    EXPECT_EQ(ini_.LeIniPdvString("OUTRA", "X", ""), "é");
  }
}

}  // namespace
}  // namespace vorzo
