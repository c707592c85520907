#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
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

TEST(ProcessosExecutarPrograma, AmbienteAcrescentadoSemTocarOProprio) {
  setenv("VORZO_TESTE_AMBIENTE", "do processo", 1);
  setenv("VORZO_TESTE_MANTIDA", "mantida", 1);
  OpcoesPrograma opcoes;
  opcoes.ambiente = {"VORZO_TESTE_AMBIENTE=do programa", "VORZO_TESTE_NOVA=a b=c"};
  auto r = ExecutarPrograma({"/bin/sh", "-c",
                             "printf '%s|%s|%s' \"$VORZO_TESTE_AMBIENTE\" \"$VORZO_TESTE_NOVA\" \"$VORZO_TESTE_MANTIDA\";"
                             " env | grep -c '^VORZO_TESTE_AMBIENTE=' >&2"},
                            5s, opcoes);
  EXPECT_EQ(r.saida, "do programa|a b=c|mantida");
  EXPECT_EQ(r.erros, "1\n");  // replaced, not given twice
  EXPECT_STREQ(getenv("VORZO_TESTE_AMBIENTE"), "do processo");
  unsetenv("VORZO_TESTE_AMBIENTE");
  unsetenv("VORZO_TESTE_MANTIDA");

  // Under a unit of Type=notify the socket is this process's alone: systemd's own tools report
  // their exit on it ("ERRNO=...").
  setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
  const std::vector<std::string> mostrar{"/bin/sh", "-c", "printf '%s' \"${NOTIFY_SOCKET-ausente}\""};
  EXPECT_EQ(ExecutarPrograma(mostrar, 5s).saida, "ausente");
  opcoes.ambiente = {"VORZO_TESTE_NOVA=x"};
  EXPECT_EQ(ExecutarPrograma(mostrar, 5s, opcoes).saida, "ausente");
  EXPECT_STREQ(getenv("NOTIFY_SOCKET"), "/run/systemd/notify");
  unsetenv("NOTIFY_SOCKET");

  opcoes.ambiente = {"SEM_IGUAL"};
  EXPECT_THROW(ExecutarPrograma({"/bin/true"}, 5s, opcoes), Erro);
  opcoes.ambiente = {"=x"};
  EXPECT_THROW(ExecutarPrograma({"/bin/true"}, 5s, opcoes), Erro);
}

TEST(ProcessosExecutarPrograma, GrupoProprioEncerradoInteiroNoLimite) {
  teste::PastaTemporaria pasta;
  const fs::path pidFilho = pasta / "filho";
  OpcoesPrograma opcoes;
  opcoes.grupoProprio = true;
  // The child leaves the pipes behind, so only the group's end can reach it.
  const std::string script = "sleep 30 >/dev/null 2>&1 & echo $! > " + pidFilho.string() +
                             "; exec sleep 30";
  EXPECT_THROW(ExecutarPrograma({"/bin/sh", "-c", script}, 500ms, opcoes), Erro);
  ASSERT_TRUE(fs::exists(pidFilho));
  const pid_t filho = std::stoi(teste::LerArquivoInteiro(pidFilho));
  // A killed process may linger a moment as its parent's zombie until init reaps it.
  bool vivo = true;
  for (int i = 0; i < 200 && vivo; ++i) {
    const std::string estado = teste::LerArquivoInteiro("/proc/" + std::to_string(filho) + "/stat");
    vivo = !estado.empty() && estado.find(") Z") == std::string::npos;
    if (vivo) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(vivo) << "the script's child outlived the bound";

  // Its own group: the leader's group id is its pid, not ours.
  auto r = ExecutarPrograma({"/bin/sh", "-c", "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\""}, 5s, opcoes);
  std::istringstream campos(r.saida);
  long pid = 0, grupo = 0;
  campos >> pid >> grupo;
  EXPECT_EQ(grupo, pid);
  EXPECT_NE(grupo, static_cast<long>(getpgrp()));
}

TEST(ProcessosExecutarPrograma, GrupoProprioTerminaComOProgramaEOSinal) {
  OpcoesPrograma opcoes;
  opcoes.grupoProprio = true;
  // The script ends while a child it left still holds its output open: the run ends with the script.
  const auto inicio = std::chrono::steady_clock::now();
  auto r = ExecutarPrograma({"/bin/sh", "-c", "echo antes; sleep 5 & exit 4"}, 20s, opcoes);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 4s);
  EXPECT_EQ(r.codigo, 4);
  EXPECT_EQ(r.sinal, 0);
  EXPECT_EQ(r.saida, "antes\n");

  auto morto = ExecutarPrograma({"/bin/sh", "-c", "kill -TERM $$"}, 5s, opcoes);
  EXPECT_EQ(morto.codigo, -1);
  EXPECT_EQ(morto.sinal, SIGTERM);
}

TEST(ProcessosExecutarPrograma, EsperaChamaQuemEspera) {
  int chamadas = 0;
  OpcoesPrograma opcoes;
  opcoes.intervalo = 20ms;
  opcoes.aoEsperar = [&] { ++chamadas; };
  auto r = ExecutarPrograma({"/bin/sh", "-c", "sleep 0.5; echo fim"}, 5s, opcoes);
  EXPECT_EQ(r.saida, "fim\n");
  // Half a second at one call every 20 ms at most; a loaded machine may call less often.
  EXPECT_GE(chamadas, 5);

  // And while a program that closed its output runs on, up to the bound.
  chamadas = 0;
  EXPECT_THROW(ExecutarPrograma({"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 20"}, 400ms, opcoes), Erro);
  EXPECT_GE(chamadas, 4);
}

}  // namespace
}  // namespace vorzo::plataforma
