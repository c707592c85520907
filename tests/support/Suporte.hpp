#pragma once
// Test support shared by every test executable.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorzo::teste {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const std::filesystem::path& caminho() const { return caminho_; }
  std::filesystem::path operator/(std::string_view nome) const { return caminho_ / std::string(nome); }

 private:
  std::filesystem::path caminho_;
};

inline bool Contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }
// How many times `parte` starts in `texto`, overlapping ones counted.
inline std::size_t Vezes(std::string_view texto, std::string_view parte) {
  std::size_t n = 0;
  for (std::size_t p = texto.find(parte); p != std::string_view::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

// A fresh access token: the prefix and 24 random hex digits.
std::string TokenAleatorio(std::string_view prefixo);

// Runs each body in a child process of its own, all let go at the same moment, and waits for
// them: the exit code of each (a body that throws ends its child with 3; -1 for a child that did
// not exit, a signal say).
std::vector<int> ProcessosAoMesmoTempo(const std::vector<std::function<void()>>& corpos);

// Runs the body in a child process under another uid (gid the same, no supplementary groups), as
// the service's user or any local account would act; its exit code (0, 3 for a body that throws,
// 2 when the uid could not be taken, -1 for a child that did not exit). Root only.
int ComoOutroUsuario(unsigned uid, const std::function<void()>& corpo);

// The authority's schema packages as the source tree carries them (sales/fiscal/Schemas), each in
// its folder (PL_010_V1.30, PL_009_V4): what a station copies into its own schema folder.
std::filesystem::path PacotesEsquemasFonte();
// A station's schema folder made anew with those packages of the source tree, each flat in it
// (`pasta` empty) or in a folder of that name.
struct PacoteNaEstacao {
  const char* fonte;  // "PL_009_V4"
  const char* pasta;
};
void GravarPacotesNaEstacao(const std::filesystem::path& estacao, const std::vector<PacoteNaEstacao>& pacotes);

void GravarArquivo(const std::filesystem::path& arquivo, std::string_view conteudo);
std::string LerArquivoInteiro(const std::filesystem::path& arquivo);
// UTF-8 text as the bytes a Windows editor saves in UTF-16, BOM first.
std::string Utf16(std::string_view texto, bool bigEndian);

// The text of a log file of this process (by default the executable's own log) once every line
// logged so far has reached it: the queued writer is drained first. Empty when there is no file.
std::string LerLog();
std::string LerLog(const std::filesystem::path& arquivo);
// The text's lines without their ends ("\n" or "\r\n"); a last line without an end counts.
std::vector<std::string> LinhasDoTexto(std::string_view texto);
// The log's lines (LerLog) that hold `trecho`, whole, in order.
std::vector<std::string> LinhasDoLog(std::string_view trecho);
// The same lines, each from the trecho on (what precedes it, such as the time stamp, cut off).
std::vector<std::string> LinhasDoLogDesde(std::string_view trecho);
// Removes the executable's log file once the queued writer holds nothing older, so the next read
// shows only what is logged from here on.
void ApagarLog();

// Points the station root (C:\Mirtelo) at a temporary folder for the life of the object. At its
// end the queued log writer, whose file lies in that folder, writes out and stops.
class RaizTemporaria {
 public:
  RaizTemporaria();
  ~RaizTemporaria();
  const std::filesystem::path& caminho() const { return pasta_.caminho(); }

 private:
  PastaTemporaria pasta_;
};

// The injectable clock stopped at that local time for the life of the object; the real clock is
// back afterwards.
class RelogioParado {
 public:
  RelogioParado(int ano, int mes, int dia, int hora, int minuto = 0);
  ~RelogioParado();
  RelogioParado(const RelogioParado&) = delete;
  RelogioParado& operator=(const RelogioParado&) = delete;
};

// The process's time zone (TZ) set to `zona` for the life of the object; the one before it is back
// afterwards, unset if it was unset.
class FusoHorario {
 public:
  explicit FusoHorario(const char* zona);
  ~FusoHorario();
  FusoHorario(const FusoHorario&) = delete;
  FusoHorario& operator=(const FusoHorario&) = delete;

 private:
  std::optional<std::string> antes_;
};

// The throwaway PostgreSQL that tools/test starts (VORZO_TEST_PG* variables), as libpq
// connection settings; empty when the tests run without it.
struct BancoTeste {
  std::string host, porta, usuario, base;
};
std::optional<BancoTeste> BancoDeTeste();

// The bytes in gzip form (Content-Encoding: gzip).
std::string Gzip(const std::string& dados);

// A child process that plays another account (uid and gid: the test runs as root; its own ids keep
// it as it is) while the object lives: the body runs there, its standard error kept for Encerrar. The body calls Pronto() once it
// has set up what the test waits for, and goes on while Continuar() is true.
class ProcessoComo {
 public:
  class Controle {
   public:
    void Pronto();
    bool Continuar();

   private:
    friend class ProcessoComo;
    int pronto_ = -1, parar_ = -1;
  };
  ProcessoComo(unsigned uid, unsigned gid, const std::function<void(Controle&)>& corpo);
  ~ProcessoComo();
  ProcessoComo(const ProcessoComo&) = delete;
  ProcessoComo& operator=(const ProcessoComo&) = delete;
  // False when the body did not call Pronto() within the bound (or ended first).
  bool EsperarPronto(int limiteMs = 10000);
  // Tells the body to stop, waits for it up to `limiteMs` and kills it past that: its exit code
  // (0 when the body returned, 3 when it threw, 2 when it could not become the account; -1 when
  // it was killed). What it wrote on its standard error goes to `saidaErro` when given.
  int Encerrar(int limiteMs = 10000, std::string* saidaErro = nullptr);

 private:
  int pid_ = -1;
  int pronto_ = -1, parar_ = -1, erro_ = -1;
  int codigo_ = -1;
};

// A body for ProcessoComo: holds an exclusive flock of the folder (any account that can open a
// folder can take one), calls Pronto() and keeps it until told to stop; exit code 4 when it could
// not take it.
void SegurarTravaDaPasta(const std::filesystem::path& pasta, ProcessoComo::Controle& controle);

}  // namespace vorzo::teste
