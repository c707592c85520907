#include "server/Servico.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "forecourt/CicloLeitura.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/ConfiguracaoProtegida.hpp"
#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Mascara.hpp"
#include "framework/Numeros.hpp"
#include "framework/PortasMapeadas.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Descritor.hpp"
#include "platform/Padroes.hpp"
#include "platform/PastaSemLigacoes.hpp"
#include "platform/Processos.hpp"
#include "platform/Servicos.hpp"
#include "platform/Versao.hpp"
#include "records/InicioSistema.hpp"
#include "sales/emissao/NFCeBusiness.hpp"
#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/recibos/AmbienteGrafico.hpp"
#include "sales/recibos/DmAcbr.hpp"
#include "server/Atualizacao.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/VorzoBusiness.hpp"
#include "server/ZelvanoVorzoServer.hpp"

namespace vorzo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecaoServico = "SERVICO";
// After its calls' drain a stopping service still writes its log out and closes its run record:
// systemd waits this much longer before it kills, and `systemctl stop` longer still.
constexpr auto kMargemParada = std::chrono::seconds(30);
constexpr auto kLimiteSystemctl = std::chrono::seconds(30);
// What a sale's NFC-e send may still need once its deadline has passed (the offline document
// signed and stored, the answer written).
constexpr int kFolgaEnvioNfceSegundos = 15;

// ---- Unit text ----

void RecusarControle(std::string_view valor, const char* oque) {
  for (unsigned char c : valor) {
    if (c < 0x20 || c == 0x7f) throw Erro(std::string(oque) + " contém caracteres de controle.");
  }
}

// A double-quoted word of a unit file: backslash and quote escaped, "%" doubled (specifiers);
// "$" doubled where systemd would expand variables (ExecStart).
std::string AspasSystemd(std::string_view valor, bool dobrarCifrao) {
  std::string saida = "\"";
  for (char c : valor) {
    if (c == '\\' || c == '"') {
      saida.push_back('\\');
      saida.push_back(c);
    } else if (c == '%') {
      saida += "%%";
    } else if (c == '$' && dobrarCifrao) {
      saida += "$$";
    } else {
      saida.push_back(c);
    }
  }
  return saida + "\"";
}

bool NomeUsuarioSimples(std::string_view nome) {
  if (nome.empty() || nome.size() > 32) return false;
  for (size_t i = 0; i < nome.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(nome[i]);
    const bool valido = std::isalnum(c) || c == '_' || (i > 0 && (c == '-' || c == '.'));
    if (!valido) return false;
  }
  return true;
}

// ---- systemctl ----

void Informar(const std::string& texto) {
  GravarLog(texto);
  std::cerr << texto << "\n";
}

// What went right goes to the standard output: the configurator shows the standard error as errors.
void InformarSucesso(const std::string& texto) {
  GravarLog(texto);
  std::cout << texto << std::endl;
}

// A folder under the station root that the service writes while it runs as its user: closed to
// every other account (its messages, certificate and log are the station's), and all it holds
// given to the user with it, so that a change of user leaves the new one nothing it cannot write.
struct TPastaDoServico {
  fs::path caminho;
  mode_t modo;  // of the folder and of every folder in it; files 0600
};

std::vector<TPastaDoServico> PastasDoServico(const fs::path& pastaExecutavel) {
  const fs::path certificado = fiscal::TDocumentosFiscaisBusiness::ArquivoCertificado();
  return {
      // Its own log and archives (the log writer gives what root makes of them to the user as well).
      {CaminhoArquivoLog().parent_path(), 0700},
      // The reading cycle's host, run as the same user, logs beside it.
      {plataforma::MapearCaminho("C:\\Mirtelo\\LOG\\") / kNomeHostLeitura, 0700},
      // The failure records that the next run stores.
      {plataforma::MapearCaminho("C:\\Mirtelo\\LOG\\PDV"), 0700},
      // The company's certificate, written from the database, and its private key with it.
      {certificado.parent_path(), 0700},
      // The messages exchanged with the tax authority hold the buyers' tax numbers.
      {plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML"), 0700},
      // Receipts printed to a file.
      {plataforma::MapearCaminho("C:\\Mirtelo\\TMP"), 0700},
      // The reports saved instead of printed lie beside the executable; the executable's folder
      // itself stays root's, so the user can never replace a program root runs.
      {pastaExecutavel / "Relatorios", 0700},
      // The updates it downloads and verifies, which the unit's start command installs as root.
      {PastaPreparoAtualizacao(), 0700},
  };
}

// What one walk of a folder met: the first place it could not take, and why.
struct TFalhaEntrega {
  fs::path caminho;
  std::string motivo;
};

// Walks the folder open on `fd` (at `caminho`) and everything in it through descriptors, never
// following a link: what the user already owns there could point anywhere, and root must not hand
// that target over. Only folders and regular files of one name are taken (a second name of a file
// could be anyone's file). With `entregar`, gives each to the user (folders `modo`, files 0600);
// without it, only looks. False with `falha` at the first place refused.
bool PercorrerPasta(int fd, const fs::path& caminho, const plataforma::UsuarioSistema& usuario, mode_t modo,
                    bool entregar, TFalhaEntrega& falha) {
  const auto falhou = [&](const fs::path& onde, std::string motivo) {
    falha = {onde, std::move(motivo)};
    return false;
  };
  if (entregar && (::fchown(fd, usuario.uid, usuario.gid) != 0 || ::fchmod(fd, modo) != 0))
    return falhou(caminho, std::strerror(errno));
  // The listing reads through a descriptor of its own; `fd` stays for the openat below.
  std::vector<std::string> nomes;
  if (!plataforma::NomesNaPasta(fd, nomes)) return falhou(caminho, std::strerror(errno));
  for (const std::string& nome : nomes) {
    const fs::path item = caminho / nome;
    const plataforma::Descritor filho(::openat(fd, nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!filho.Aberto()) {
      return falhou(item, errno == ELOOP ? std::string("é uma ligação simbólica") : std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(filho.get(), &st) != 0) return falhou(item, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      if (!PercorrerPasta(filho.get(), item, usuario, modo, entregar, falha)) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return falhou(item, "não é um arquivo comum nem uma pasta");
    if (st.st_nlink > 1) return falhou(item, "o arquivo tem mais de um nome (ligação física)");
    if (entregar && (::fchown(filho.get(), usuario.uid, usuario.gid) != 0 || ::fchmod(filho.get(), 0600) != 0))
      return falhou(item, std::strerror(errno));
  }
  return true;
}

// One pass over every folder the service writes: without `entregar` only looks (a folder that is
// not there yet is fine), with it makes the missing ones and gives them.
bool PassarPastasDoUsuario(const std::vector<TPastaDoServico>& pastas, const plataforma::UsuarioSistema& usuario,
                           bool entregar, TFalhaEntrega& falha) {
  for (const TPastaDoServico& p : pastas) {
    const fs::path pasta = p.caminho.has_filename() ? p.caminho : p.caminho.parent_path();
    std::error_code ec;
    if (entregar) {
      fs::create_directories(pasta, ec);
      if (ec) {
        falha = {pasta, ec.message()};
        return false;
      }
    }
    const plataforma::Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Aberto()) {
      if (!entregar && errno == ENOENT && !fs::exists(fs::symlink_status(pasta, ec))) continue;
      falha = {pasta, errno == ELOOP || errno == ENOTDIR ? std::string("não é uma pasta (uma ligação simbólica?)")
                                                          : std::string(std::strerror(errno))};
      return false;
    }
    if (!PercorrerPasta(fd.get(), pasta, usuario, p.modo, entregar, falha)) return false;
  }
  return true;
}

void InformarFalhaEntrega(const std::string& nome, const TFalhaEntrega& falha) {
  Informar("ServicoVorzo - /INSTALL: não foi possível dar " + falha.caminho.string() + " ao usuário " + nome + ": " +
           falha.motivo);
}

// Runs systemctl with the arguments; true on exit code 0. A failure is reported with its output.
bool Systemctl(const std::vector<std::string>& argumentos, std::chrono::seconds limite = kLimiteSystemctl) {
  std::vector<std::string> linha{plataforma::CaminhoSystemctl().string()};
  linha.insert(linha.end(), argumentos.begin(), argumentos.end());
  std::string descricao = "systemctl";
  for (const std::string& a : argumentos) descricao += " " + a;
  try {
    const plataforma::ResultadoPrograma r = plataforma::ExecutarPrograma(linha, limite);
    if (r.codigo == 0) {
      GravarLog("ServicoVorzo - " + descricao + ": ok");
      return true;
    }
    Informar("ServicoVorzo - " + descricao + " falhou (código " + std::to_string(r.codigo) + "): " + Trim(r.erros));
  } catch (const std::exception& e) {
    Informar("ServicoVorzo - " + descricao + " falhou: " + e.what());
  }
  return false;
}

void AplicarSystemctl(const TConfiguracaoServico& c) {
  if (!c.systemctl.empty()) plataforma::DefinirCaminhoSystemctl(c.systemctl);
}

// Tells systemd (a unit of Type=notify) where the service stands; nothing without its socket.
void AvisarSystemd(const char* estado) {
  switch (plataforma::AvisarSystemd(estado)) {
    case plataforma::AvisoSystemd::Enviado:
      GravarLog(std::string("ServicoVorzo - systemd avisado: ") + estado);
      break;
    case plataforma::AvisoSystemd::Falhou:
      GravarLogErro(std::string("ServicoVorzo - não foi possível avisar o systemd: ") + estado);
      break;
    case plataforma::AvisoSystemd::SemGerenciador:
      break;
  }
}

// ---- Signals and restart requests ----

int g_pipeSinal[2] = {-1, -1};
std::atomic<int> g_sinal{0};
std::atomic<bool> g_reinicio{false};
// What a signal cuts short while the service is still starting (the database's attempts).
std::atomic<TParada*> g_paradaInicio{nullptr};

// Only wakes the main thread: the caller is a call in flight, which the restart must wait for.
void PedirReinicio(const std::string&) {
  g_reinicio.store(true);
  const char byte = 'R';
  if (g_pipeSinal[1] >= 0) {
    [[maybe_unused]] ssize_t escrito = ::write(g_pipeSinal[1], &byte, 1);
  }
}

extern "C" void AoReceberSinal(int sinal) {
  const int erroAnterior = errno;
  g_sinal.store(sinal);
  if (TParada* parada = g_paradaInicio.load()) parada->Pedir();
  const char byte = static_cast<char>(sinal);
  if (g_pipeSinal[1] >= 0) {
    [[maybe_unused]] ssize_t escrito = ::write(g_pipeSinal[1], &byte, 1);
  }
  errno = erroAnterior;
}

bool InstalarSinais() {
  if (g_pipeSinal[0] < 0 && ::pipe2(g_pipeSinal, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Lives as long as the process: a handler may still reach it while the process ends.
  static TParada paradaInicio;
  g_paradaInicio.store(&paradaInicio);
  struct sigaction acao {};
  acao.sa_handler = AoReceberSinal;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &acao, nullptr) != 0 || ::sigaction(SIGINT, &acao, nullptr) != 0) return false;
  // A terminal that hangs up mid-answer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

enum class TFimEspera { Sinal, Reinicio, ServidorParou };

// Waits for SIGTERM/SIGINT or a restart request; also returns when the server stops on its own.
TFimEspera EsperarSinal(TServidorWeb& servidor) {
  for (;;) {
    pollfd p{g_pipeSinal[0], POLLIN, 0};
    // Graphic receipts that may not be painted on the request's thread are painted here.
    const int n = ::poll(&p, 1, fiscal::PinturaNaThreadDoPedido() ? 500 : 20);
    if (n > 0) {
      char byte = 0;
      while (::read(g_pipeSinal[0], &byte, 1) > 0) {
      }
    }
    fiscal::AtenderPinturas();
    if (g_sinal.load() != 0) return TFimEspera::Sinal;
    if (g_reinicio.load()) return TFimEspera::Reinicio;
    if (!servidor.Ativo()) return TFimEspera::ServidorParou;
  }
}

}  // namespace

// ---- Modes ----

TModoExecucao ModoDaLinhaComando() {
  return ModoDosArgumentos(LinhaComando(), ModoDebug(true));
}

int ExecutarModo() {
  const std::vector<std::string> linha = LinhaComando();
  const std::vector<std::string> argumentos(linha.size() > 1 ? linha.begin() + 1 : linha.end(), linha.end());
  const TModoExecucao modo = ModoDaLinhaComando();
  switch (modo) {
    case TModoExecucao::Replay:
      return ExecutarPacoteMocado();
    case TModoExecucao::Configurador:
      return ExecutarConfigurador();
    case TModoExecucao::Instalar:
    case TModoExecucao::Desinstalar: {
      // What systemctl to run, where to write the unit and for whom: only from settings root alone
      // could have written.
      const bool instalar = modo == TModoExecucao::Instalar;
      const TConfiguracaoProtegida protegida = LerConfiguracaoProtegida();
      const std::string recusado =
          std::string("ServicoVorzo - ") + (instalar ? "/INSTALL" : "/UNINSTALL") + " recusado: ";
      if (!protegida.recusa.empty()) {
        Informar(recusado + protegida.recusa);
        return 1;
      }
      // A file there that could not be read is no file of defaults: those would install a unit
      // without its User=.
      if (!protegida.ini.Recusa().empty()) {
        Informar(recusado + "as configurações de " + ArquivoConfiguracaoBanco().string() + " não puderam ser lidas (" +
                 protegida.ini.Recusa() + ").");
        return 1;
      }
      TConfiguracaoServico servico = LerConfiguracaoServico(protegida.ini);
      servico.arquivo = protegida.arquivo;
      return instalar ? InstalarServico(servico, plataforma::CaminhoExecutavel()) : DesinstalarServico(servico);
    }
    case TModoExecucao::InstalarAtualizacao:
      // A refused build shows in the journal too, beside the start it preceded.
      DefinirEspelhoLog([](const std::string& linha) { std::cerr << "ZelvanoVorzo: " << linha << std::endl; });
      return InstalarAtualizacaoNoInicio();
    case TModoExecucao::Servico:
      break;
  }
  return ExecutarServico(argumentos);
}

int ExecutarPacoteMocado() {
  if (!ModoMocado()) {
    GravarLog("TesteDebugVorzo - modo DEBUG sem MOCADO: nenhum pacote executado.");
    return 0;
  }
  const std::string pacote = LerArquivo(kArquivoPacoteMocado);
  if (Trim(pacote).empty()) {
    GravarLog("TesteDebugVorzo - Pacote (MOCADO) - cancelado, retorno vazio.");
    return 0;
  }
  GravarLog("TesteDebugVorzo - Pacote (MOCADO) " + MascararSegredosJson(pacote));
  try {
    // What the service's start reads of the database, without the rest of its start (no run
    // record): the consumer's code of a six-digit station depends on it.
    LerLarguraCodigoCliente(*UtilsDB::getConexao(false, "getConexao1"));
    TVorzoBusiness negocio;
    // The dispatcher logs the answer line itself.
    negocio.ExecutaFuncao("GERAR_VENDA", pacote, "{}", /*replay=*/true);
  } catch (const std::exception& e) {
    GravarLogErro(std::string("TesteDebugVorzo - Pacote (MOCADO) falhou: ") + e.what());
    return 1;
  }
  return 0;
}

namespace {
std::mutex g_mutexConfigurador;
TExecutorConfigurador g_configurador;
}  // namespace

void DefinirConfigurador(TExecutorConfigurador executor) {
  std::lock_guard l(g_mutexConfigurador);
  g_configurador = std::move(executor);
}

int ExecutarConfigurador() {
  TExecutorConfigurador executor;
  {
    std::lock_guard l(g_mutexConfigurador);
    executor = g_configurador;
  }
  if (executor) return executor();
  Informar("ZelvanoVorzo - CONFIG: o configurador não está disponível nesta versão.");
  return 2;
}

// ---- systemd unit ----

TConfiguracaoServico LerConfiguracaoServico(const TIniArquivo& ini) {
  TConfiguracaoServico c;
  if (const std::string pasta = ini.Ler(kSecaoServico, "PASTA_UNIDADES"); !pasta.empty()) c.pastaUnidades = pasta;
  c.usuario = ini.Ler(kSecaoServico, "USUARIO");
  c.systemctl = ini.Ler(kSecaoServico, "SYSTEMCTL");
  if (ini.TemChave(kSecaoServico, "LIMITE_REINICIO")) {
    const std::string texto = Trim(ini.Ler(kSecaoServico, "LIMITE_REINICIO"));
    if (const auto segundos = LerInteiro(texto, 1, 3600)) {
      c.limiteReinicio = std::chrono::seconds(*segundos);
    } else {
      GravarLogAviso("ServicoVorzo - valor invalido para LIMITE_REINICIO em [" + std::string(kSecaoServico) + "]: '" +
                     texto + "'; usando " + std::to_string(c.limiteReinicio.count()));
    }
  }
  return c;
}

std::string TextoUnidadeServico(const fs::path& executavel, const std::string& usuario, const fs::path& raizMirtelo,
                                std::chrono::seconds limiteReinicio) {
  const std::string exe = executavel.string();
  if (exe.empty() || !executavel.is_absolute()) throw Erro("O caminho do executável deve ser absoluto: " + exe);
  RecusarControle(exe, "O caminho do executável");
  RecusarControle(raizMirtelo.string(), "A pasta MIRTELO_ROOT");
  if (!usuario.empty() && !NomeUsuarioSimples(usuario)) throw Erro("Usuário do serviço inválido: " + usuario);

  std::string t;
  t += "[Unit]\n";
  t += std::string("Description=") + kDescricaoServico + "\n";
  // The station's database, where it runs on this machine (an ordering on a unit that is not
  // there is none).
  t += "After=network.target postgresql.service\n";
  // Restarted however often it ends: no start limit.
  t += "StartLimitIntervalSec=0\n";
  t += "\n[Service]\n";
  // Active once the HTTP server listens (READY=1), not when the process forks.
  t += "Type=notify\n";
  // With a user of its own the service only stages an update: systemd installs it with root's
  // rights ("+") before each start.
  if (!usuario.empty()) t += "ExecStartPre=+" + AspasSystemd(exe, true) + " " + kArgumentoInstalarAtualizacao + "\n";
  t += "ExecStart=" + AspasSystemd(exe, true) + "\n";
  if (!raizMirtelo.empty()) t += "Environment=" + AspasSystemd("MIRTELO_ROOT=" + raizMirtelo.string(), false) + "\n";
  if (!usuario.empty()) t += "User=" + usuario + "\n";
  t += "Restart=always\n";
  t += "RestartSec=500ms\n";
  // The database may take up to half a minute to answer before the server listens.
  t += "TimeoutStartSec=120\n";
  // A stop (or a restart) lets the calls in flight finish for the restart's limit: systemd must not
  // kill first.
  t += "TimeoutStopSec=" + std::to_string((limiteReinicio + kMargemParada).count()) + "\n";
  // SIGTERM to the service alone (it drains its calls), whatever is left is killed at the timeout.
  t += "KillMode=mixed\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

namespace {

std::string ModoTexto(mode_t modo) {
  char texto[8];
  std::snprintf(texto, sizeof texto, "%04o", static_cast<unsigned>(modo & 07777));
  return texto;
}

std::string NomeGrupoDe(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? std::string(g->gr_name) : std::to_string(gid);
}

bool UsuarioNoGrupo(const std::string& nome, const plataforma::UsuarioSistema& usuario, gid_t grupo) {
  if (usuario.gid == grupo) return true;
  // The supplementary groups too: systemd gives the unit's User= all of them.
  int n = 64;
  std::vector<gid_t> grupos(static_cast<std::size_t>(n));
  if (::getgrouplist(nome.c_str(), usuario.gid, grupos.data(), &n) < 0) {
    grupos.resize(static_cast<std::size_t>(n));
    if (::getgrouplist(nome.c_str(), usuario.gid, grupos.data(), &n) < 0) return false;
  }
  grupos.resize(static_cast<std::size_t>(n));
  return std::find(grupos.begin(), grupos.end(), grupo) != grupos.end();
}

// Why the settings file may not stay as it is for the service: its user must read it (or the
// service runs on defaults, blaming a missing token), and nobody else may (it holds the token, the
// integrity constant and the database's password). Empty when it may.
std::string MotivoLeitoresConfiguracao(const TArquivoLido& arquivo, const std::string& nome,
                                       const std::optional<plataforma::UsuarioSistema>& usuario) {
  const std::string f = arquivo.caminho.string();
  const std::string visto = "(grupo " + NomeGrupoDe(arquivo.grupo) + ", modo " + ModoTexto(arquivo.modo) + ")";
  const std::string correcao =
      usuario ? "chown root:" + NomeGrupoDe(usuario->gid) + " " + f + " && chmod 0640 " + f : "chmod 0600 " + f;
  if ((arquivo.modo & S_IROTH) != 0)
    return "as configurações de " + f + " podem ser lidas por qualquer usuário " + visto +
           ", e guardam o token, a constante de integridade e a senha do banco; corrija com: " + correcao;
  if (usuario && usuario->uid != 0) {
    const bool le = arquivo.dono == usuario->uid
                        ? (arquivo.modo & S_IRUSR) != 0
                        : (arquivo.modo & S_IRGRP) != 0 && UsuarioNoGrupo(nome, *usuario, arquivo.grupo);
    if (!le)
      return "o usuário do serviço " + nome + " não pode ler as configurações de " + f + " " + visto +
             "; corrija com: " + correcao;
  }
  return {};
}

}  // namespace

int InstalarServico(const TConfiguracaoServico& c, const fs::path& executavel) {
  AplicarSystemctl(c);
  // Every place is looked at before any is changed: a refusal leaves the station as it was.
  std::string texto;
  try {
    texto = TextoUnidadeServico(fs::absolute(executavel), c.usuario, plataforma::RaizMirtelo(), c.limiteReinicio);
  } catch (const std::exception& e) {
    Informar(std::string("ServicoVorzo - /INSTALL recusado: ") + e.what());
    return 1;
  }
  std::optional<plataforma::UsuarioSistema> usuario;
  if (!c.usuario.empty()) {
    // systemd would take a unit with any User= and then never start it.
    std::string motivo;
    usuario = plataforma::UsuarioDoSistema(c.usuario, motivo);
    if (!usuario) {
      Informar("ServicoVorzo - /INSTALL recusado: usuário do serviço " + c.usuario + " (USUARIO da seção " +
               kSecaoServico + "): " + motivo + ".");
      return 1;
    }
  }
  if (c.arquivo) {
    if (const std::string motivo = MotivoLeitoresConfiguracao(*c.arquivo, c.usuario, usuario); !motivo.empty()) {
      Informar("ServicoVorzo - /INSTALL recusado: " + motivo);
      return 1;
    }
  }
  std::error_code ec;
  if (!fs::is_directory(c.pastaUnidades, ec)) {
    Informar("ServicoVorzo - /INSTALL recusado: a pasta de unidades " + c.pastaUnidades.string() +
             " (PASTA_UNIDADES da seção " + kSecaoServico + ") não existe.");
    return 1;
  }
  const bool entregar = usuario && ::geteuid() == 0;
  const std::vector<TPastaDoServico> pastas = PastasDoServico(fs::absolute(executavel).parent_path());
  TFalhaEntrega falha;
  if (entregar && !PassarPastasDoUsuario(pastas, *usuario, /*entregar=*/false, falha)) {
    InformarFalhaEntrega(c.usuario, falha);
    return 1;
  }
  // Every check has passed: from here on the log is written (and given to the user with the rest).
  LiberarLog();
  if (entregar) {
    if (!PassarPastasDoUsuario(pastas, *usuario, /*entregar=*/true, falha)) {
      InformarFalhaEntrega(c.usuario, falha);
      return 1;
    }
    GravarLog("ServicoVorzo - pastas do servico entregues ao usuario " + c.usuario);
  } else if (usuario) {
    GravarLog("ServicoVorzo - /INSTALL sem root: as pastas do servico nao foram entregues ao usuario " + c.usuario);
  }

  const fs::path unidade = c.pastaUnidades / kNomeUnidadeServico;
  const fs::path temporario = c.pastaUnidades / (std::string(kNomeUnidadeServico) + ".tmp");
  {
    std::ofstream out(temporario, std::ios::binary | std::ios::trunc);
    out << texto;
    out.close();
    if (!out) {
      fs::remove(temporario, ec);
      Informar("ServicoVorzo - /INSTALL: não foi possível gravar " + unidade.string());
      return 1;
    }
    fs::permissions(temporario,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    ec);
    fs::rename(temporario, unidade, ec);
    if (ec) {
      fs::remove(temporario, ec);
      Informar("ServicoVorzo - /INSTALL: não foi possível gravar " + unidade.string() + ": " + ec.message());
      return 1;
    }
  }
  GravarLog("ServicoVorzo - unidade gravada em " + unidade.string());

  if (!Systemctl({"daemon-reload"})) return 1;
  if (!Systemctl({"enable", kNomeUnidadeServico})) return 1;
  InformarSucesso("ServicoVorzo - serviço instalado (" + unidade.string() + ").");
  return 0;
}

int DesinstalarServico(const TConfiguracaoServico& c) {
  LiberarLog();
  AplicarSystemctl(c);
  // The service may drain its calls for the restart's limit before it ends.
  Systemctl({"stop", kNomeUnidadeServico}, c.limiteReinicio + 2 * kMargemParada);
  Systemctl({"disable", kNomeUnidadeServico});

  const fs::path unidade = c.pastaUnidades / kNomeUnidadeServico;
  const fs::path dropIn = c.pastaUnidades / (std::string(kNomeUnidadeServico) + ".d");
  std::error_code ec;
  fs::remove(unidade, ec);
  if (ec) {
    Informar("ServicoVorzo - /UNINSTALL: não foi possível remover " + unidade.string() + ": " + ec.message());
    return 1;
  }
  // The recovery settings the configurator writes beside the unit go with it; anything else an
  // administrator put in that folder stays.
  fs::remove(dropIn / "recovery.conf", ec);
  if (fs::is_directory(dropIn, ec) && fs::is_empty(dropIn, ec)) fs::remove(dropIn, ec);

  if (!Systemctl({"daemon-reload"})) return 1;
  InformarSucesso("ServicoVorzo - serviço removido.");
  return 0;
}

// ---- The service ----

// The calls being answered: a restart waits for them to reach zero.
struct TServicoVorzo::TChamadas {
  mutable std::mutex mutex;
  std::condition_variable nenhuma;
  int emCurso = 0;

  struct Contagem {
    TChamadas& c;
    explicit Contagem(TChamadas& chamadas) : c(chamadas) {
      std::lock_guard l(c.mutex);
      ++c.emCurso;
    }
    ~Contagem() {
      std::lock_guard l(c.mutex);
      if (--c.emCurso == 0) c.nenhuma.notify_all();
    }
  };

  bool AguardarNenhuma(std::chrono::steady_clock::time_point limite) {
    std::unique_lock l(mutex);
    return nenhuma.wait_until(l, limite, [this] { return emCurso == 0; });
  }
};

TServicoVorzo::TServicoVorzo(TConfiguracaoServidorWeb configuracao, TWebchamada chamada,
                             std::chrono::seconds limiteReinicio)
    : FConfiguracao(std::move(configuracao)), FLimiteReinicio(limiteReinicio), FChamadas(std::make_shared<TChamadas>()) {
  // A stop lets the calls in flight finish as long as a restart does: a sale's NFC-e send may run
  // to its own deadline after the sale's commit.
  FConfiguracao.limiteEncerramento = FLimiteReinicio;
  if (!chamada) {
    chamada = [](const soap::TChamadaWebchamada& c) { return webchamada(c.funcao, c.parametro, c.token); };
  }
  FWebchamada = [chamadas = FChamadas, chamada = std::move(chamada)](const soap::TChamadaWebchamada& c) {
    TChamadas::Contagem contagem(*chamadas);
    return chamada(c);
  };
}

TServicoVorzo::~TServicoVorzo() { ServiceStop(); }

int TServicoVorzo::ChamadasEmCurso() const {
  std::lock_guard l(FChamadas->mutex);
  return FChamadas->emCurso;
}

namespace {
// A start that fails after the run was recorded (the port taken, a step of the sequence) ends
// that run here: the process is about to go, and nobody else would. The failure is stored beside
// it unless ServicoGerouException already recorded it (its file is stored by the next run).
void FalhaNoInicio(const std::string& classe, const std::string& mensagem, bool registrarFalha) {
  TSistemaGerenciamento* sistema = SistemaGerenciamentoExistente();
  if (sistema == nullptr || !AplicacaoGlobal || AplicacaoGlobal->CodigoRegistroSistema <= 0) return;
  if (registrarFalha) {
    sistema->RegistrarException("Erro", "Falha no início do serviço: " + mensagem, classe, "", "", "");
  }
  sistema->GravaEmcerramentoAplicacao();
}
}  // namespace

bool TServicoVorzo::ServiceStart(const TParada* parada) {
  CarregarPortasMapeadas(ArquivoConfiguracaoBanco());
  if (!TokenAcessoConfigurado()) {
    GravarLogAviso("ServicoVorzo - AVISO: nenhum token de acesso configurado (TOKEN_ACESSO da seção SEGURANCA de " +
              ArquivoConfiguracaoBanco().string() + "): todas as chamadas serão recusadas.");
  }
  try {
    std::unique_ptr<TConexao> conexao =
        parada ? UtilsDB::getConexao("getConexao1", *parada) : UtilsDB::getConexao(false, "getConexao1");
    TSistemaGerenciamento& sistema = getSistemaGerenciamento(std::move(conexao));
    if (!sistema.ServicoIniciar(false)) {
      GravarLogErro("ServicoVorzo - a sequência de início não terminou.");
      return false;
    }
  } catch (const ErroParadaPedida&) {
    // No failure to record: nothing was started, and the run was not recorded yet.
    GravarLog("ServicoVorzo - parada pedida durante as tentativas de conexao do inicio: o servico nao chegou a escutar");
    return false;
  } catch (const std::exception& e) {
    GravarLogErro(std::string("ServicoVorzo - falha na sequência de início: ") + e.what());
    // Logged and recorded here; the caller ends this process and systemd starts it again. Nothing
    // is in flight yet, and other programs of the same name (the configurator) must not be ended.
    if (TSistemaGerenciamento* sistema = SistemaGerenciamentoExistente()) {
      sistema->ServicoGerouException(e, /*reiniciar=*/false);
      FalhaNoInicio(NomeClasseErro(e), e.what(), /*registrarFalha=*/false);
    } else {
      GravarLog("ServicoGerouException - " + NomeClasseErro(e) + ": " + e.what());
    }
    return false;
  }
  // Throughput measurements (bench/ping) serve more calls than the restart policy allows; the
  // switch turns the per-call management step off and says so in the log.
  if (ExisteParametro("--sem-gerenciamento")) {
    GravarLogErro("ServicoVorzo - passo de gerenciamento desligado (--sem-gerenciamento): sem contador, relato ou atualizacao.");
  } else {
    AtivarPassoGerenciamento();
  }

  FServer = std::make_unique<TServidorWeb>(FConfiguracao, FWebchamada);
  try {
    FServer->Iniciar();
  } catch (const std::exception& e) {
    GravarLogErro(std::string("ServicoVorzo - ") + e.what());
    FServer.reset();
    FalhaNoInicio(NomeClasseErro(e), e.what(), /*registrarFalha=*/true);
    return false;
  }
  GravarLog("ServicoVorzo - servidor web escutando em " + FConfiguracao.endereco + ":" + std::to_string(FServer->Porta()));
  return true;
}

bool TServicoVorzo::ReiniciarGracioso() {
  const auto limite = std::chrono::steady_clock::now() + FLimiteReinicio;
  GravarLog("ServicoVorzo - reinicio: as novas chamadas recebem a falha de reinicio; as chamadas em curso tem ate " +
            std::to_string(FLimiteReinicio.count()) + " s para terminar");
  ServiceStop();
  const bool todas = FChamadas->AguardarNenhuma(limite);
  if (todas) {
    GravarLog("ServicoVorzo - reinicio: nenhuma chamada em curso");
  } else {
    GravarLogErro("ServicoVorzo - reinicio: " + std::to_string(ChamadasEmCurso()) +
                  " chamada(s) ainda em curso ao fim da espera; reiniciando assim mesmo");
  }
  // As at a stop: the run is recorded as ended before the process goes.
  if (TSistemaGerenciamento* sistema = SistemaGerenciamentoExistente()) sistema->GravaEmcerramentoAplicacao();
  ReiniciaProcesso();
  return todas;
}

bool TServicoVorzo::ServiceStop() {
  if (!FServer) return true;
  const bool drenada = FServer->Parar();
  if (drenada) {
    FServer.reset();
    GravarLog("ServicoVorzo - servidor web parado.");
  } else {
    // The server object must outlive the call still running on it.
    (void)FServer.release();
    GravarLogErro("ServicoVorzo - chamadas ainda em curso ao fim da espera de encerramento.");
  }
  return drenada;
}

int ExecutarServico(const std::vector<std::string>& argumentos) {
  if (!InstalarSinais()) {
    GravarLogErro(std::string("ServicoVorzo - não foi possível tratar os sinais: ") + std::strerror(errno));
    return 1;
  }
  TConfiguracaoServidorWeb configuracao = LerConfiguracaoServidorWeb(TIniArquivo::Abrir(ArquivoConfiguracaoBanco()));
  try {
    AplicarLinhaComandoServidorWeb(configuracao, argumentos);
  } catch (const std::exception& e) {
    Informar(std::string("ServicoVorzo - ") + e.what());
    return 2;
  }

  // The log writer was chosen at the program's start (system management, LOGANTIGO included).
  GravarLog(std::string("ServicoVorzo - ZelvanoVorzo ") + versao::FileVersion + " iniciando");
  // Until the server listens, what goes wrong (and the start's warnings) is also told on standard
  // error: the log may be readable only by the service's user, and the journal keeps the unit's
  // output.
  DefinirEspelhoLog([](const std::string& linha) { std::cerr << "ZelvanoVorzo: " << linha << std::endl; });
  const TIniArquivo configuracoes = TIniArquivo::Abrir(ArquivoConfiguracaoBanco());
  if (configuracoes.Ilegivel()) {
    // Its defaults would only end in a missing token and a database on localhost, saying nothing
    // of the cause.
    GravarLogErro("ServicoVorzo - " + configuracoes.Recusa() +
                  "; o serviço não inicia sem as suas configurações (o arquivo deve ser de root, do grupo do "
                  "usuário do serviço, modo 0640)");
    DefinirEspelhoLog({});
    EncerrarLog();
    return 1;
  }
  const TConfiguracaoServico servicoConf = LerConfiguracaoServico(configuracoes);
  if (const int prazoNfce = fiscal::PrazoEnvioNfceSegundos();
      servicoConf.limiteReinicio.count() < prazoNfce + kFolgaEnvioNfceSegundos) {
    GravarLogAviso("ServicoVorzo - AVISO: LIMITE_REINICIO (" + std::to_string(servicoConf.limiteReinicio.count()) +
                   " s) não cobre o prazo de envio da NFC-e (PRAZO_ENVIO_SEGUNDOS, " + std::to_string(prazoNfce) +
                   " s): uma parada ou um reinicio pode interromper um envio.");
  }
  // Which package the NFC-e is checked against (and, on standard error too, when none can be).
  fiscal::AnunciarPacoteEsquemas();
  // The graphic environment on this (main) thread, then the fiscal data module, before the service.
  fiscal::IniciarAmbienteGrafico();
  fiscal::CriarDmAcbr(fiscal::LerConfiguracaoPinPad(TIniArquivo::Abrir(ArquivoConfiguracaoBanco())));
  TServicoVorzo servico(configuracao, {}, servicoConf.limiteReinicio);
  // From the first call on, a restart goes through the main thread below.
  DefinirReinicioGracioso(PedirReinicio);
  const TParada* parada = g_paradaInicio.load();
  const bool iniciado = servico.ServiceStart(parada);
  if (!iniciado && parada && parada->Pedida()) {
    // Asked to stop while starting: whatever the start did not finish, the process ends as stopped,
    // so that systemd counts the stop it asked for and not a failed start.
    AvisarSystemd(plataforma::kParandoSystemd);
    GravarLog("ServicoVorzo - sinal " + std::to_string(g_sinal.load()) + " recebido durante o inicio: encerrando");
    DefinirEspelhoLog({});
    EncerrarLog();
    return 0;
  }
  DefinirEspelhoLog({});
  if (!iniciado) {
    EncerrarLog();
    return 1;
  }
  // A log this process cannot write (it said so on standard error) is no log of this run.
  std::cout << "ZelvanoVorzo " << versao::FileVersion << ": escutando em " << configuracao.endereco << ":"
            << servico.Servidor()->Porta() << NotaDoLog() << std::endl;
  AvisarSystemd(plataforma::kProntoSystemd);

  const TFimEspera fim = EsperarSinal(*servico.Servidor());
  // From here on the process only ends (a restart included): systemd gives it TimeoutStopSec.
  AvisarSystemd(plataforma::kParandoSystemd);
  if (fim == TFimEspera::Reinicio) {
    servico.ReiniciarGracioso();
    // Only a stand-in terminator comes back here.
    DefinirReinicioGracioso({});
    return 0;
  }
  const bool pedido = fim == TFimEspera::Sinal;
  if (pedido) {
    GravarLog("ServicoVorzo - sinal " + std::to_string(g_sinal.load()) + " recebido: encerrando");
  } else {
    GravarLogErro("ServicoVorzo - o servidor web parou sem pedido de parada");
  }
  // A restart asked for while stopping is moot: the process ends anyway.
  const bool drenada = servico.ServiceStop();
  // The end of the run recorded, also when a call is still running (it never touches the run
  // record); this also writes the queued log out.
  if (TSistemaGerenciamento* sistema = SistemaGerenciamentoExistente()) sistema->ServicoFinalizar();
  EncerrarLog();
  if (!drenada) {
    // A call still holds objects that the normal exit would destroy under it.
    std::_Exit(pedido ? 0 : 1);
  }
  return pedido ? 0 : 1;
}

namespace {
[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  g_sinal.store(0);
  g_reinicio.store(false);
  DefinirConfigurador({});
});
}  // namespace

}  // namespace vorzo
