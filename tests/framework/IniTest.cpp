#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Erro.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace std::string_literals;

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
        CasoIni{"AcentoNoValorWindows1252", "[S]\nNOME=Jo\xE3o\n", "S", "NOME", "Jo\xC3\xA3o"},
        CasoIni{"Utf16LE", teste::Utf16(kUtf8, false), "CONFIGURA\xC3\x87\xC3\x83O", "PDV", "7"},
        CasoIni{"Utf16BE", teste::Utf16(kUtf8, true), "CONFIGURA\xC3\x87\xC3\x83O", "PDV", "7"},
        CasoIni{"Utf16SecaoSemCaixa", teste::Utf16("[portas]\r\ncom3=/dev/ttyUSB0\r\n", false), "PORTAS", "COM3",
                "/dev/ttyUSB0"},
        CasoIni{"Utf16ParSubstituto", teste::Utf16("[S]\nK=\xF0\x9F\x98\x80\n", false), "S", "K", "\xF0\x9F\x98\x80"},
        CasoIni{"CrSozinhoSeparaLinhas", "[S]\rA=1\rK=2", "S", "K", "2"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(IniArquivo, ArquivoAusenteOuPastaDaOPadrao) {
  teste::PastaTemporaria pasta;
  for (const std::filesystem::path& caminho : {pasta / "nao-existe.ini", pasta.caminho()}) {
    SCOPED_TRACE(caminho.string());
    TIniArquivo ini = TIniArquivo::Abrir(caminho);
    EXPECT_FALSE(ini.Existe());
    EXPECT_EQ(ini.Ler("S", "K", "padrao"), "padrao");
    EXPECT_FALSE(ini.TemSecao("S"));
  }
}

TEST(IniArquivo, ChavesNaOrdemDoArquivo) {
  TIniArquivo ini = TIniArquivo::DeTexto("[S]\nZ=1\nA=2\nM=3\n");
  EXPECT_EQ(ini.Chaves("s"), (std::vector<std::string>{"Z", "A", "M"}));
  EXPECT_TRUE(ini.TemChave("S", "m"));
}

// Bytes that no parser reads to their end are refused whole, with the file's name in the log,
// never read as the shorter file before the NUL.
TEST(IniArquivo, ArquivoComNulERecusado) {
  struct Caso {
    const char* nome;
    std::string bytes;
    const char* recusa;
  };
  const std::vector<Caso> casos = {
      {"NUL num comentario", "[S]\nA=1\n;nota\0x\n[PORTAS]\nCOM3=/dev/ttyUSB0\n"s, "byte NUL na posição 14"},
      {"NUL em Windows-1252", "[CONFIGURA\xC7\xC3O]\nPDV=1\0\n[PORTAS]\nCOM3=x\n"s, "byte NUL na posição 21"},
      {"NUL depois do BOM UTF-8", "\xEF\xBB\xBF\0[PORTAS]\nCOM3=x\n"s, "byte NUL na posição 4"},
      {"U+0000 em UTF-16", teste::Utf16("[S]\nA", false) + "\0\0"s + teste::Utf16("\n[PORTAS]\nCOM3=x\n", false).substr(2),
       "caractere NUL na posição 13"},
      {"UTF-16 com byte a mais", teste::Utf16("[PORTAS]\nCOM3=x\n", true) + "A", "UTF-16 com número ímpar de bytes"},
  };
  RedefinirEstadoLog();
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria pasta;
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto arquivo = pasta / ("recusado" + std::to_string(++n) + ".ini");
    teste::GravarArquivo(arquivo, c.bytes);
    const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
    EXPECT_FALSE(ini.Existe());
    EXPECT_EQ(ini.Recusa(), c.recusa);
    EXPECT_FALSE(ini.TemSecao("PORTAS"));
    EXPECT_EQ(ini.Ler("PORTAS", "COM3", "<padrao>"), "<padrao>");
    const auto linhas = teste::LinhasDoLog(arquivo.string());
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_NE(linhas[0].find("recusado"), std::string::npos) << linhas[0];
  }
  RedefinirEstadoLog();
}

TEST(LinhasIni, CrLfLfECrSozinhoTerminamLinhas) {
  struct Caso {
    const char* nome;
    std::string texto;
    std::vector<std::pair<std::string, std::string>> linhas;  // text, end
  };
  const std::vector<Caso> casos = {
      {"vazio", "", {}},
      {"sem fim", "a", {{"a", ""}}},
      {"cada fim", "a\r\nb\nc\rd", {{"a", "\r\n"}, {"b", "\n"}, {"c", "\r"}, {"d", ""}}},
      {"CR antes de CR LF", "a\r\r\nb\n", {{"a", "\r"}, {"", "\r\n"}, {"b", "\n"}}},
      {"LF CR sao dois fins", "a\n\rb", {{"a", "\n"}, {"", "\r"}, {"b", ""}}},
      {"linhas vazias", "\n\n", {{"", "\n"}, {"", "\n"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::pair<std::string, std::string>> lidas;
    for (const LinhaIni& l : LinhasIni(c.texto)) lidas.emplace_back(std::string(l.texto), std::string(l.fim));
    EXPECT_EQ(lidas, c.linhas);
  }
}

// What a file's bytes decode to is written back as the same bytes, in the same encoding.
TEST(CodificarTextoIni, VoltaAosMesmosBytes) {
  struct Caso {
    const char* nome;
    std::string bytes;
    CodificacaoIni codificacao;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"UTF-8", "[A]\nN=A\xC3\xA7\xC3\xA3o\n", CodificacaoIni::Utf8, "[A]\nN=A\xC3\xA7\xC3\xA3o\n"},
      {"UTF-8 com BOM", "\xEF\xBB\xBFN=\xE2\x82\xAC", CodificacaoIni::Utf8ComBom, "N=\xE2\x82\xAC"},
      {"Windows-1252", "N=A\xE7\xE3o \x80", CodificacaoIni::Windows1252, "N=A\xC3\xA7\xC3\xA3o \xE2\x82\xAC"},
      {"UTF-16 LE", "\xFF\xFEN\0=\0\xE7\0=\xD8\0\xDE"s, CodificacaoIni::Utf16LE,
       "N=\xC3\xA7\xF0\x9F\x98\x80"},
      {"UTF-16 BE", "\xFE\xFF\0N\0=\0\xE7\xD8=\xDE\0"s, CodificacaoIni::Utf16BE,
       "N=\xC3\xA7\xF0\x9F\x98\x80"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const TextoIni lido = LerBytesIni(c.bytes);
    EXPECT_TRUE(lido.recusa.empty());
    EXPECT_TRUE(lido.exato);
    EXPECT_EQ(lido.codificacao, c.codificacao);
    EXPECT_EQ(lido.texto, c.texto);
    EXPECT_EQ(CodificarTextoIni(lido.texto, lido.codificacao), c.bytes);
  }
  // A lone surrogate cannot come back: it reads as U+FFFD and says so.
  const TextoIni solto = LerBytesIni("\xFF\xFE\x00\xD8" "A\0"s);
  EXPECT_TRUE(solto.recusa.empty());
  EXPECT_FALSE(solto.exato);
  EXPECT_EQ(solto.texto, "\xEF\xBF\xBD" "A");
}

TEST(DecodificarTextoIni, Utf8InvalidoViraWindows1252) {
  // 0x80 is the euro sign in Windows-1252; a lone continuation byte is not UTF-8.
  EXPECT_EQ(DecodificarTextoIni("\x80"), "\xE2\x82\xAC");
  // An overlong form is not UTF-8 either.
  EXPECT_EQ(DecodificarTextoIni("\xC0\xAF"), "\xC3\x80\xC2\xAF");
  EXPECT_EQ(DecodificarTextoIni("a\xC3\xA7"), "a\xC3\xA7");
  // A controller's or library's 8-bit text is no file: bytes that would be a UTF-16 BOM stay letters.
  EXPECT_EQ(DecodificarTextoIni("\xFF\xFE" "A"), "\xC3\xBF\xC3\xBE" "A");
}

// What the writer cannot store raises, naming the file and why, and leaves nothing behind; the
// windows show that text (the POS file's writers answer false, logging it).
TEST(GravarChaveIni, OQueNaoSeGravaLevantaErroComOArquivoEOMotivo) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path arquivo = pasta / "x.ini";
  teste::GravarArquivo(pasta / "arquivo", "nao e pasta");
  struct Caso {
    const char* nome;
    std::filesystem::path caminho;
    std::string conteudo;  // written first unless empty
    std::string chave;
    const char* motivo;
  };
  const std::vector<Caso> casos = {
      {"chave com igual", arquivo, "", "A=B", "numa linha"},
      {"pasta que e um arquivo", pasta / "arquivo" / "x.ini", "", "K", "x.ini.tmp"},
      {"arquivo com NUL", arquivo, "[S]\n;\0\nK=1\n"s, "K", "recusado"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    if (!c.conteudo.empty()) teste::GravarArquivo(c.caminho, c.conteudo);
    try {
      GravarChaveIni(c.caminho, "S", c.chave, "2");
      ADD_FAILURE() << "no error";
    } catch (const Erro& e) {
      const std::string texto = e.what();
      EXPECT_NE(texto.find(c.caminho.string()), std::string::npos) << texto;
      EXPECT_NE(texto.find(c.motivo), std::string::npos) << texto;
    }
    if (!c.conteudo.empty()) {
      EXPECT_EQ(teste::LerArquivoInteiro(c.caminho), c.conteudo);
    }
    std::filesystem::remove(arquivo);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta.caminho()), {}), 1) << "only the plain file";
}

}  // namespace
}  // namespace vorzo
