#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

// A FIFO put under a settings file's name (in a folder another account writes) reads as no file,
// at once: the reader, root's configurator at its opening among them, is never held on it.
TEST(IniArquivo, FifoNoLugarDoArquivoNaoPrendeOLeitor) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  ASSERT_EQ(::mkfifo(arquivo.c_str(), 0600), 0);
  teste::ProcessoComo leitor(::geteuid(), ::getegid(), [&](teste::ProcessoComo::Controle&) {
    const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
    if (ini.Existe() || ini.TemSecao("BANCO DE DADOS")) ::_exit(6);
  });
  EXPECT_EQ(leitor.Encerrar(5000), 0);
}

// A file there that this process may not read is no missing file: the reader says so, by name,
// and whoever asks can tell it from none (a service would otherwise run on every default).
TEST(IniArquivo, ArquivoQueOProcessoNaoPodeLerDizPorQue) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root reads as another account";
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria pasta;
  std::filesystem::permissions(pasta.caminho(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  teste::GravarArquivo(arquivo, "[SEGURANCA]\r\nTOKEN_ACESSO=abc\r\n");
  ASSERT_EQ(::chmod(arquivo.c_str(), 0600), 0);
  const std::string esperado = "não foi possível ler " + arquivo.string() + ": Permission denied";
  teste::ProcessoComo leitor(4242, 4242, [&](teste::ProcessoComo::Controle&) {
    const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
    if (!ini.Ilegivel()) ::_exit(6);
    if (ini.Recusa() != esperado) ::_exit(7);
    if (ini.TemSecao("SEGURANCA") || ini.Existe()) ::_exit(8);
    // No file at all is still no refusal.
    const TIniArquivo ausente = TIniArquivo::Abrir(pasta / "nada.ini");
    if (ausente.Ilegivel() || !ausente.Recusa().empty()) ::_exit(9);
  });
  EXPECT_EQ(leitor.Encerrar(10000), 0);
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

// The settings file of a service that runs as its own user is written by root (the configurator):
// it must stay that user's, or the service can no longer read it.
TEST(GravarChaveIni, MantemODonoEOGrupoDoArquivo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  teste::PastaTemporaria pasta;
  struct Caso {
    const char* nome;
    bool existe;        // the file is there (of that owner); else the folder is
    uid_t uid;
    gid_t gid;
    mode_t modo;        // the file's, and what it keeps
  };
  const Caso casos[] = {
      {"arquivo de outro usuario", true, 4242, 4243, 0600},
      {"arquivo de outro usuario, lido pelo grupo", true, 4244, 4245, 0640},
      {"arquivo novo numa pasta de outro usuario", false, 4246, 4247, 0600},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::filesystem::path dir = pasta / c.nome;
    std::filesystem::create_directories(dir);
    const std::filesystem::path arquivo = dir / "PDVService.ini";
    if (c.existe) {
      teste::GravarArquivo(arquivo, "[BANCO DE DADOS]\r\nNOME_BASE=antiga\r\n");
      ASSERT_EQ(::chown(arquivo.c_str(), c.uid, c.gid), 0) << std::strerror(errno);
      ASSERT_EQ(::chmod(arquivo.c_str(), c.modo), 0);
    } else {
      ASSERT_EQ(::chown(dir.c_str(), c.uid, c.gid), 0) << std::strerror(errno);
    }
    GravarChaveIni(arquivo, "BANCO DE DADOS", "NOME_BASE", "posto");
    struct stat st {};
    ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, c.modo);
    EXPECT_EQ(TIniArquivo::Abrir(arquivo).Ler("BANCO DE DADOS", "NOME_BASE"), "posto");
  }
}

// A writer that may not give the file back to its owner (not root) still writes it, and says so.
TEST(GravarChaveIni, DonoQueNaoSeMantemFicaNoLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a writer as another user";
  teste::PastaTemporaria pasta;
  ASSERT_EQ(::chmod(pasta.caminho().c_str(), 0777), 0);
  const std::filesystem::path arquivo = pasta / "x.ini";
  teste::GravarArquivo(arquivo, "[S]\nK=1\n");
  ASSERT_EQ(::chown(arquivo.c_str(), 4243, 4243), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(arquivo.c_str(), 0644), 0);
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    ::close(tubo[0]);
    if (::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(2);
    // The warnings' mirror: this user may not write the log file.
    DefinirEspelhoLog([fd = tubo[1]](const std::string& linha) {
      const std::string l = linha + "\n";
      [[maybe_unused]] const ssize_t n = ::write(fd, l.data(), l.size());
    });
    try {
      GravarChaveIni(arquivo, "S", "K", "2");
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string dito;
  char buf[512];
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) dito.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  EXPECT_NE(dito.find("Arquivo INI " + arquivo.string() + ": não foi possível manter o dono (uid 4243, gid 4243): "),
            std::string::npos)
      << dito;
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(teste::LerArquivoInteiro(arquivo), "[S]\nK=2\n");
}

// Root (the configurator) writes the settings in a folder of the service's user, who could plant a
// link under any name the writer is known to use: whatever it points to stays as it was.
TEST(GravarChaveIni, LinkPlantadoNaPastaNaoEhSeguido) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path conf = pasta / "Conf";
  std::filesystem::create_directories(conf);
  const std::filesystem::path alvo = pasta / "shadow";
  teste::GravarArquivo(alvo, "root:segredo\n");
  ASSERT_EQ(::chmod(alvo.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(conf.c_str(), 4242, 4242), 0) << std::strerror(errno);
  }
  const std::filesystem::path arquivo = conf / "PDVService.ini";
  teste::GravarArquivo(arquivo, "[BANCO DE DADOS]\r\nPORTA=5432\r\n");
  const std::string nome = arquivo.filename().string();
  const std::vector<std::string> plantados = {
      nome + ".tmp" + std::to_string(::getpid()), nome + ".tmp" + std::to_string(::getpid() + 1), nome + ".tmp",
      nome + ".lock", nome + ".new", nome + "~", nome + ".bak", ".lock"};
  for (const std::string& p : plantados) std::filesystem::create_symlink(alvo, conf / p);
  struct stat antes {};
  ASSERT_EQ(::stat(alvo.c_str(), &antes), 0);

  GravarChaveIni(arquivo, "BANCO DE DADOS", "NOME_BASE", "posto");

  EXPECT_EQ(teste::LerArquivoInteiro(alvo), "root:segredo\n");
  struct stat depois {};
  ASSERT_EQ(::stat(alvo.c_str(), &depois), 0);
  EXPECT_EQ(depois.st_uid, antes.st_uid);
  EXPECT_EQ(depois.st_gid, antes.st_gid);
  EXPECT_EQ(depois.st_mode, antes.st_mode);
  EXPECT_EQ(TIniArquivo::Abrir(arquivo).Ler("BANCO DE DADOS", "NOME_BASE"), "posto");
  for (const std::string& p : plantados) EXPECT_TRUE(std::filesystem::is_symlink(conf / p)) << p;
  // Nothing else was left in the folder: the temporary file took the name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(conf), {}),
            static_cast<std::ptrdiff_t>(plantados.size() + 1));
}

// The names in a folder, sorted.
std::vector<std::string> Nomes(const std::filesystem::path& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

// A write run in a child process of this account, so that one that hangs is ended instead of the
// test: its exit code (0 written, 5 refused with its text on `erro`, -1 ended past the bound).
int GravarEmFilho(const std::filesystem::path& arquivo, std::string& erro, int limiteMs = 5000) {
  teste::ProcessoComo filho(::geteuid(), ::getegid(), [&](teste::ProcessoComo::Controle&) {
    try {
      GravarChaveIni(arquivo, "BANCO DE DADOS", "NOME_BASE", "posto");
    } catch (const Erro& e) {
      const std::string texto = e.what();
      [[maybe_unused]] const ssize_t n = ::write(2, texto.data(), texto.size());
      ::_exit(5);
    }
  });
  return filho.Encerrar(limiteMs, &erro);
}

// Root (the configurator) writes the settings in a folder another account may write: whatever
// that account puts at the file's own name other than a regular file (a link to a root-only file,
// a FIFO, a folder) is refused at once in the writer's own words, and nothing it points to is read
// or changed.
TEST(GravarChaveIni, OQueNaoEhArquivoComumNoProprioNomeEhRecusado) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path alvo = pasta / "shadow";
  teste::GravarArquivo(alvo, "root:segredo\n");
  ASSERT_EQ(::chmod(alvo.c_str(), 0600), 0);
  const std::filesystem::path conf = pasta / "Conf";
  const std::filesystem::path arquivo = conf / "PDVService.ini";
  struct Caso {
    const char* nome;
    std::function<void()> plantar;
    const char* motivo;
    std::filesystem::file_type tipo;
  };
  const Caso casos[] = {
      {"link", [&] { std::filesystem::create_symlink(alvo, arquivo); }, "é um link", std::filesystem::file_type::symlink},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(arquivo.c_str(), 0600), 0); }, "não é um arquivo comum",
       std::filesystem::file_type::fifo},
      {"pasta", [&] { std::filesystem::create_directory(arquivo); }, "não é um arquivo comum",
       std::filesystem::file_type::directory},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(conf);
    std::filesystem::create_directories(conf);
    c.plantar();
    std::string erro;
    EXPECT_EQ(GravarEmFilho(arquivo, erro), 5) << erro;
    EXPECT_EQ(erro.rfind("Arquivo INI não gravado: " + arquivo.string() + " (", 0), 0u) << erro;
    EXPECT_NE(erro.find(c.motivo), std::string::npos) << erro;
    EXPECT_EQ(std::filesystem::symlink_status(arquivo).type(), c.tipo);
    EXPECT_EQ(Nomes(conf), std::vector<std::string>{"PDVService.ini"});
    EXPECT_EQ(teste::LerArquivoInteiro(alvo), "root:segredo\n");
    EXPECT_EQ(std::filesystem::status(alvo).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// A writer killed between its temporary file and the rename leaves that file, a whole copy of the
// settings and their secrets: the next writer of the file removes every one it finds, and nothing
// else (another file's, a link or a folder that merely looks like one, a name it never draws).
TEST(GravarChaveIni, TemporariosDeUmEscritorMortoSaemNaGravacaoSeguinte) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  teste::GravarArquivo(arquivo, "[SEGURANCA]\r\nTOKEN_ACESSO=t0k3n\r\n");
  // Killed as it syncs its temporary file, before the rename.
  auto escritorMorto = [&] {
    teste::ProcessoComo morto(::geteuid(), ::getegid(), [&](teste::ProcessoComo::Controle&) {
      DefinirChamadasGravacaoIni({[](int) {
                                    ::raise(SIGKILL);
                                    return 0;
                                  },
                                  {}});
      GravarChaveIni(arquivo, "BANCO DE DADOS", "PORTA", "5432");
    });
    EXPECT_EQ(morto.Encerrar(), -1);
    std::vector<std::string> deixados;
    for (const std::string& nome : Nomes(pasta.caminho()))
      if (nome != "PDVService.ini") deixados.push_back(nome);
    return deixados;
  };
  const std::vector<std::string> primeiro = escritorMorto();
  ASSERT_EQ(primeiro.size(), 1u);
  EXPECT_NE(teste::LerArquivoInteiro(pasta / primeiro[0]).find("TOKEN_ACESSO=t0k3n"), std::string::npos);
  // The next writer, killed in turn, has removed the first one's file before leaving its own.
  const std::vector<std::string> segundo = escritorMorto();
  ASSERT_EQ(segundo.size(), 1u);
  EXPECT_NE(segundo, primeiro);

  const std::vector<std::string> ficam = {"Outro.ini.tmpAb12Cd", "PDVService.ini.tmp", "PDVService.ini.tmpAb12Cd7",
                                          "PDVService.ini.tmpLinkXy", "PDVService.ini.tmpPasta1"};
  teste::GravarArquivo(pasta / ficam[0], "outro");
  teste::GravarArquivo(pasta / ficam[1], "curto");
  teste::GravarArquivo(pasta / ficam[2], "longo");
  std::filesystem::create_symlink(pasta / ficam[0], pasta / ficam[3]);
  std::filesystem::create_directory(pasta / ficam[4]);

  GravarChaveIni(arquivo, "BANCO DE DADOS", "PORTA", "5433");

  std::vector<std::string> esperados = ficam;
  esperados.push_back("PDVService.ini");
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(Nomes(pasta.caminho()), esperados);
  EXPECT_EQ(TIniArquivo::Abrir(arquivo).Ler("BANCO DE DADOS", "PORTA"), "5433");
}

// Any account that can open the folder can hold its lock: root's writer then fails within its
// bound, naming the file and why, and writes once the lock is let go.
TEST(GravarChaveIni, PastaTravadaPorOutraContaFalhaDentroDoPrazo) {
  if (::geteuid() != 0) GTEST_SKIP() << "the other account is played by a child under another uid";
  const passwd* outro = ::getpwuid(65534);
  if (!outro) GTEST_SKIP() << "no user with uid 65534";
  teste::PastaTemporaria pasta;
  ASSERT_EQ(::chmod(pasta.caminho().c_str(), 0755), 0);
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  const std::string antes = "[BANCO DE DADOS]\r\nNOME_BASE=antiga\r\n";
  teste::GravarArquivo(arquivo, antes);
  DefinirEsperaTravaIni(std::chrono::milliseconds(300));
  teste::ProcessoComo dono(65534, outro->pw_gid,
                           [&](teste::ProcessoComo::Controle& c) { teste::SegurarTravaDaPasta(pasta.caminho(), c); });
  ASSERT_TRUE(dono.EsperarPronto());
  std::string erro;
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(GravarEmFilho(arquivo, erro), 5) << erro;
  const auto decorrido = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(decorrido, std::chrono::milliseconds(300));
  EXPECT_LT(decorrido, std::chrono::seconds(3));
  EXPECT_EQ(erro.rfind("Arquivo INI não gravado: " + arquivo.string() + " (", 0), 0u) << erro;
  EXPECT_NE(erro.find("travada por outro processo"), std::string::npos) << erro;
  EXPECT_EQ(teste::LerArquivoInteiro(arquivo), antes);

  EXPECT_EQ(dono.Encerrar(), 0);
  GravarChaveIni(arquivo, "BANCO DE DADOS", "NOME_BASE", "posto");
  EXPECT_EQ(TIniArquivo::Abrir(arquivo).Ler("BANCO DE DADOS", "NOME_BASE"), "posto");
}

// Two processes writing keys of one file at once (the configurator and the service's own writer)
// each keep the other's.
TEST(GravarChaveIni, DoisProcessosAoMesmoTempoNaoPerdemChaves) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  teste::GravarArquivo(arquivo, "[BANCO DE DADOS]\r\nIP=localhost\r\n");
  constexpr int kVezes = 300;
  std::vector<std::function<void()>> escritores;
  for (const char* chave : {"PORTA", "NOME_BASE"}) {
    escritores.push_back([&arquivo, chave] {
      for (int i = 1; i <= kVezes; ++i) GravarChaveIni(arquivo, "BANCO DE DADOS", chave, std::to_string(i));
    });
  }
  EXPECT_EQ(teste::ProcessosAoMesmoTempo(escritores), (std::vector<int>{0, 0}));
  const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "IP"), "localhost");
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "PORTA"), std::to_string(kVezes));
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "NOME_BASE"), std::to_string(kVezes));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta.caminho()), {}), 1) << "no temporary file left";
}

// What a power cut may leave: the new text is on the disk before it takes the name, and the rename
// is on the disk before the writer returns. A temporary file that cannot be synced never replaces
// the old one.
TEST(GravarChaveIni, SincronizaOTemporarioAntesDaTrocaEAPastaDepois) {
  teste::PastaTemporaria temporaria;
  // As the descriptors name them.
  const std::filesystem::path pasta = std::filesystem::canonical(temporaria.caminho());
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  const std::string antes = "[SEGURANCA]\r\nTOKEN_ACESSO=t0k3n\r\n";
  auto caminhoDe = [](int fd) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
  };
  struct Caso {
    const char* nome;
    int erroSincronia;  // errno of the temporary file's fsync; 0: it succeeds
  };
  for (const Caso& c : {Caso{"gravado", 0}, Caso{"disco que falha", EIO}}) {
    SCOPED_TRACE(c.nome);
    teste::GravarArquivo(arquivo, antes);
    std::vector<std::string> chamadas;
    DefinirChamadasGravacaoIni({[&](int fd) {
                                  const std::string caminho = caminhoDe(fd);
                                  chamadas.push_back("fsync " + caminho);
                                  if (c.erroSincronia && caminho != pasta.string()) {
                                    errno = c.erroSincronia;
                                    return -1;
                                  }
                                  return ::fsync(fd);
                                },
                                [&](const char* de, const char* para) {
                                  chamadas.push_back(std::string("rename ") + de + " " + para);
                                  return ::rename(de, para);
                                }});
    std::string erro;
    try {
      GravarChaveIni(arquivo, "BANCO DE DADOS", "PORTA", "5432");
    } catch (const Erro& e) {
      erro = e.what();
    }
    DefinirChamadasGravacaoIni({});
    ASSERT_FALSE(chamadas.empty());
    const std::string temporario = chamadas[0].substr(std::string("fsync ").size());
    EXPECT_EQ(temporario.rfind(arquivo.string() + ".tmp", 0), 0u) << temporario;
    if (c.erroSincronia == 0) {
      EXPECT_EQ(erro, "");
      EXPECT_EQ(chamadas, (std::vector<std::string>{"fsync " + temporario, "rename " + temporario + " " + arquivo.string(),
                                                    "fsync " + pasta.string()}));
      EXPECT_EQ(teste::LerArquivoInteiro(arquivo), antes + "\r\n[BANCO DE DADOS]\r\nPORTA=5432\r\n");
    } else {
      EXPECT_NE(erro.find(std::strerror(c.erroSincronia)), std::string::npos) << erro;
      EXPECT_EQ(chamadas, std::vector<std::string>{"fsync " + temporario});
      EXPECT_EQ(teste::LerArquivoInteiro(arquivo), antes);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta), {}), 1) << "no temporary file left";
  }
}

// Several keys go in one pass, each in its section, or none of them.
TEST(GravarChavesIni, TodasAsChavesNumaSoTrocaOuNenhuma) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path arquivo = pasta / "PDVService.ini";
  const std::string antes = "[BANCO DE DADOS]\r\nIP=antigo\r\n";
  teste::GravarArquivo(arquivo, antes);
  int trocas = 0;
  DefinirChamadasGravacaoIni({{}, [&](const char* de, const char* para) {
                                ++trocas;
                                return ::rename(de, para);
                              }});
  GravarChavesIni(arquivo, {{"BANCO DE DADOS", "IP", "10.0.0.2"}, {"BANCO DE DADOS", "PORTA", "5433"},
                            {"SERVICO", "USUARIO", "vorzo"}});
  EXPECT_EQ(trocas, 1);
  EXPECT_EQ(teste::LerArquivoInteiro(arquivo),
            "[BANCO DE DADOS]\r\nIP=10.0.0.2\r\nPORTA=5433\r\n\r\n[SERVICO]\r\nUSUARIO=vorzo\r\n");
  // A value that would not read back as written (blanks around it) stops the others too.
  const std::string gravado = teste::LerArquivoInteiro(arquivo);
  EXPECT_THROW(GravarChavesIni(arquivo, {{"BANCO DE DADOS", "IP", "10.0.0.3"}, {"BANCO DE DADOS", "PORTA", " 1 "}}),
               Erro);
  EXPECT_EQ(trocas, 1);
  EXPECT_EQ(teste::LerArquivoInteiro(arquivo), gravado);
  DefinirChamadasGravacaoIni({});
}

}  // namespace
}  // namespace vorzo
