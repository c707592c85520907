#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "platform/Caminhos.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2024-03-05 07:08:09.012 UTC
Instante InstanteFixo() {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 5} + 7h + 8min + 9s + 12ms;
}

std::string Linha(std::string_view texto) {
  return "2024-03-05 07:08:09.012 " + std::string(texto) + "\r\n";
}

std::string Ler(const fs::path& arquivo) { return teste::LerArquivoInteiro(arquivo); }

struct EntradaZip {
  std::string nome;
  std::string conteudo;
  bool deflate;
};

std::vector<EntradaZip> LerZip(const fs::path& arquivo) {
  int erro = 0;
  zip_t* zip = zip_open(arquivo.c_str(), ZIP_RDONLY, &erro);
  if (!zip) {
    ADD_FAILURE() << "not a zip archive: " << arquivo;
    return {};
  }
  std::vector<EntradaZip> entradas;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string conteudo(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    zip_int64_t lidos = f ? zip_fread(f, conteudo.data(), conteudo.size()) : -1;
    if (f) zip_fclose(f);
    EXPECT_EQ(lidos, static_cast<zip_int64_t>(st.size));
    entradas.push_back({st.name, conteudo, st.comp_method == ZIP_CM_DEFLATE});
  }
  zip_close(zip);
  return entradas;
}

std::vector<std::string> NomesNaPasta(const fs::path& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

template <typename Condicao>
bool EsperarAte(Condicao condicao, std::chrono::milliseconds limite = 5000ms) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (!condicao()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Every write beyond `bytes` fails with EFBIG while the object lives (root ignores permissions, not
// this limit), standing in for a full disk.
class LimiteTamanhoArquivo {
 public:
  explicit LimiteTamanhoArquivo(rlim_t bytes) {
    antigoSinal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &antigo_);
    rlimit novo = antigo_;
    novo.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &novo);
  }
  ~LimiteTamanhoArquivo() {
    ::setrlimit(RLIMIT_FSIZE, &antigo_);
    ::signal(SIGXFSZ, antigoSinal_);
  }

 private:
  rlimit antigo_{};
  sighandler_t antigoSinal_;
};

// What the process writes on its standard error while the object lives, kept in a pipe (which no
// file-size limit touches).
class SaidaDeErro {
 public:
  SaidaDeErro() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    std::cerr.flush();
    antigo_ = ::dup(2);
    ::dup2(fds_[1], 2);
  }
  ~SaidaDeErro() {
    Restaurar();
    ::close(fds_[0]);
  }
  // Everything written so far; the standard error is the process's own again.
  std::string Texto() {
    Restaurar();
    std::string t;
    char bloco[4096];
    for (ssize_t n; (n = ::read(fds_[0], bloco, sizeof bloco)) > 0;) t.append(bloco, static_cast<size_t>(n));
    return t;
  }

 private:
  void Restaurar() {
    if (antigo_ < 0) return;
    std::cerr.flush();
    ::dup2(antigo_, 2);
    ::close(antigo_);
    ::close(fds_[1]);
    antigo_ = -1;
  }
  int fds_[2] = {-1, -1};
  int antigo_ = -1;
};

int Ocorrencias(const std::string& texto, const std::string& parte) {
  int n = 0;
  for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

// A file system of `tamanho` (tmpfs) mounted on `pasta` while the object lives: a disk that fills.
class SistemaPequeno {
 public:
  SistemaPequeno(const fs::path& pasta, const std::string& tamanho) : pasta_(pasta) {
    fs::create_directories(pasta);
    montado_ = ::mount("tmpfs", pasta.c_str(), "tmpfs", 0, ("size=" + tamanho + ",mode=0700").c_str()) == 0;
  }
  ~SistemaPequeno() {
    if (montado_) ::umount2(pasta_.c_str(), MNT_DETACH);
  }
  SistemaPequeno(const SistemaPequeno&) = delete;
  SistemaPequeno& operator=(const SistemaPequeno&) = delete;
  bool Montado() const { return montado_; }
  bool Crescer(const std::string& tamanho) {
    return ::mount("tmpfs", pasta_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + tamanho).c_str()) == 0;
  }

 private:
  fs::path pasta_;
  bool montado_ = false;
};

// The lines of a log text that are not whole log lines (a stamp, a text, CR LF); a text that does
// not end in CR LF counts its last part.
std::vector<std::string> LinhasPartidas(const std::string& texto, std::size_t desde = 0) {
  static const std::regex forma(R"(2024-03-05 07:08:09\.012 [^\r\n]+)");
  std::vector<std::string> partidas;
  std::size_t pos = desde;
  while (pos < texto.size()) {
    const std::size_t fim = texto.find("\r\n", pos);
    const std::string linha = texto.substr(pos, fim == std::string::npos ? std::string::npos : fim - pos);
    if (fim == std::string::npos || !std::regex_match(linha, forma)) partidas.push_back(linha.substr(0, 80));
    if (fim == std::string::npos) break;
    pos = fim + 2;
  }
  return partidas;
}

// The user of the service: uid 65534 (nobody) and its group.
std::optional<std::pair<uid_t, gid_t>> OutraConta() {
  const passwd* registro = ::getpwuid(65534);
  if (!registro) return std::nullopt;
  return std::pair(registro->pw_uid, registro->pw_gid);
}

constexpr const char* kRetomada = "Log - gravacao retomada: ";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) tzAntigo_ = tz;
    temTz_ = tz != nullptr;
    DefinirZona("UTC");
    plataforma::DefinirCaminhoExecutavel("/opt/zelvano/ZelvanoVorzo");
    DefinirRelogio([] { return InstanteFixo(); });
    DefinirEspera([this](std::chrono::milliseconds ms) {
      std::lock_guard lock(mutex_);
      pausas_.push_back(ms);
    });
  }

  void TearDown() override {
    // A test that failed while the writer was held must not leave it waiting for the end.
    SoltarEscritor();
    RedefinirEstadoLog();
    DefinirRelogio({});
    DefinirEspera({});
    plataforma::DefinirCaminhoExecutavel({});
    if (temTz_)
      ::setenv("TZ", tzAntigo_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  // Resets the process-wide log state too, which also drops the cached zone rendering.
  void DefinirZona(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    RedefinirEstadoLog();
    OuvirAvisos();
  }

  void OuvirAvisos() {
    DefinirAvisoFalhaRotacao([this](const std::string& m) {
      std::lock_guard lock(mutex_);
      avisos_.push_back(m);
    });
  }

  void Parametros(std::uint64_t limite, unsigned cada, std::chrono::milliseconds intervalo = 1h) {
    ParametrosLog p;
    p.limiteBytes = limite;
    p.verificarACada = cada;
    p.intervaloFila = intervalo;
    DefinirParametrosLog(p);
  }

  fs::path Arquivo() const { return raiz_.caminho() / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log"; }
  fs::path Pasta() const { return Arquivo().parent_path(); }
  fs::path NaPasta(const std::string& nome) const { return Pasta() / nome; }

  // Starts the queued writer with the log file already at its rotation size, so that its first
  // pass (nothing to write) stops in the pause before the archive; lines queued meanwhile, the
  // first of them "primeira", pile up until SoltarEscritor().
  void PrenderEscritorNaPausa(const ParametrosLog& p) {
    DefinirEspera([this](std::chrono::milliseconds) {
      std::unique_lock l(travaPausa_);
      if (liberado_) return;
      parado_ = true;
      sinalPausa_.notify_all();
      sinalPausa_.wait(l, [this] { return liberado_; });
    });
    fs::create_directories(Pasta());
    teste::GravarArquivo(Arquivo(), "inicio\r\n");
    fs::resize_file(Arquivo(), p.limiteBytes);
    DefinirLogRapido(true);
    IniciarLogger();
    {
      std::unique_lock l(travaPausa_);
      ASSERT_TRUE(sinalPausa_.wait_for(l, 10s, [this] { return parado_; })) << "the writer never reached its pause";
    }
    GravarLog("primeira");
  }
  void SoltarEscritor() {
    {
      std::lock_guard l(travaPausa_);
      liberado_ = true;
    }
    sinalPausa_.notify_all();
  }

  std::vector<std::string> Avisos() {
    std::lock_guard lock(mutex_);
    return avisos_;
  }

  // The log's folder as a station lays it out for a service user (the other account): the folders
  // above it open to that account, the folder itself that account's (or root's) with `modo`.
  // Empty when the system has no such account.
  std::optional<std::pair<uid_t, gid_t>> PastaDoLogPara(bool daConta, mode_t modo) {
    const auto conta = OutraConta();
    if (!conta) return conta;
    fs::create_directories(Pasta());
    for (const fs::path& acima : {raiz_.caminho(), Pasta().parent_path()}) EXPECT_EQ(::chmod(acima.c_str(), 0755), 0);
    if (daConta) {
      EXPECT_EQ(::chown(Pasta().c_str(), conta->first, conta->second), 0);
    }
    EXPECT_EQ(::chmod(Pasta().c_str(), modo), 0);
    return conta;
  }
  std::vector<std::chrono::milliseconds> Pausas() {
    std::lock_guard lock(mutex_);
    return pausas_;
  }

  teste::RaizTemporaria raiz_;
  std::mutex mutex_;
  std::vector<std::string> avisos_;
  std::vector<std::chrono::milliseconds> pausas_;
  std::mutex travaPausa_;
  std::condition_variable sinalPausa_;
  bool parado_ = false, liberado_ = false;
  std::string tzAntigo_;
  bool temTz_ = false;
};

// Error and warning lines also reach the mirror (the service's start sends them to standard
// error), with their accents; plain lines do not, and nothing does once the mirror is cleared.
TEST_F(LogTest, EspelhoOuveErrosEAvisos) {
  std::vector<std::string> ouvidas;
  DefinirEspelhoLog([&](const std::string& linha) { ouvidas.push_back(linha); });
  GravarLog("linha comum");
  GravarLogErro("falha na sequência de início");
  GravarLogAviso("Aviso: falta o índice");
  GravarLogAviso("   ");
  DefinirEspelhoLog({});
  GravarLogErro("depois do espelho");
  EXPECT_EQ(ouvidas, (std::vector<std::string>{"ERRO->falha na sequência de início", "Aviso: falta o índice"}));
  const std::string log = Ler(Arquivo());
  for (const char* linha : {"linha comum", "ERRO->falha na sequencia de inicio", "Aviso: falta o indice",
                            "ERRO->depois do espelho"}) {
    EXPECT_NE(log.find(linha), std::string::npos) << linha << "\n" << log;
  }
}

TEST_F(LogTest, CaminhoDoArquivoUsaONomeAntesDoPrimeiroPonto) {
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"/opt/zelvano/ZelvanoVorzo", "ZelvanoVorzo"},
      {"/opt/zelvano/ZelvanoVorzo.bin.old", "ZelvanoVorzo"},
      {"/usr/bin/Config.x", "Config"},
  };
  for (const auto& [exe, base] : casos) {
    plataforma::DefinirCaminhoExecutavel(exe);
    EXPECT_EQ(CaminhoArquivoLog(), raiz_.caminho() / "LOG" / base / (std::string(base) + ".log")) << exe;
  }
}

// Root (the configurator, /INSTALL) logs first on a new station; the service then writes the same
// log as its own user. What root creates of it is that user's; what it finds stays as it is, and a
// link in the folder, which that user could plant, is never written through.
TEST_F(LogTest, OQueORootCriaDoLogEDoUsuarioDoServico) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const passwd* registro = ::getpwuid(65534);
  if (!registro) GTEST_SKIP() << "no user with uid 65534";
  const std::string usuario = registro->pw_name;
  const gid_t grupo = registro->pw_gid;
  auto dono = [](const fs::path& caminho) {
    struct stat st {};
    return ::lstat(caminho.c_str(), &st) == 0 ? std::pair(st.st_uid, st.st_gid) : std::pair(uid_t(-1), gid_t(-1));
  };
  struct Caso {
    const char* nome;
    bool usuarioConfigurado;
    bool fila;
    std::pair<uid_t, gid_t> esperado;
  };
  const Caso casos[] = {
      {"escritor sincrono", true, false, {65534, grupo}},
      {"escritor da fila", true, true, {65534, grupo}},
      {"sem usuario do servico", false, false, {0, 0}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    RedefinirEstadoLog();
    std::error_code ec;
    fs::remove_all(raiz_.caminho() / "LOG", ec);
    if (c.usuarioConfigurado) DefinirUsuarioLog(usuario);
    if (c.fila) {
      DefinirLogRapido(true);
      IniciarLogger();
    }
    GravarLog("primeira linha");
    EncerrarLog();
    EXPECT_EQ(dono(Pasta()), c.esperado);
    EXPECT_EQ(dono(Arquivo()), c.esperado);
    EXPECT_EQ(dono(raiz_.caminho() / "LOG"), std::pair(uid_t(0), gid_t(0)));
    EXPECT_NE(Ler(Arquivo()).find("primeira linha"), std::string::npos);
  }

  // A file that is there keeps its owner; a link in the file's place is not followed.
  RedefinirEstadoLog();
  DefinirUsuarioLog(usuario);
  ASSERT_EQ(::chown(Arquivo().c_str(), 4242, 4242), 0);
  GravarLog("segunda linha");
  EXPECT_EQ(dono(Arquivo()), std::pair(uid_t(4242), gid_t(4242)));
  const fs::path alvo = raiz_.caminho() / "alvo.txt";
  teste::GravarArquivo(alvo, "de outro\n");
  fs::remove(Arquivo());
  fs::create_symlink(alvo, Arquivo());
  GravarLog("terceira linha");
  EXPECT_EQ(Ler(alvo), "de outro\n");
  EXPECT_EQ(dono(alvo), std::pair(uid_t(0), gid_t(0)));
}

TEST_F(LogTest, LinhaSincronaLevaCarimboLocalETerminaEmCRLF) {
  struct Caso {
    const char* zona;
    std::chrono::milliseconds fracao;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"UTC", 12ms, "2024-03-05 07:08:09.012 texto\r\n"},
      {"UTC", 999ms, "2024-03-05 07:08:09.999 texto\r\n"},
      {"UTC", 7ms, "2024-03-05 07:08:09.007 texto\r\n"},
      // Local time, not UTC: three hours behind.
      {"BRT3", 12ms, "2024-03-05 04:08:09.012 texto\r\n"},
  };
  for (const auto& c : casos) {
    DefinirZona(c.zona);
    auto fracao = c.fracao;
    DefinirRelogio([fracao] { return InstanteFixo() - 12ms + fracao; });
    fs::remove(Arquivo());
    GravarLog("texto");
    EXPECT_EQ(Ler(Arquivo()), c.esperado) << c.zona << " " << c.fracao.count();
  }
  // Across midnight the date follows the local day.
  DefinirZona("BRT3");
  DefinirRelogio([] {
    using namespace std::chrono;
    return sys_days{year{2024} / January / 1} + 1h + 2min + 3s + 4ms;
  });
  fs::remove(Arquivo());
  GravarLog("virada");
  EXPECT_EQ(Ler(Arquivo()), "2023-12-31 22:02:03.004 virada\r\n");
}

TEST_F(LogTest, TextoSoDeBrancosNaoGravaNada) {
  for (bool fila : {false, true}) {
    RedefinirEstadoLog();
    fs::remove_all(Pasta());
    if (fila) {
      DefinirLogRapido(true);
      IniciarLogger();
    }
    for (const char* texto : {"", "   ", " \t\r\n "}) GravarLog(texto);
    EncerrarLog();
    const std::string esperado = fila ? Arquivo().string() + "\r\n" : "";
    EXPECT_EQ(Ler(Arquivo()), esperado) << (fila ? "queued" : "synchronous");
  }
}

TEST_F(LogTest, TextoGravadoComoOsChamadoresPedem) {
  struct Caso {
    const char* nome;
    void (*gravar)();
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"accents removed", [] { GravarLog("Função PING -> Ação concluída"); }, "Funcao PING -> Acao concluida"},
      {"accents kept", [] { GravarLog("Função", false); }, "Função"},
      {"error prefix", [] { GravarLogErro("Conexão recusada"); }, "ERRO->Conexao recusada"},
      {"warning as written", [] { GravarLogAviso("Aviso: índice ausente"); }, "Aviso: indice ausente"},
      {"cloud client", [] { LogConexaoWeb("Sincronização"); }, "Sincronizacao"},
      // A CR/LF from outside must not start a line that looks like the program's own.
      {"line breaks escaped",
       [] { GravarLog("pacote\r\n2024-03-05 07:08:09.012 ERRO->forjado\nfim"); },
       "pacote\\r\\n2024-03-05 07:08:09.012 ERRO->forjado\\nfim"},
  };
  for (const bool fila : {false, true}) {
    for (const auto& c : casos) {
      fs::remove(Arquivo());
      if (fila) {
        Parametros(10485760, 101, 1h);
        DefinirLogRapido(true);
        IniciarLogger();
      }
      c.gravar();
      if (fila) EncerrarLog();  // the writer thread formats the queued line
      const std::string inicio = fila ? Arquivo().string() + "\r\n" : "";
      EXPECT_EQ(Ler(Arquivo()), inicio + Linha(c.esperado)) << c.nome << (fila ? " (queued)" : "");
    }
  }
}

// The size is looked at on every 101st write only; at 10 MiB the file goes into F.0.log.zip before
// the line is written, so that line opens the new file.
TEST_F(LogTest, EscritorSincronoRotacionaNaCentesimaPrimeiraEscrita) {
  struct Caso {
    const char* nome;
    std::uintmax_t tamanhoNaVerificacao;
    bool rotaciona;
  };
  const std::vector<Caso> casos = {
      {"one byte short of 10 MiB", 10485759, false},
      {"exactly 10 MiB", 10485760, true},
  };
  std::string cem;
  for (int i = 1; i <= 100; ++i) cem += Linha("linha " + std::to_string(i));
  for (const auto& c : casos) {
    RedefinirEstadoLog();
    fs::remove_all(Pasta());
    teste::GravarArquivo(Arquivo(), "inicio\r\n");
    // Sparse: cheap to make, still its full size once the hundred lines are in.
    fs::resize_file(Arquivo(), c.tamanhoNaVerificacao - cem.size());
    teste::GravarArquivo(NaPasta("ZelvanoVorzo.0.log.zip"), "arquivo anterior");
    const std::string antes = Ler(Arquivo());

    for (int i = 1; i <= 100; ++i) GravarLog("linha " + std::to_string(i));
    ASSERT_EQ(fs::file_size(Arquivo()), c.tamanhoNaVerificacao) << c.nome;
    GravarLog("linha 101");

    if (!c.rotaciona) {
      EXPECT_TRUE(Ler(Arquivo()) == antes + cem + Linha("linha 101")) << c.nome;
      EXPECT_TRUE(Ler(NaPasta("ZelvanoVorzo.0.log.zip")) == "arquivo anterior") << c.nome;
      EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.1.log.zip"))) << c.nome;
      continue;
    }
    EXPECT_EQ(Ler(Arquivo()), Linha("linha 101")) << c.nome;
    EXPECT_TRUE(Ler(NaPasta("ZelvanoVorzo.1.log.zip")) == "arquivo anterior") << c.nome;
    auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
    ASSERT_EQ(entradas.size(), 1u) << c.nome;
    EXPECT_EQ(entradas[0].nome, "ZelvanoVorzo.0.log");
    EXPECT_TRUE(entradas[0].deflate);
    EXPECT_TRUE(entradas[0].conteudo == antes + cem) << c.nome << ": archived content differs";
    EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.0.log")));
  }
}

// Only every 101st write looks at the size: a file already over the limit takes 101 writes to go.
TEST_F(LogTest, EscritorSincronoSoOlhaOTamanhoACada101Escritas) {
  Parametros(1000, 101);
  teste::GravarArquivo(Arquivo(), std::string(2000, 'x'));
  for (int i = 1; i <= 100; ++i) GravarLog("linha");
  EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.0.log.zip")));
  GravarLog("centesima primeira");
  EXPECT_EQ(Ler(Arquivo()), Linha("centesima primeira"));
  for (int i = 1; i <= 100; ++i) GravarLog("linha");
  EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.1.log.zip"))) << "the counter starts over";
}

TEST_F(LogTest, ComMilArquivosOMaisAntigoSaiAntesDeDeslocar) {
  fs::create_directories(Pasta());
  for (int n = 0; n <= 999; ++n)
    teste::GravarArquivo(NaPasta("ZelvanoVorzo." + std::to_string(n) + ".log.zip"), "arquivo " + std::to_string(n));
  teste::GravarArquivo(Arquivo(), "atual\r\n");

  EXPECT_TRUE(RotacionarLog(Arquivo(), false));

  EXPECT_FALSE(fs::exists(Arquivo()));
  EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.1000.log.zip")));
  EXPECT_EQ(NomesNaPasta(Pasta()).size(), 1000u);
  for (int n = 1; n <= 999; ++n)
    ASSERT_EQ(Ler(NaPasta("ZelvanoVorzo." + std::to_string(n) + ".log.zip")), "arquivo " + std::to_string(n - 1))
        << n;
  auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
  ASSERT_EQ(entradas.size(), 1u);
  EXPECT_EQ(entradas[0].conteudo, "atual\r\n");
}

TEST_F(LogTest, RotacaoQueFalhaNaoPerdeOArquivo) {
  struct Caso {
    const char* nome;
    bool copiar;
  };
  for (const Caso& c : {Caso{"moved (synchronous)", false}, Caso{"copied (queued)", true}}) {
    fs::remove_all(Pasta());
    fs::create_directories(Pasta());
    std::string conteudo(64 * 1024, '\0');
    std::mt19937 gerador(7);
    for (auto& b : conteudo) b = static_cast<char>(gerador());  // incompressible
    teste::GravarArquivo(Arquivo(), conteudo);
    avisos_.clear();
    {
      LimiteTamanhoArquivo limite(16 * 1024);
      EXPECT_FALSE(RotacionarLog(Arquivo(), c.copiar)) << c.nome;
    }
    EXPECT_EQ(NomesNaPasta(Pasta()), std::vector<std::string>{"ZelvanoVorzo.log"}) << c.nome;
    EXPECT_TRUE(Ler(Arquivo()) == conteudo) << c.nome << ": log content changed";
    auto avisos = Avisos();
    ASSERT_EQ(avisos.size(), 1u) << c.nome;
    EXPECT_EQ(avisos[0].rfind(" Erro: ", 0), 0u) << avisos[0];

    EXPECT_TRUE(RotacionarLog(Arquivo(), c.copiar)) << c.nome << ": once the disk has room";
    auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
    ASSERT_EQ(entradas.size(), 1u);
    EXPECT_TRUE(entradas[0].conteudo == conteudo) << c.nome;
  }
}

TEST_F(LogTest, EscritorSincronoComRotacaoFalhaMantemOConteudo) {
  Parametros(32 * 1024, 1);
  // A failed rotation waits a minute before its next try (nothing else changes here).
  Instante agora = InstanteFixo();
  DefinirRelogio([&] { return agora; });
  fs::create_directories(Pasta());
  std::string conteudo(64 * 1024, '\0');
  std::mt19937 gerador(11);
  for (auto& b : conteudo) b = static_cast<char>(gerador());
  teste::GravarArquivo(Arquivo(), conteudo);
  {
    LimiteTamanhoArquivo limite(16 * 1024);
    GravarLog("perdida: o disco esta cheio");
  }
  EXPECT_TRUE(Ler(Arquivo()) == conteudo);
  EXPECT_EQ(Avisos().size(), 1u);

  agora += 1min;
  GravarLog("depois");
  // The new file says first that a line was lost.
  auto umMinutoDepois = [](const std::string& texto) { return "2024-03-05 07:09:09.012 " + texto + "\r\n"; };
  EXPECT_EQ(Ler(Arquivo()), umMinutoDepois(std::string(kRetomada) + "1 linhas perdidas enquanto o log nao podia ser gravado") +
                                umMinutoDepois("depois"));
  auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
  ASSERT_EQ(entradas.size(), 1u);
  EXPECT_TRUE(entradas[0].conteudo == conteudo);
}

TEST_F(LogTest, ArquivoNovoDaFilaComecaComOProprioCaminho) {
  Parametros(10485760, 101);
  DefinirLogRapido(true);
  IniciarLogger();
  GravarLog("Função iniciada");
  EncerrarLog();
  EXPECT_EQ(Ler(Arquivo()), CaminhoArquivoLog().string() + "\r\n" + Linha("Funcao iniciada"));
}

TEST_F(LogTest, LinhasNaFilaAoEncerrarVaoParaOArquivo) {
  Parametros(10485760, 101, 1h);  // no pass of its own: everything waits for the end
  DefinirLogRapido(true);
  IniciarLogger();
  std::string esperado = Arquivo().string() + "\r\n";
  for (int i = 0; i < 1000; ++i) {
    GravarLog("linha " + std::to_string(i));
    esperado += Linha("linha " + std::to_string(i));
  }
  EncerrarLog();
  EXPECT_TRUE(Ler(Arquivo()) == esperado);

  // After the end, lines still reach the file, synchronously.
  GravarLog("depois do fim");
  EXPECT_EQ(Ler(Arquivo()), esperado + Linha("depois do fim"));
}

TEST_F(LogTest, ModoNEscreveNaHoraMesmoComAFilaLigada) {
  Parametros(10485760, 101, 1h);
  DefinirLogRapido(true);
  IniciarLogger();
  GravarLog("direto", true, "N");
  EXPECT_EQ(Ler(Arquivo()), Arquivo().string() + "\r\n" + Linha("direto"));
}

TEST_F(LogTest, LinhasDeVariasThreadsSaemNaOrdemDeCadaUma) {
  Parametros(10485760, 101, 1ms);
  DefinirLogRapido(true);
  IniciarLogger();
  constexpr int kThreads = 8, kLinhas = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLinhas; ++i) GravarLog("t" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  EncerrarLog();

  std::istringstream in(Ler(Arquivo()));
  std::string linha;
  std::getline(in, linha);
  EXPECT_EQ(linha, Arquivo().string() + "\r");
  std::vector<int> proximo(kThreads, 0);
  const std::regex forma(R"(2024-03-05 07:08:09\.012 t(\d) (\d+)\r)");
  int total = 0;
  while (std::getline(in, linha)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(linha, m, forma)) << linha;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    ASSERT_EQ(i, proximo[t]) << "thread " << t;
    ++proximo[t];
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLinhas);
}

// A line logged after another (here each thread waits for the previous one's line) never comes
// out before it, even when the writer's passes cut between them. Every stamp is the same, so only
// the queue can keep the order.
TEST_F(LogTest, LinhaQueVemDepoisDeOutraNuncaSaiAntes) {
  Parametros(10485760, 101, 1ms);
  DefinirLogRapido(true);
  IniciarLogger();
  constexpr int kThreads = 8, kPassos = 4000;
  std::atomic<int> vez{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &vez] {
      for (int passo = t; passo < kPassos; passo += kThreads) {
        while (vez.load(std::memory_order_acquire) != passo) std::this_thread::yield();
        GravarLog("passo " + std::to_string(passo));
        vez.store(passo + 1, std::memory_order_release);
      }
    });
  for (auto& th : threads) th.join();
  EncerrarLog();

  std::string esperado = Arquivo().string() + "\r\n";
  for (int passo = 0; passo < kPassos; ++passo) esperado += Linha("passo " + std::to_string(passo));
  EXPECT_TRUE(Ler(Arquivo()) == esperado);
}

// A pass far bigger than one write (the lines pile up while the writer is held in its rotation
// pause): lines of many lengths, some longer than the blocks the queue keeps lines in, come out
// whole, once each and in each thread's order, however the pass is cut into writes and files.
TEST_F(LogTest, PassagemGrandeSaiInteiraENaOrdemEmVariasEscritas) {
  ParametrosLog p;
  p.limiteBytes = 1024 * 1024;
  p.intervaloFila = 1ms;
  DefinirParametrosLog(p);
  ASSERT_NO_FATAL_FAILURE(PrenderEscritorNaPausa(p));
  constexpr int kThreads = 4, kLinhas = 3000;
  auto recheio = [](int t, int i) {
    return std::string(i % 500 == 499 ? 40000 : (i * 53) % 400, static_cast<char>('a' + (t * 7 + i) % 26));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &recheio] {
      for (int i = 0; i < kLinhas; ++i) GravarLog("t" + std::to_string(t) + " " + std::to_string(i) + " " + recheio(t, i));
    });
  for (auto& th : threads) th.join();
  SoltarEscritor();
  EncerrarLog();

  std::string tudo;
  for (int n = 20; n >= 0; --n) {
    const fs::path zip = NaPasta("ZelvanoVorzo." + std::to_string(n) + ".log.zip");
    if (!fs::exists(zip)) continue;
    auto entradas = LerZip(zip);
    ASSERT_EQ(entradas.size(), 1u);
    EXPECT_LE(entradas[0].conteudo.size(), p.limiteBytes) << zip;
    tudo += entradas[0].conteudo;
  }
  tudo += Ler(Arquivo());
  const std::string carimbo = "2024-03-05 07:08:09.012 t";
  std::vector<int> proximo(kThreads, 0);
  int total = 0;
  for (size_t pos = 0; (pos = tudo.find(carimbo, pos)) != std::string::npos;) {
    const size_t fim = tudo.find("\r\n", pos);
    ASSERT_NE(fim, std::string::npos);
    ASSERT_TRUE(pos >= 2 && tudo.compare(pos - 2, 2, "\r\n") == 0) << "broken line: " << tudo.substr(pos - 2, 40);
    std::istringstream linha(tudo.substr(pos + carimbo.size(), fim - pos - carimbo.size()));
    int t = -1, i = -1;
    linha >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads) << tudo.substr(pos, 40);
    ASSERT_EQ(i, proximo[t]) << "thread " << t;
    linha.get();
    std::string resto;
    std::getline(linha, resto);
    ASSERT_EQ(resto, recheio(t, i)) << "thread " << t << " line " << i;
    ++proximo[t];
    ++total;
    pos = fim;
  }
  EXPECT_EQ(total, kThreads * kLinhas);
}

// The configurator (same executable, synchronous writer) and the service share one file.
TEST_F(LogTest, EscritoresDaFilaESincronoAcrescentamSemSobrescrever) {
  Parametros(10485760, 101, 1ms);
  DefinirLogRapido(true);
  IniciarLogger();
  constexpr int kLinhas = 1500;
  std::thread sincrono([] {
    for (int i = 0; i < kLinhas; ++i) GravarLog("sincrona " + std::to_string(i), true, "N");
  });
  for (int i = 0; i < kLinhas; ++i) {
    GravarLog("fila " + std::to_string(i));
    if (i % 100 == 0) std::this_thread::sleep_for(1ms);
  }
  sincrono.join();
  EncerrarLog();

  std::istringstream in(Ler(Arquivo()));
  std::string linha;
  std::getline(in, linha);
  EXPECT_EQ(linha, Arquivo().string() + "\r");
  const std::regex forma(R"(2024-03-05 07:08:09\.012 (fila|sincrona) (\d+)\r)");
  int proximaFila = 0, proximaSincrona = 0;
  while (std::getline(in, linha)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(linha, m, forma)) << "broken line: " << linha;
    int& proximo = m[1] == "fila" ? proximaFila : proximaSincrona;
    ASSERT_EQ(std::stoi(m[2]), proximo) << linha;
    ++proximo;
  }
  EXPECT_EQ(proximaFila, kLinhas);
  EXPECT_EQ(proximaSincrona, kLinhas);
}

// A writer that cannot keep up (here held in its rotation pause) must not let the queue grow the
// process: past the bound, lines wait a little, then are dropped and counted, and the count reaches
// the log once the writer moves again.
TEST_F(LogTest, FilaCheiaDescartaEContaSemCrescerAMemoria) {
  ParametrosLog p;
  p.limiteBytes = 1024 * 1024;
  p.intervaloFila = 1ms;
  p.limiteFilaBytes = 256 * 1024;
  p.esperaFilaCheia = 20ms;
  DefinirParametrosLog(p);
  ASSERT_NO_FATAL_FAILURE(PrenderEscritorNaPausa(p));

  constexpr int kThreads = 8, kLinhas = 20000;
  const std::string recheio(90, 'x');
  const std::size_t heapAntes = mallinfo2().uordblks;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &recheio] {
      for (int i = 0; i < kLinhas; ++i) GravarLog("t" + std::to_string(t) + " " + std::to_string(i) + " " + recheio);
    });
  for (auto& th : threads) th.join();
  // Every line is either queued or gone by now, with the writer still stopped: an unbounded queue
  // would hold all 160 000 (about 30 MB). The allocator's own overhead and the lanes' spare room
  // come on top of what the bound counts.
  const std::size_t heapDepois = mallinfo2().uordblks;
  EXPECT_LT(heapDepois, heapAntes + 4 * p.limiteFilaBytes) << "grew by " << (heapDepois - heapAntes);
  SoltarEscritor();
  EncerrarLog();

  std::istringstream in(Ler(Arquivo()));
  std::string linha;
  const std::regex forma(R"(2024-03-05 07:08:09\.012 t(\d) (\d+) x+\r)");
  const std::regex aviso(R"(2024-03-05 07:08:09\.012 Log - fila cheia: (\d+) linhas descartadas desde o aviso anterior\r)");
  std::vector<int> ultimo(kThreads, -1);
  long gravadas = 0, descartadas = 0, avisos = 0;
  bool primeira = false;
  while (std::getline(in, linha)) {
    std::smatch m;
    if (std::regex_match(linha, m, forma)) {
      const int t = std::stoi(m[1]), i = std::stoi(m[2]);
      EXPECT_GT(i, ultimo[t]) << linha;
      ultimo[t] = i;
      ++gravadas;
    } else if (std::regex_match(linha, m, aviso)) {
      descartadas += std::stol(m[1]);
      ++avisos;
    } else if (linha == "2024-03-05 07:08:09.012 primeira\r") {
      primeira = true;
    }
  }
  EXPECT_TRUE(primeira);
  EXPECT_GT(gravadas, 0);
  EXPECT_GT(descartadas, 0);
  // Every drop came before the writer moved again: its first pass says them all in one notice.
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(gravadas + descartadas, long{kThreads} * kLinhas);
}

std::string ConteudoGrande() {
  std::string texto;
  for (int i = 0; texto.size() < 3000; ++i) texto += Linha("conteudo anterior " + std::to_string(i));
  return texto;
}

// A pass finds the file over the limit: it pauses, archives a copy and empties the file; a line
// queued during the pause goes into the emptied file.
TEST_F(LogTest, FilaRotacionaCopiandoEOArquivoRecomecaVazio) {
  Parametros(10485760, 101, 1h);
  fs::create_directories(Pasta());
  const std::string anterior = ConteudoGrande();
  teste::GravarArquivo(Arquivo(), anterior);
  TFastLogger logger(Pasta(), 2000.0 / 1048576.0, "ZelvanoVorzo");
  DefinirEspera([&](std::chrono::milliseconds ms) {
    {
      std::lock_guard lock(mutex_);
      pausas_.push_back(ms);
    }
    logger.Log("durante a pausa");
  });
  logger.Flush();
  EXPECT_EQ(Pausas(), std::vector<std::chrono::milliseconds>{3000ms});
  EXPECT_EQ(Ler(Arquivo()), "") << "a truncated file begins empty";
  logger.Flush();

  EXPECT_EQ(Ler(Arquivo()), Linha("durante a pausa"));
  auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
  ASSERT_EQ(entradas.size(), 1u);
  EXPECT_EQ(entradas[0].nome, "ZelvanoVorzo.0.log");
  EXPECT_TRUE(entradas[0].deflate);
  EXPECT_TRUE(entradas[0].conteudo == anterior);
  EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.0.log")));
  DefinirEspera({});
}

TEST_F(LogTest, FilaComRotacaoFalhaNaoEsvaziaOArquivo) {
  Parametros(10485760, 101, 1h);
  fs::create_directories(Pasta());
  const std::string anterior = ConteudoGrande();
  teste::GravarArquivo(Arquivo(), anterior);
  // The oldest archive's place holds a folder that cannot go aside, so the rotation stops before
  // any archive moves.
  teste::GravarArquivo(NaPasta("ZelvanoVorzo.999.log.zip") / "obstaculo", "x");
  TFastLogger logger(Pasta(), 2000.0 / 1048576.0, "ZelvanoVorzo");
  logger.Flush();
  ASSERT_EQ(Avisos().size(), 1u);
  logger.Log("depois");
  logger.Flush();
  // The failure is said once for the spell, in the log too, and the file keeps everything.
  ASSERT_EQ(Avisos().size(), 1u);
  EXPECT_EQ(Avisos()[0].rfind(" Erro: ", 0), 0u) << Avisos()[0];
  const std::string aviso = Linha("Log - rotacao nao feita: Nao foi possivel afastar ZelvanoVorzo.999.log.zip em " +
                                  Pasta().string() + ": " + std::strerror(ENOTDIR) +
                                  "; os arquivos anteriores ficam como estavam");
  const std::string guardado = anterior + aviso + Linha("depois");
  EXPECT_TRUE(Ler(Arquivo()) == guardado) << Ler(Arquivo()).substr(anterior.size());
  EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.0.log.zip")));

  fs::remove_all(NaPasta("ZelvanoVorzo.999.log.zip"));
  logger.Flush();
  auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
  ASSERT_EQ(entradas.size(), 1u);
  EXPECT_TRUE(entradas[0].conteudo == guardado);
  EXPECT_EQ(Ler(Arquivo()), "");
}

// Bytes this process has read so far (every read call, whatever file system holds the file).
std::uint64_t BytesLidos() {
  std::istringstream io(teste::LerArquivoInteiro("/proc/self/io"));
  std::string nome;
  std::uint64_t valor = 0;
  while (io >> nome >> valor)
    if (nome == "rchar:") return valor;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A log the service's user made huge, most of it holes (root rotates it at every start): each
// writer's rotation reads and compresses only the last part, from its first whole line, keeps
// that part in the archive and says in the log how much of the beginning it left out.
TEST_F(LogTest, LogMuitoAcimaDoLimiteEhArquivadoSoPeloFinal) {
  struct Caso {
    const char* nome;
    std::function<void(TFastLogger*)> rotacionar;
    bool fila;
  };
  const std::vector<Caso> casos = {
      {"explicit rotation, moved", [](TFastLogger*) { EXPECT_TRUE(RotacionarLog(CaminhoArquivoLog(), false)); }, false},
      {"synchronous writer's size check", [](TFastLogger*) { GravarLog("depois"); }, false},
      {"queued writer's pass", [](TFastLogger* l) { l->Flush(); }, true},
  };
  constexpr std::uint64_t kLimite = 64 * 1024;
  constexpr std::uint64_t kLidosNoMaximo = 16 * 1024 * 1024;  // what a rotation reads of a file this size
  constexpr std::uint64_t kTamanho = std::uint64_t{16} << 30;
  std::string final;
  for (int i = 0; final.size() < kLidosNoMaximo + 512 * 1024; ++i)
    final += Linha("linha " + std::to_string(i) + " " + std::string(i % 90, 'x'));
  final += Linha("ultima linha");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    RedefinirEstadoLog();
    DefinirEspera([](std::chrono::milliseconds) {});
    Parametros(kLimite, 1);
    fs::remove_all(Pasta());
    fs::create_directories(Pasta());
    {
      teste::GravarArquivo(Arquivo(), "inicio\r\n");
      fs::resize_file(Arquivo(), kTamanho - final.size());
      const int fd = ::open(Arquivo().c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, final.data(), final.size()), static_cast<ssize_t>(final.size()));
      ::close(fd);
    }
    std::unique_ptr<TFastLogger> logger;
    if (c.fila) logger = std::make_unique<TFastLogger>(Pasta(), static_cast<double>(kLimite) / 1048576.0, "ZelvanoVorzo");
    SaidaDeErro erro;
    const std::uint64_t antes = BytesLidos();
    c.rotacionar(logger.get());
    // The queued writer's notice goes out with its next pass.
    if (logger) logger->Flush();
    const std::uint64_t lidos = BytesLidos() - antes;
    const std::string dito = erro.Texto();
    EXPECT_LT(lidos, 2 * kLidosNoMaximo) << "read " << lidos << " bytes of a file of " << kTamanho;

    auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
    ASSERT_EQ(entradas.size(), 1u);
    const std::string& guardado = entradas[0].conteudo;
    EXPECT_LE(guardado.size(), kLidosNoMaximo);
    EXPECT_GT(guardado.size(), kLidosNoMaximo - 1024) << "the last part, but for the start of a line cut in two";
    EXPECT_TRUE(guardado.ends_with(Linha("ultima linha")));
    EXPECT_EQ(guardado.rfind("2024-03-05 07:08:09.012 linha ", 0), 0u) << guardado.substr(0, 60);
    EXPECT_TRUE(final.ends_with(guardado)) << "the archive holds the file's last bytes as they were";

    const std::string descartados = std::to_string(kTamanho - guardado.size());
    const std::string nota = "tinha " + std::to_string(kTamanho) + " bytes (";
    const std::string vivo = Ler(Arquivo());
    EXPECT_NE(vivo.find(nota), std::string::npos) << vivo.substr(0, 400);
    EXPECT_NE(vivo.find("muito acima do limite de " + std::to_string(kLimite) + ": ZelvanoVorzo.0.log.zip guarda so os ultimos " +
                        std::to_string(guardado.size()) + " bytes; os " + descartados + " bytes do inicio foram descartados"),
              std::string::npos)
        << vivo.substr(0, 400);
    EXPECT_LT(vivo.size(), 4096u);
    EXPECT_NE(dito.find(nota), std::string::npos) << dito;
    logger.reset();
  }
}

// The queued writer's rotation fails (here the oldest archive's place holds a folder, which cannot
// go aside): it is not tried again at every pass, only once something changed that may let it
// through or once its wait is up, a wait that doubles at each failure. The pause before each try
// counts the tries.
TEST_F(LogTest, RotacaoQueFalhouSoETentadaDeNovoQuandoAlgoMudaOuAEsperaPassa) {
  Parametros(10485760, 101, 1h);
  Instante agora = InstanteFixo();
  DefinirRelogio([&] { return agora; });
  // The disk's room as the test says: the real one moves with whatever else the machine runs.
  std::atomic<std::uint64_t> livre{std::uint64_t{10} << 30};
  DefinirEspacoLivreLog([&](const fs::path&) { return std::optional<std::uint64_t>(livre.load()); });
  fs::create_directories(Pasta());
  teste::GravarArquivo(Arquivo(), ConteudoGrande());
  teste::GravarArquivo(NaPasta("ZelvanoVorzo.999.log.zip") / "obstaculo", "x");
  TFastLogger logger(Pasta(), 2000.0 / 1048576.0, "ZelvanoVorzo");
  struct Passo {
    const char* nome;
    std::function<void()> mudar;
    std::size_t tentativas;  // over the passes that follow the change
  };
  const std::vector<Passo> passos = {
      {"first pass over the limit", [] {}, 1},
      {"nothing changed", [] {}, 0},
      {"the file grew by a quarter", [&] { logger.Log(std::string(1000, 'g')); }, 1},
      {"it grew, but by less than a quarter", [&] { logger.Log(std::string(200, 'p')); }, 0},
      {"a folder for old archives made beside them", [&] { fs::create_directory(NaPasta("antigos")); }, 1},
      // Three failures so far: the wait is four minutes now.
      {"three minutes later", [&] { agora += 3min; }, 0},
      {"four minutes after the last try", [&] { agora += 1min; }, 1},
      {"seven minutes after that", [&] { agora += 7min; }, 0},
      {"eight minutes after it", [&] { agora += 1min; }, 1},
      {"32 KiB more room on the disk, less than the slack", [&] { livre += 32 * 1024; }, 0},
      {"a megabyte more room on the disk", [&] { livre += 1024 * 1024; }, 1},
      {"the room taken again", [&] { livre -= 2 * 1024 * 1024; }, 0},
  };
  std::size_t vistas = 0;
  for (const Passo& p : passos) {
    p.mudar();
    for (int i = 0; i < 20; ++i) logger.Flush();
    const std::size_t agoraVistas = Pausas().size();
    EXPECT_EQ(agoraVistas - vistas, p.tentativas) << p.nome;
    vistas = agoraVistas;
  }
  EXPECT_EQ(Avisos().size(), 1u) << "one spell of failures, said once";
  EXPECT_FALSE(fs::exists(NaPasta("ZelvanoVorzo.0.log.zip")));

  fs::remove_all(NaPasta("ZelvanoVorzo.999.log.zip"));
  logger.Flush();
  EXPECT_EQ(LerZip(NaPasta("ZelvanoVorzo.0.log.zip")).size(), 1u) << "tried as soon as the obstacle went";
}

// The line that says a rotation failed bears the instant the rotation began: the lines logged
// during its pause come after it in the file, and no line's stamp is older than the one before.
TEST_F(LogTest, LinhaDaRotacaoNaoFeitaSegueAOrdemDosCarimbos) {
  Parametros(10485760, 101, 1h);
  Instante agora = InstanteFixo();
  DefinirRelogio([&] { return agora; });
  fs::create_directories(Pasta());
  const std::string anterior = ConteudoGrande();
  teste::GravarArquivo(Arquivo(), anterior);
  teste::GravarArquivo(NaPasta("ZelvanoVorzo.999.log.zip") / "obstaculo", "x");
  TFastLogger logger(Pasta(), 2000.0 / 1048576.0, "ZelvanoVorzo");
  DefinirEspera([&](std::chrono::milliseconds) {
    agora += 1s;
    logger.Log("durante a pausa");
    agora += 2s;
  });
  logger.Flush();
  logger.Log("depois da pausa");
  logger.Flush();
  DefinirEspera({});

  const std::string texto = Ler(Arquivo());
  ASSERT_EQ(texto.rfind(anterior, 0), 0u);
  std::istringstream linhas(texto.substr(anterior.size()));
  std::vector<std::string> vistas;
  std::string ultimo, linha;
  while (std::getline(linhas, linha)) {
    const std::string carimbo = linha.substr(0, 23);
    EXPECT_GE(carimbo, ultimo) << linha;
    ultimo = carimbo;
    vistas.push_back(linha.substr(24, 22));
  }
  EXPECT_EQ(vistas, (std::vector<std::string>{"Log - rotacao nao feit", "durante a pausa\r", "depois da pausa\r"}));
}

// While the writer pauses before a rotation, the start's DescarregarLog (before it tells systemd it
// is ready) and the stop's EncerrarLog return without waiting for it, and the stop still writes
// every line; the rotation not yet begun is given up.
TEST_F(LogTest, ProntidaoEParadaNaoEsperamARotacao) {
  ParametrosLog p;
  p.limiteBytes = 4096;
  p.intervaloFila = 1ms;
  DefinirParametrosLog(p);
  ASSERT_NO_FATAL_FAILURE(PrenderEscritorNaPausa(p));
  std::mutex trava;
  std::condition_variable sinal;
  bool descarregou = false, encerrou = false;
  std::thread servico([&] {
    GravarLog("escutando");
    DescarregarLog();
    {
      std::lock_guard l(trava);
      descarregou = true;
    }
    GravarLog("parando");
    EncerrarLog();
    std::lock_guard l(trava);
    encerrou = true;
    sinal.notify_all();
  });
  {
    std::unique_lock l(trava);
    EXPECT_TRUE(sinal.wait_for(l, 20s, [&] { return encerrou; }))
        << (descarregou ? "the stop" : "DescarregarLog") << " waited for the rotation's pause";
  }
  {
    std::lock_guard l(travaPausa_);
    EXPECT_FALSE(liberado_) << "the writer was still in its pause";
  }
  const std::string texto = Ler(Arquivo());
  EXPECT_NE(texto.find(Linha("primeira") + Linha("escutando") + Linha("parando")), std::string::npos)
      << texto.substr(texto.size() > 300 ? texto.size() - 300 : 0);
  SoltarEscritor();
  servico.join();
}

TEST_F(LogTest, EscritaDeLoteQueFalhaEhRefeitaNaPassagemSeguinte) {
  Parametros(10485760, 101, 5ms);
  TFastLogger logger(Pasta(), 10, "ZelvanoVorzo");
  const std::string caminho = Arquivo().string() + "\r\n";
  logger.Log("a");
  logger.Flush();
  ASSERT_EQ(Ler(Arquivo()), caminho + Linha("a"));
  {
    LimiteTamanhoArquivo limite(fs::file_size(Arquivo()));
    logger.Log("b");
    logger.Flush();
    std::this_thread::sleep_for(30ms);  // a few of the thread's own passes fail too
    EXPECT_EQ(Ler(Arquivo()), caminho + Linha("a"));
  }
  logger.Log("c");
  const std::string esperado = caminho + Linha("a") + Linha("b") + Linha("c");
  EXPECT_TRUE(EsperarAte([&] { return Ler(Arquivo()) == esperado; })) << Ler(Arquivo());
}

// With the file system full the synchronous writer loses each line it cannot write: the first
// failure is said once on the standard error, with the reason, and the first line that goes in
// again comes after one that says how many were lost.
TEST_F(LogTest, EscritorSincronoComDiscoCheioAvisaUmaVezEContaAsPerdidas) {
  GravarLog("a");
  ASSERT_EQ(Ler(Arquivo()), Linha("a"));
  SaidaDeErro erro;
  {
    LimiteTamanhoArquivo limite(fs::file_size(Arquivo()));
    for (const char* texto : {"b", "c", "d"}) GravarLog(texto);
  }
  const std::string dito = erro.Texto();
  EXPECT_EQ(Ocorrencias(dito, "não foi possível gravar no log " + Arquivo().string()), 1) << dito;
  EXPECT_EQ(Ocorrencias(dito, std::strerror(EFBIG)), 1) << dito;
  GravarLog("e");
  GravarLog("f");
  EXPECT_EQ(Ler(Arquivo()), Linha("a") + Linha(std::string(kRetomada) +
                                               "3 linhas perdidas enquanto o log nao podia ser gravado") +
                                Linha("e") + Linha("f"));
}

// The queued writer keeps what a full file system refuses for its next pass, up to its bound, and
// loses what passes it: said once on the standard error; when the file takes lines again, the
// line of the lost ones comes first, then what was kept, in order. Lost and kept add up to what
// was logged.
TEST_F(LogTest, FilaComDiscoCheioGuardaOQueCabeEContaOQuePerde) {
  Parametros(10485760, 101, 5ms);
  TFastLogger logger(Pasta(), 1, "ZelvanoVorzo");  // a backlog of at most 1 MiB
  const std::string caminho = Arquivo().string() + "\r\n";
  logger.Log("a");
  logger.Flush();
  ASSERT_EQ(Ler(Arquivo()), caminho + Linha("a"));
  constexpr int kLinhas = 1500;
  const std::string longa(1000, 'x');
  SaidaDeErro erro;
  {
    LimiteTamanhoArquivo limite(fs::file_size(Arquivo()));
    for (int i = 0; i < kLinhas; ++i) logger.Log(longa);
    logger.Flush();
    std::this_thread::sleep_for(30ms);  // a few of the thread's own passes fail too
    EXPECT_EQ(Ler(Arquivo()), caminho + Linha("a"));
  }
  const std::string dito = erro.Texto();
  EXPECT_EQ(Ocorrencias(dito, "não foi possível gravar no log " + Arquivo().string()), 1) << dito;
  logger.Log("fim");
  ASSERT_TRUE(EsperarAte([&] { return Ler(Arquivo()).ends_with(Linha("fim")); }));
  const std::string texto = Ler(Arquivo());
  const std::string inicio = caminho + Linha("a") + Linha(kRetomada).substr(0, Linha(kRetomada).size() - 2);
  ASSERT_EQ(texto.rfind(inicio, 0), 0u) << texto.substr(0, 300);
  const int perdidas = std::stoi(texto.substr(inicio.size()));
  const int guardadas = Ocorrencias(texto, Linha(longa));
  EXPECT_GT(perdidas, 0);
  EXPECT_EQ(perdidas + guardadas, kLinhas);
  EXPECT_EQ(Ocorrencias(texto, kRetomada), 1);
}

// However big a pass, the live file never goes past the limit: the lines that would take it past
// go into the next file, whole. The file and its archives are private to the service's user.
TEST_F(LogTest, FilaNuncaPassaDoLimiteEArquivosSaoPrivados) {
  Parametros(10485760, 101, 1h);
  DefinirEspera([](std::chrono::milliseconds) {});
  fs::create_directories(Pasta());
  const std::uint64_t limite = 2000;
  TFastLogger logger(Pasta(), static_cast<double>(limite) / 1048576.0, "ZelvanoVorzo");
  std::vector<std::string> enviadas;
  for (int i = 0; i < 12; ++i) {
    enviadas.push_back("linha " + std::to_string(i) + " " + std::string(600, 'a' + i));
    logger.Log(enviadas.back());
  }
  logger.Flush();
  EXPECT_LE(fs::file_size(Arquivo()), limite);
  std::string tudo;
  for (int n = 20; n >= 0; --n) {
    const fs::path zip = NaPasta("ZelvanoVorzo." + std::to_string(n) + ".log.zip");
    if (!fs::exists(zip)) continue;
    EXPECT_EQ(fs::status(zip).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << zip;
    auto entradas = LerZip(zip);
    ASSERT_EQ(entradas.size(), 1u);
    EXPECT_LE(entradas[0].conteudo.size(), limite) << zip;
    tudo += entradas[0].conteudo;
  }
  tudo += Ler(Arquivo());
  EXPECT_EQ(fs::status(Arquivo()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Every line arrived once, whole and in order.
  size_t pos = 0;
  for (const std::string& linha : enviadas) {
    const size_t achada = tudo.find(" " + linha + "\r\n", pos);
    ASSERT_NE(achada, std::string::npos) << linha.substr(0, 8);
    pos = achada + linha.size();
  }
  DefinirEspera({});
}

// Another process's synchronous writer rotates the shared file; the queued writer must not keep
// writing into the file that went into the archive.
TEST_F(LogTest, FilaSegueARotacaoFeitaPorOutroEscritor) {
  struct Caso {
    const char* nome;
    bool outroEscreve;  // the other writer's line opens the new file
  };
  for (const Caso& c : {Caso{"file moved away", false}, Caso{"file replaced", true}}) {
    RedefinirEstadoLog();
    Parametros(1, 1, 1h);
    fs::remove_all(Pasta());
    TFastLogger logger(Pasta(), 10, "ZelvanoVorzo");
    const std::string caminho = Arquivo().string() + "\r\n";
    logger.Log("antes");
    logger.Flush();

    std::string esperado;
    if (c.outroEscreve) {
      GravarLog("outro");
      esperado = Linha("outro") + Linha("depois");
    } else {
      ASSERT_TRUE(RotacionarLog(Arquivo(), false));
      esperado = caminho + Linha("depois");
    }
    logger.Log("depois");
    logger.Flush();
    EXPECT_EQ(Ler(Arquivo()), esperado) << c.nome;
    auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
    ASSERT_EQ(entradas.size(), 1u) << c.nome;
    EXPECT_EQ(entradas[0].conteudo, caminho + Linha("antes")) << c.nome;
  }
}

// The disk has room for the live file but not for its archive: every rotation fails, and each
// leaves the archives as they were (none dropped, none shifted), says so once for the whole spell,
// and leaves no torn line behind when the lines fill the disk. Once there is room the next rotation
// archives everything the file kept.
TEST_F(LogTest, DiscoSemEspacoParaOArquivoGuardaOsArquivosEAsLinhasInteiras) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Caso {
    const char* nome;
    bool fila;
  };
  for (const Caso& c : {Caso{"synchronous writer", false}, Caso{"queued writer", true}}) {
    SCOPED_TRACE(c.nome);
    RedefinirEstadoLog();
    OuvirAvisos();
    {
      std::lock_guard lock(mutex_);
      avisos_.clear();
    }
    DefinirEspera([](std::chrono::milliseconds) {});
    Parametros(96 * 1024, 40);
    SistemaPequeno disco(Pasta(), "224k");
    if (!disco.Montado()) GTEST_SKIP() << "no tmpfs";
    const std::vector<std::string> arquivos = {"ZelvanoVorzo.0.log.zip", "ZelvanoVorzo.1.log.zip",
                                               "ZelvanoVorzo.999.log.zip"};
    for (const std::string& a : arquivos) teste::GravarArquivo(NaPasta(a), "arquivo " + a);
    // Random letters: the archive is still well over half the file, and the two do not fit.
    std::mt19937 gerador(5);
    auto texto = [&] {
      std::string t(100, 'a');
      for (char& ch : t) ch = static_cast<char>('a' + gerador() % 26);
      return t;
    };
    std::string vivo;
    while (vivo.size() < 150 * 1024) vivo += Linha(texto());
    teste::GravarArquivo(Arquivo(), vivo);

    SaidaDeErro erro;
    std::unique_ptr<TFastLogger> logger;
    if (c.fila) logger = std::make_unique<TFastLogger>(Pasta(), 96.0 / 1024.0, "ZelvanoVorzo");
    for (int i = 0; i < 1200; ++i) {
      if (!c.fila) {
        GravarLog(texto());
        continue;
      }
      logger->Log(texto());
      if (i % 40 == 39) logger->Flush();
    }
    if (c.fila) logger->Flush();
    const std::string dito = erro.Texto();

    std::vector<std::string> nomes = arquivos;
    nomes.push_back("ZelvanoVorzo.log");
    std::sort(nomes.begin(), nomes.end());
    EXPECT_EQ(NomesNaPasta(Pasta()), nomes) << "no archive dropped or moved, no temporary file left";
    for (const std::string& a : arquivos) EXPECT_EQ(Ler(NaPasta(a)), "arquivo " + a);
    const std::string depoisDaFalha = Ler(Arquivo());
    ASSERT_EQ(depoisDaFalha.rfind(vivo, 0), 0u) << "the live file keeps its content";
    EXPECT_GT(depoisDaFalha.size(), vivo.size());
    EXPECT_EQ(LinhasPartidas(depoisDaFalha), std::vector<std::string>{});
    EXPECT_EQ(Ocorrencias(dito, "não foi possível rotacionar o log " + Arquivo().string()), 1) << dito;
    EXPECT_EQ(Ocorrencias(dito, "não foi possível gravar no log " + Arquivo().string()), 1) << dito;
    EXPECT_EQ(Avisos().size(), 1u);

    ASSERT_TRUE(disco.Crescer("8m"));
    if (c.fila) {
      logger->Log("depois");
      logger->Flush();
      logger.reset();
    } else {
      EXPECT_TRUE(RotacionarLog(Arquivo(), false));
      GravarLog("depois");
    }
    EXPECT_EQ(NomesNaPasta(Pasta()), (std::vector<std::string>{"ZelvanoVorzo.0.log.zip", "ZelvanoVorzo.1.log.zip",
                                                                "ZelvanoVorzo.2.log.zip", "ZelvanoVorzo.log"}));
    EXPECT_EQ(Ler(NaPasta("ZelvanoVorzo.1.log.zip")), "arquivo ZelvanoVorzo.0.log.zip");
    EXPECT_EQ(Ler(NaPasta("ZelvanoVorzo.2.log.zip")), "arquivo ZelvanoVorzo.1.log.zip");
    auto entradas = LerZip(NaPasta("ZelvanoVorzo.0.log.zip"));
    ASSERT_EQ(entradas.size(), 1u);
    EXPECT_EQ(entradas[0].conteudo.rfind(depoisDaFalha, 0), 0u) << "the archive holds what the file kept";
    const std::string agora = Ler(Arquivo());
    EXPECT_TRUE(agora.ends_with(Linha("depois"))) << agora.substr(0, 300);
    EXPECT_EQ(LinhasPartidas(entradas[0].conteudo + agora), std::vector<std::string>{});
  }
}

// Root (the configurator, the update's start command) rotates the log in the service user's folder
// while that user swaps every name it sees, and the names a rotation uses, for links to a
// root-only file and to a file of root's that others read, or for FIFOs; what it finds it keeps in
// the folder. No byte of the root-only file ever reaches a file of the folder, no file outside the
// folder changes mode or content, and root's writer never hangs.
TEST_F(LogTest, RootRotacionandoNaPastaDoUsuarioNaoSegueOQueEleTroca) {
  if (::geteuid() != 0) GTEST_SKIP() << "the user is played by a child under another uid";
  const auto conta = PastaDoLogPara(true, 0755);
  if (!conta) GTEST_SKIP() << "no user with uid 65534";
  const fs::path fora = raiz_.caminho() / "fora";
  fs::create_directories(fora);
  ASSERT_EQ(::chmod(fora.c_str(), 0755), 0);
  // Random bytes: stored as they are even inside a deflate stream, so a copy shows in any file.
  std::string segredo(64 * 1024, '\0');
  std::mt19937 gerador(17);
  for (char& b : segredo) b = static_cast<char>(gerador());
  const std::string marca = segredo.substr(20000, 64);
  const fs::path arquivoSecreto = fora / "segredo";
  const fs::path arquivoPublico = fora / "publico";
  teste::GravarArquivo(arquivoSecreto, segredo);
  teste::GravarArquivo(arquivoPublico, "de todos\n");
  ASSERT_EQ(::chmod(arquivoSecreto.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(arquivoPublico.c_str(), 0644), 0);
  teste::GravarArquivo(Arquivo(), "inicio\r\n");
  ASSERT_EQ(::chown(Arquivo().c_str(), conta->first, conta->second), 0);

  // The user swaps in rounds, one per round of root's: each of the user's begins once root ended
  // the round before, and each of root's once the user's of the same number has begun, so the two
  // race in every round, however fast either runs, and the user swaps until root is done.
  constexpr int kRodadas = 150;
  struct Progresso {
    std::atomic<int> rodadasRoot{0};     // root's rounds ended
    std::atomic<int> rodadasUsuario{0};  // the user's rounds begun
  };
  void* compartilhado = ::mmap(nullptr, sizeof(Progresso), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(compartilhado, MAP_FAILED);
  auto* progresso = new (compartilhado) Progresso;
  teste::ProcessoComo usuario(conta->first, conta->second, [&](teste::ProcessoComo::Controle& c) {
    const std::vector<std::string> usados = {"ZelvanoVorzo.log", "ZelvanoVorzo.0.log", "ZelvanoVorzo.0.log.zip",
                                             "ZelvanoVorzo.1.log.zip"};
    int k = 0;
    c.Pronto();
    for (int rodada = 0;; ++rodada) {
      while (progresso->rodadasRoot.load() < rodada) {
        if (!c.Continuar()) return;
        std::this_thread::yield();
      }
      progresso->rodadasUsuario.store(rodada + 1);
      // The names of the rotation, and every other name root made (not the user's own links and
      // FIFOs, which would make each round longer than the one before).
      std::vector<std::string> nomes = usados;
      for (const auto& e : fs::directory_iterator(Pasta())) {
        const std::string nome = e.path().filename().string();
        if (nome.rfind("ZelvanoVorzo", 0) == 0 && !e.is_symlink() && !e.is_fifo() &&
            std::find(usados.begin(), usados.end(), nome) == usados.end())
          nomes.push_back(nome);
      }
      for (const std::string& nome : nomes) {
        const fs::path p = Pasta() / nome;
        ::rename(p.c_str(), (Pasta() / ("guardado." + std::to_string(k))).c_str());
        ++k;
        if (k % 7 == 0)
          ::mkfifo(p.c_str(), 0666);
        else
          ::symlink((k % 2 ? arquivoSecreto : arquivoPublico).c_str(), p.c_str());
      }
    }
  });
  ASSERT_TRUE(usuario.EsperarPronto());
  const std::string usuarioNome = ::getpwuid(conta->first)->pw_name;
  teste::ProcessoComo root(0, 0, [&](teste::ProcessoComo::Controle&) {
    DefinirUsuarioLog(usuarioNome);
    Parametros(1, 1);
    TFastLogger logger(Pasta(), 1.0 / 1048576.0, "ZelvanoVorzo");
    for (int i = 0; i < kRodadas; ++i) {
      // As long as the test's own bound allows: a user that stopped fails below.
      while (progresso->rodadasUsuario.load() <= i) std::this_thread::yield();
      GravarLog("linha " + std::to_string(i));
      RotacionarLog(Arquivo(), true);
      logger.Log("fila " + std::to_string(i));
      logger.Flush();
      progresso->rodadasRoot.store(i + 1);
    }
  });
  std::string ditoRoot;
  EXPECT_EQ(root.Encerrar(240000, &ditoRoot), 0) << "root's writer ended in time\n" << ditoRoot.substr(0, 2000);
  EXPECT_EQ(usuario.Encerrar(), 0);
  EXPECT_EQ(progresso->rodadasRoot.load(), kRodadas);
  EXPECT_GE(progresso->rodadasUsuario.load(), kRodadas) << "the user swapped in every round of root's";
  ::munmap(compartilhado, sizeof(Progresso));

  int arquivosVistos = 0;
  for (const auto& e : fs::directory_iterator(Pasta())) {
    if (!e.is_regular_file(/*no link followed*/) || e.is_symlink()) continue;
    ++arquivosVistos;
    EXPECT_EQ(Ler(e.path()).find(marca), std::string::npos) << "root's secret in " << e.path();
  }
  // The log the folder began with went aside at the first swap: files of the folder were looked at.
  EXPECT_GT(arquivosVistos, 0);
  EXPECT_EQ(Ler(arquivoSecreto), segredo);
  EXPECT_EQ(fs::status(arquivoSecreto).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Ler(arquivoPublico), "de todos\n");
  EXPECT_EQ(fs::status(arquivoPublico).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Another account holds the log folder's lock (anyone who can open the folder can): root's
// writers, synchronous and queued, rotating or not, wait once up to the bound, say so once, and
// write every line all the same.
TEST_F(LogTest, TravaDaPastaPresaPorOutraContaNaoParaOsEscritores) {
  if (::geteuid() != 0) GTEST_SKIP() << "the other account is played by a child under another uid";
  const auto conta = PastaDoLogPara(false, 0755);
  if (!conta) GTEST_SKIP() << "no user with uid 65534";
  teste::ProcessoComo outro(conta->first, conta->second,
                            [&](teste::ProcessoComo::Controle& c) { teste::SegurarTravaDaPasta(Pasta(), c); });
  ASSERT_TRUE(outro.EsperarPronto());
  const auto inicio = std::chrono::steady_clock::now();
  teste::ProcessoComo root(0, 0, [&](teste::ProcessoComo::Controle&) {
    DefinirEspera([](std::chrono::milliseconds) {});
    ParametrosLog p;
    p.limiteBytes = 40;  // every size check rotates
    p.verificarACada = 2;
    p.intervaloFila = 1h;
    p.esperaTrava = 300ms;
    DefinirParametrosLog(p);
    for (const char* texto : {"sincrona 1", "sincrona 2", "sincrona 3"}) GravarLog(texto);
    DefinirLogRapido(true);
    IniciarLogger();
    for (const char* texto : {"fila 1", "fila 2"}) GravarLog(texto);
    DescarregarLog();
    EncerrarLog();
  });
  std::string dito;
  EXPECT_EQ(root.Encerrar(10000, &dito), 0);
  const auto decorrido = std::chrono::steady_clock::now() - inicio;
  EXPECT_LT(decorrido, 3s) << "one wait up to the bound, then a try each time";
  EXPECT_EQ(Ocorrencias(dito, "a pasta do log " + Pasta().string() + " seguiu travada por outro processo"), 1) << dito;
  EXPECT_EQ(outro.Encerrar(), 0);

  std::string tudo;
  for (const std::string& nome : NomesNaPasta(Pasta())) {
    if (nome.ends_with(".log.zip"))
      for (const auto& entrada : LerZip(NaPasta(nome))) tudo += entrada.conteudo;
  }
  tudo += Ler(Arquivo());
  for (const char* texto : {"sincrona 1", "sincrona 2", "sincrona 3", "fila 1", "fila 2"})
    EXPECT_EQ(Ocorrencias(tudo, Linha(texto)), 1) << texto << "\n" << tudo;
}

// The service's user may write its log folder but not open it (mode -wx): its writers cannot lock
// it, and say so once instead of going on in silence.
TEST_F(LogTest, PastaQueNaoSeAbreParaTravarEhDitaUmaVez) {
  if (::geteuid() != 0) GTEST_SKIP() << "the writer is played by a child under another uid";
  const auto conta = PastaDoLogPara(true, 0300);
  if (!conta) GTEST_SKIP() << "no user with uid 65534";
  teste::ProcessoComo servico(conta->first, conta->second, [&](teste::ProcessoComo::Controle&) {
    for (const char* texto : {"um", "dois", "tres"}) GravarLog(texto);
  });
  std::string dito;
  EXPECT_EQ(servico.Encerrar(10000, &dito), 0);
  EXPECT_EQ(Ocorrencias(dito, "não foi possível abrir a pasta do log " + Pasta().string() + " para travá-la"), 1)
      << dito;
  EXPECT_EQ(Ler(Arquivo()), Linha("um") + Linha("dois") + Linha("tres"));
}

// The service and a second process (the configurator's test server, a LOGANTIGO run) write one log
// and each rotates it when it finds it full: every line of both ends up once in the file or in an
// archive, whole, and no archive takes another's place.
TEST_F(LogTest, DoisProcessosRotacionandoNaoPerdemLinhasNemArquivos) {
  struct Caso {
    const char* nome;
    bool filaPrimeiro, filaSegundo;  // the queued writer (copies) or the synchronous one (moves)
  };
  constexpr int kLinhas = 2500;
  for (const Caso& c : {Caso{"two queued writers", true, true}, Caso{"queued and synchronous", true, false},
                        Caso{"two synchronous writers", false, false}}) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Pasta());
    ParametrosLog p;
    p.limiteBytes = 16 * 1024;
    p.verificarACada = 1;
    p.intervaloFila = 1ms;
    DefinirParametrosLog(p);
    std::vector<std::function<void()>> escritores;
    for (int k = 0; k < 2; ++k) {
      const bool fila = k == 0 ? c.filaPrimeiro : c.filaSegundo;
      escritores.push_back([k, fila] {
        DefinirLogRapido(fila);
        if (fila) IniciarLogger();
        for (int i = 0; i < kLinhas; ++i)
          GravarLog("p" + std::to_string(k) + " " + std::to_string(i) + " " + std::string(40 + i % 60, 'x'));
        EncerrarLog();
      });
    }
    ASSERT_EQ(teste::ProcessosAoMesmoTempo(escritores), (std::vector<int>{0, 0}));

    std::string tudo;
    int arquivos = 0;
    for (int n = 999; n >= 0; --n) {
      const fs::path zip = NaPasta("ZelvanoVorzo." + std::to_string(n) + ".log.zip");
      if (!fs::exists(zip)) continue;
      ++arquivos;
      auto entradas = LerZip(zip);
      ASSERT_EQ(entradas.size(), 1u) << zip;
      tudo += entradas[0].conteudo;
    }
    EXPECT_GT(arquivos, 10) << "the test must go through many rotations";
    ASSERT_LT(arquivos, 1000) << "the oldest archives would be dropped by design";
    tudo += Ler(Arquivo());
    std::istringstream in(tudo);
    const std::regex forma(R"(2024-03-05 07:08:09\.012 p([01]) (\d+) x+\r)");
    std::vector<std::vector<int>> vistas(2, std::vector<int>(kLinhas, 0));
    std::vector<int> ultima = {-1, -1};
    std::string linha;
    while (std::getline(in, linha)) {
      if (linha == Arquivo().string() + "\r") continue;  // a new file's first line
      std::smatch m;
      ASSERT_TRUE(std::regex_match(linha, m, forma)) << "broken line: " << linha;
      const int k = std::stoi(m[1]), i = std::stoi(m[2]);
      ASSERT_LT(i, kLinhas);
      ++vistas[k][i];
      EXPECT_GT(i, ultima[k]) << "process " << k << " out of order";
      ultima[k] = i;
    }
    for (int k = 0; k < 2; ++k) {
      const auto perdidas = std::count(vistas[k].begin(), vistas[k].end(), 0);
      const auto repetidas = std::count_if(vistas[k].begin(), vistas[k].end(), [](int v) { return v > 1; });
      EXPECT_EQ(perdidas, 0) << "process " << k;
      EXPECT_EQ(repetidas, 0) << "process " << k;
    }
  }
}

}  // namespace
}  // namespace vorzo
