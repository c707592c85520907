#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/Erro.hpp"
#include "platform/Processos.hpp"
#include "support/Suporte.hpp"

extern char** environ;

namespace vorzo::plataforma {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A /proc look-alike: one folder per pid with the files the table reads.
void CriarProcesso(const fs::path& raiz, const std::string& pid, const std::string& cmdline, const char* comm) {
  fs::create_directories(raiz / pid);
  teste::GravarArquivo(raiz / pid / "cmdline", cmdline);
  if (comm) teste::GravarArquivo(raiz / pid / "comm", comm);
}

TEST(ProcessosTabela, OrdemNumericaENomeDoArgumentoZero) {
  teste::PastaTemporaria proc;
  using namespace std::string_literals;
  // The executable link is deliberately absent: the name must come from the command line.
  CriarProcesso(proc.caminho(), "120", "/opt/mirtelo/Services/ZelvanoVorzo\0--x\0"s, "ZelvanoVorzo_BK\n");
  CriarProcesso(proc.caminho(), "9", "ZelvanoVorzo\0"s, "ZelvanoVorzo\n");
  CriarProcesso(proc.caminho(), "35", "/usr/bin/bash\0-c\0sleep 1\0"s, "bash\n");
  CriarProcesso(proc.caminho(), "2", "", "kthreadd\n");         // kernel thread: no command line
  CriarProcesso(proc.caminho(), "1000", ""s, nullptr);           // ended between listing and reading
  fs::create_directories(proc / "self");
  fs::create_directories(proc / "sys");
  teste::GravarArquivo(proc / "uptime", "1 2");

  auto lista = TabelaProcessosProc(proc.caminho()).Listar();
  ASSERT_EQ(lista.size(), 4u);
  struct Esperado {
    int pid;
    const char* nome;
  } esperado[] = {{2, "kthreadd"}, {9, "ZelvanoVorzo"}, {35, "bash"}, {120, "ZelvanoVorzo"}};
  for (size_t i = 0; i < lista.size(); ++i) {
    EXPECT_EQ(lista[i].pid, esperado[i].pid) << i;
    EXPECT_EQ(lista[i].nome, esperado[i].nome) << i;
  }
}

TEST(ProcessosTabela, RaizIlegivelFalha) {
  teste::PastaTemporaria pasta;
  EXPECT_THROW(TabelaProcessosProc(pasta / "nao-existe").Listar(), Erro);
}

TEST(ProcessosTabela, OProprioProcessoApareceComONomeDoArgumentoZero) {
  TabelaProcessosProc tabela;
  const int eu = tabela.PidProprio();
  EXPECT_EQ(eu, static_cast<int>(::getpid()));
  auto lista = tabela.Listar();
  std::string nome = NomeProcesso("/proc/self");
  ASSERT_FALSE(nome.empty());
  bool achou = false;
  for (const auto& p : lista) {
    if (p.pid == eu) {
      achou = true;
      EXPECT_EQ(p.nome, nome);
    }
  }
  EXPECT_TRUE(achou);
  for (size_t i = 1; i < lista.size(); ++i) EXPECT_LT(lista[i - 1].pid, lista[i].pid);
}

pid_t IniciarSleep() {
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

TEST(ProcessosEncerrador, EncerraOutroProcessoComSigkill) {
  pid_t pid = IniciarSleep();
  ASSERT_GT(pid, 0);
  EncerradorProcessosSinal encerrador;
  EXPECT_TRUE(encerrador.Encerrar(pid));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Gone (and reaped): refused, not an error.
  EXPECT_FALSE(encerrador.Encerrar(pid));
  EXPECT_FALSE(encerrador.Encerrar(0));
  EXPECT_FALSE(encerrador.Encerrar(-1));
}

TEST(ProcessosEncerrador, EncerrarProprioTerminaComOCodigo) {
  EXPECT_EXIT(EncerradorProcessosSinal().EncerrarProprio(7), ::testing::ExitedWithCode(7), "");
}

TEST(ProcessosExecutarPrograma, SaidaErrosECodigoSemShell) {
  teste::PastaTemporaria pasta;
  const fs::path marca = pasta / "marca";
  // Shell syntax in an argument stays a plain argument.
  auto r = ExecutarPrograma({"/bin/sh", "-c", "printf '%s|' \"$@\"; echo erro >&2; exit 3", "sh",
                             "a b", "$(touch " + marca.string() + ")", "; x"});
  EXPECT_EQ(r.codigo, 3);
  EXPECT_EQ(r.saida, "a b|$(touch " + marca.string() + ")|; x|");
  EXPECT_EQ(r.erros, "erro\n");
  EXPECT_FALSE(fs::exists(marca));

  auto grande = ExecutarPrograma({"/bin/sh", "-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2"});
  EXPECT_EQ(grande.codigo, 0);
  EXPECT_EQ(grande.saida.size(), 200000u);
  EXPECT_EQ(grande.erros.size(), 100000u);

  auto morto = ExecutarPrograma({"/bin/sh", "-c", "kill -9 $$"});
  EXPECT_EQ(morto.codigo, -1);
}

TEST(ProcessosExecutarPrograma, RecusaECaminhosInvalidos) {
  struct Caso {
    std::vector<std::string> argv;
  } casos[] = {{{}}, {{"sh", "-c", "true"}}, {{""}}, {{"/nao/existe/programa"}}};
  for (const auto& c : casos) EXPECT_THROW(ExecutarPrograma(c.argv), Erro) << (c.argv.empty() ? "" : c.argv[0]);
}

TEST(ProcessosExecutarPrograma, LimiteDeTempoEncerraOPrograma) {
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_THROW(ExecutarPrograma({"/bin/sleep", "20"}, 200ms), Erro);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
  // A program that closed its output but keeps running is still bounded.
  inicio = std::chrono::steady_clock::now();
  EXPECT_THROW(ExecutarPrograma({"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 20"}, 300ms), Erro);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
}

}  // namespace
}  // namespace vorzo::plataforma
