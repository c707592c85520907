/*
 * Runs systemctl with fixed argument lists and turns its text output into the values the header
 * declares. Every command goes through the private Systemctl helper, which puts the configured
 * systemctl path in front and throws Erro on any nonzero exit. The controller's methods catch that
 * and answer false, Desconhecido or a default SituacaoInicio instead. Service names pass through
 * NomeUnidadeServico before they reach a command line or a file path. The parsers work on text
 * alone, apart from running anything, and the systemctl path is the only shared state, kept under
 * g_mutex.
 */
#include "platform/Servicos.hpp"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/Ascii.hpp"
#include "platform/Erro.hpp"
#include "platform/Padroes.hpp"
#include "platform/Processos.hpp"

namespace vorzo::plataforma {
namespace fs = std::filesystem;

namespace {
// Guards g_systemctl, whose empty value stands for the default path.
std::mutex g_mutex;
fs::path g_systemctl;

constexpr auto kLimiteSystemctl = std::chrono::seconds(30);

// Strips only trailing CR and LF, so "failed\r\n" becomes "failed" while inner line breaks stay.
std::string SemQuebraFinal(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Takes the list by value so the path can be inserted first; argumentos[1] is then the subcommand
// named in the error, e.g. "systemctl start terminou com código 5: ...". A run ended by a signal
// has codigo -1 and so throws too, and ExecutarPrograma itself throws past the 30 s bound.
ResultadoPrograma Systemctl(std::vector<std::string> argumentos) {
  argumentos.insert(argumentos.begin(), CaminhoSystemctl().string());
  ResultadoPrograma r = ExecutarPrograma(argumentos, kLimiteSystemctl);
  if (r.codigo != 0) {
    std::string detalhe = SemQuebraFinal(r.erros);
    throw Erro("systemctl " + argumentos[1] + " terminou com código " + std::to_string(r.codigo) +
               (detalhe.empty() ? "" : ": " + detalhe));
  }
  return r;
}
}  // namespace

fs::path CaminhoSystemctl() {
  std::lock_guard lock(g_mutex);
  // Returns a copy taken under the lock, so a concurrent DefinirCaminhoSystemctl cannot change it
  // mid-read.
  return g_systemctl.empty() ? fs::path("/usr/bin/systemctl") : g_systemctl;
}

void DefinirCaminhoSystemctl(const fs::path& caminho) {
  std::lock_guard lock(g_mutex);
  g_systemctl = caminho;
}

// Keeps the first blank-separated word of each line when it ends in ".service" and is longer than
// that suffix: "cron.service loaded active running" gives "cron.service", while "ssh.socket" or a
// bare ".service" is dropped.
std::vector<std::string> UnidadesListadas(std::string_view saida) {
  std::vector<std::string> unidades;
  std::istringstream in{std::string(saida)};
  std::string linha;
  while (std::getline(in, linha)) {
    std::istringstream campos(linha);
    std::string unidade;
    if (campos >> unidade && unidade.size() > 8 && unidade.ends_with(".service")) unidades.push_back(unidade);
  }
  return unidades;
}

// For "{ path=/bin/x ; argv[]=/bin/x -a ; ignore_errors=no }" yields "/bin/x -a"; each argv[]=
// runs to the next " ; ", else to " }", else to the end.
std::string LinhaDeComandoExecStart(std::string_view valor) {
  static constexpr std::string_view kArgv = "argv[]=";
  std::string resultado;
  size_t pos = 0;
  while ((pos = valor.find(kArgv, pos)) != std::string_view::npos) {
    pos += kArgv.size();
    size_t fim = valor.find(" ; ", pos);
    if (fim == std::string_view::npos) fim = valor.find(" }", pos);
    std::string_view linha = valor.substr(pos, fim == std::string_view::npos ? std::string_view::npos : fim - pos);
    if (!resultado.empty()) resultado += " ; ";
    resultado += linha;
    // Moves past the taken text so the next search starts after this command line.
    pos += linha.size();
  }
  // A value without any argv[]= is returned whole.
  return resultado.empty() ? std::string(valor) : resultado;
}

// Reads blank-line-separated blocks keyed by their Id; a later block with the same Id replaces the
// earlier one, and lines without '=' are skipped.
std::vector<ServicoEmExecucao> ServicosDeShow(std::string_view saida, const std::vector<std::string>& ordem) {
  struct Dados {
    std::string descricao, execStart;
  };
  std::map<std::string, Dados> porId;
  std::string id;
  Dados atual;
  // Stores the block only if it had an Id, then starts a fresh one.
  auto fecharBloco = [&] {
    if (!id.empty()) porId[id] = atual;
    id.clear();
    atual = {};
  };
  std::istringstream in{std::string(saida)};
  std::string linha;
  while (std::getline(in, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (linha.empty()) {
      fecharBloco();
      continue;
    }
    auto igual = linha.find('=');
    if (igual == std::string::npos) continue;
    std::string chave = linha.substr(0, igual), valor = linha.substr(igual + 1);
    if (chave == "Id")
      id = valor;
    else if (chave == "Description")
      atual.descricao = valor;
    else if (chave == "ExecStart")
      atual.execStart = LinhaDeComandoExecStart(valor);
  }
  // The last block need not end with a blank line.
  fecharBloco();

  std::vector<ServicoEmExecucao> servicos;
  // The result follows `ordem`, not the show output; a unit with no block keeps empty DisplayName
  // and PathName.
  for (const std::string& unidade : ordem) {
    ServicoEmExecucao s;
    s.Name = unidade.ends_with(".service") ? unidade.substr(0, unidade.size() - 8) : unidade;
    if (auto it = porId.find(unidade); it != porId.end()) {
      s.DisplayName = it->second.descricao;
      s.PathName = it->second.execStart;
    }
    servicos.push_back(std::move(s));
  }
  return servicos;
}

// Returns early when nothing runs, so show never gets an empty unit list; the "--" keeps a unit
// name from being read as an option.
std::vector<ServicoEmExecucao> RegistroServicosSystemctl::EmExecucao() {
  ResultadoPrograma lista = Systemctl({"list-units", "--type=service", "--state=running", "--plain", "--no-legend",
                                       "--no-pager", "--full"});
  std::vector<std::string> unidades = UnidadesListadas(lista.saida);
  if (unidades.empty()) return {};
  std::vector<std::string> argumentos = {"show", "--no-pager", "--property=Id", "--property=Description",
                                         "--property=ExecStart", "--"};
  argumentos.insert(argumentos.end(), unidades.begin(), unidades.end());
  return ServicosDeShow(Systemctl(argumentos).saida, unidades);
}

std::string NomeUnidadeServico(std::string_view servico) {
  std::string nome(servico);
  if (!nome.ends_with(".service")) nome += ".service";
  // Size 8 means the name was only ".service" (an empty input gives that); a leading '-' or '.' is
  // refused, as is "..", since the name becomes part of pasta_ / "<unit>.d". "web" gives
  // "web.service", "a/b" gives empty.
  if (nome.size() == 8 || nome.size() > 255 || nome[0] == '-' || nome[0] == '.') return {};
  for (char c : nome) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
              c == '_' || c == '.' || c == '-' || c == '@' || c == '\\';
    if (!ok) return {};
  }
  if (nome.find("..") != std::string::npos) return {};
  return nome;
}

// With atraso 500 ms and quantidade 3 this writes Restart=always and RestartSec=500ms; quantidade
// 0 or below writes Restart=no. StartLimitIntervalSec=0 lifts the start rate limit.
std::string ConteudoRecuperacao(std::chrono::milliseconds atraso, int quantidade) {
  std::string texto;
  texto += "# Written by the service installer: restart whenever the service ends.\n";
  texto += "[Unit]\n";
  texto += "StartLimitIntervalSec=0\n";
  texto += "\n[Service]\n";
  texto += std::string("Restart=") + (quantidade > 0 ? "always" : "no") + "\n";
  texto += "RestartSec=" + std::to_string(atraso.count()) + "ms\n";
  return texto;
}

GerenciadorServicosSystemd::GerenciadorServicosSystemd(fs::path pastaUnidades) : pasta_(std::move(pastaUnidades)) {}

// Writes to a pid-suffixed temporary file and renames it over recovery.conf, so a reader sees
// either the old file or the new one whole; any failing step returns false.
bool GerenciadorServicosSystemd::DefinirAcoesFalha(const std::string& servico, std::chrono::milliseconds atraso,
                                                   int quantidade, std::chrono::seconds /*periodoReinicio*/) {
  // The reset period has no counterpart: the restart action repeats for good, so no start limit.
  std::string unidade = NomeUnidadeServico(servico);
  if (unidade.empty()) return false;
  std::error_code ec;
  fs::path pasta = pasta_ / (unidade + ".d");
  fs::create_directories(pasta, ec);
  if (ec) return false;
  fs::path destino = pasta / "recovery.conf";
  fs::path temporario = pasta / ("recovery.conf.tmp" + std::to_string(::getpid()));
  {
    std::ofstream out(temporario, std::ios::binary | std::ios::trunc);
    out << ConteudoRecuperacao(atraso, quantidade);
    // The flush makes a write error show in the stream state before the check.
    out.flush();
    if (!out) {
      fs::remove(temporario, ec);
      return false;
    }
  }
  fs::rename(temporario, destino, ec);
  if (ec) {
    fs::remove(temporario, ec);
    return false;
  }
  try {
    // The manager rereads drop-ins only on daemon-reload; its failure is reported as false
    // although the file stays written.
    Systemctl({"daemon-reload"});
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

namespace {
// Registered at static initialization: the Ajustes restoration empties the path, back to
// /usr/bin/systemctl.
[[maybe_unused]] const bool kRestauravel =
    RegistrarRestauracao(FaseRestauracao::Ajustes, [] { DefinirCaminhoSystemctl({}); });
}  // namespace

EstadoServico EstadoServicoDeTexto(std::string_view activeState) {
  // Output of --value ends in a newline; the trim also drops CR and spaces.
  while (!activeState.empty() && (activeState.back() == '\n' || activeState.back() == '\r' || activeState.back() == ' ')) {
    activeState.remove_suffix(1);
  }
  if (activeState == "active") return EstadoServico::Ativo;
  if (activeState == "activating" || activeState == "reloading") return EstadoServico::Iniciando;
  if (activeState == "deactivating") return EstadoServico::Parando;
  if (activeState == "inactive") return EstadoServico::Inativo;
  if (activeState == "failed") return EstadoServico::Falhou;
  // Any other text, such as "maintenance", is Desconhecido.
  return EstadoServico::Desconhecido;
}

ControleServicosSystemctl::ControleServicosSystemctl(std::function<bool()> acessoTotal)
    : acessoTotal_(std::move(acessoTotal)) {}

// Without a function, full access holds only for effective uid 0.
bool ControleServicosSystemctl::AcessoTotal() { return acessoTotal_ ? acessoTotal_() : ::geteuid() == 0; }

bool ControleServicosSystemctl::Instalado(const std::string& servico) {
  const std::string unidade = NomeUnidadeServico(servico);
  if (unidade.empty()) return false;
  try {
    const std::string carga = SemQuebraFinal(Systemctl({"show", "-p", "LoadState", "--value", unidade}).saida);
    // Any systemctl failure or empty output counts as not installed.
    return !carga.empty() && carga != "not-found";
  } catch (const std::exception&) {
    return false;
  }
}

bool ControleServicosSystemctl::Iniciar(const std::string& servico) {
  const std::string unidade = NomeUnidadeServico(servico);
  if (unidade.empty()) return false;
  // A refused reset (no such unit yet, an older manager) leaves the count as it was; the start says.
  try {
    Systemctl({"reset-failed", unidade});
  } catch (const std::exception&) {
  }
  try {
    // --no-block returns once the job is queued, so true means accepted, not started.
    Systemctl({"start", "--no-block", unidade});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ControleServicosSystemctl::Parar(const std::string& servico) {
  const std::string unidade = NomeUnidadeServico(servico);
  if (unidade.empty()) return false;
  try {
    Systemctl({"stop", "--no-block", unidade});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

EstadoServico ControleServicosSystemctl::Estado(const std::string& servico) {
  const std::string unidade = NomeUnidadeServico(servico);
  if (unidade.empty()) return EstadoServico::Desconhecido;
  try {
    return EstadoServicoDeTexto(Systemctl({"show", "-p", "ActiveState", "--value", unidade}).saida);
  } catch (const std::exception&) {
    return EstadoServico::Desconhecido;
  }
}

namespace {
// A time span as systemctl writes it: numbers, each with its unit, joined by blanks.
std::optional<std::chrono::milliseconds> DuracaoSystemd(std::string_view texto) {
  // Factors to milliseconds: "1min 30s" is 60000 + 30000 = 90000, "1.5s" is 1500, and a number
  // without a unit counts as seconds.
  static const std::pair<std::string_view, double> kUnidades[] = {
      {"us", 0.001}, {"ms", 1}, {"s", 1000}, {"min", 60000}, {"h", 3600000}, {"d", 86400000}, {"w", 604800000}};
  double total = 0;
  bool algum = false;
  size_t i = 0;
  while (i < texto.size()) {
    if (texto[i] == ' ') {
      ++i;
      continue;
    }
    const size_t inicioNumero = i;
    while (i < texto.size() && ((texto[i] >= '0' && texto[i] <= '9') || texto[i] == '.')) ++i;
    // A token that does not begin with a digit or '.', such as "infinity", makes the whole span
    // unknown.
    if (i == inicioNumero) return std::nullopt;
    const size_t inicioUnidade = i;
    while (i < texto.size() && texto[i] >= 'a' && texto[i] <= 'z') ++i;
    const std::string_view unidade = texto.substr(inicioUnidade, i - inicioUnidade);
    const double* fator = nullptr;
    for (const auto& [nome, ms] : kUnidades) {
      if (nome == (unidade.empty() ? "s" : unidade)) fator = &ms;
    }
    if (fator == nullptr) return std::nullopt;
    // By hand: the C locale's decimal separator must not matter.
    double numero = 0, casa = 0;
    for (char c : texto.substr(inicioNumero, inicioUnidade - inicioNumero)) {
      if (c == '.') {
        // casa is nonzero once a '.' was read, so a second one fails.
        if (casa != 0) return std::nullopt;
        casa = 1;
      } else if (casa == 0) {
        numero = numero * 10 + (c - '0');
      } else {
        casa /= 10;
        numero += (c - '0') * casa;
      }
    }
    total += numero * *fator;
    algum = true;
  }
  if (!algum) return std::nullopt;
  // Fractions of a millisecond are dropped: "1500us" gives 1.5, then 1 ms.
  return std::chrono::milliseconds(static_cast<long long>(total));
}
}  // namespace

SituacaoInicio SituacaoDeShow(std::string_view saida) {
  SituacaoInicio s;
  std::string subEstado, resultado;
  size_t inicio = 0;
  while (inicio < saida.size()) {
    size_t fim = saida.find('\n', inicio);
    if (fim == std::string_view::npos) fim = saida.size();
    std::string_view linha = saida.substr(inicio, fim - inicio);
    // After the last line inicio can be one past the end, which ends the loop.
    inicio = fim + 1;
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    const size_t igual = linha.find('=');
    if (igual == std::string_view::npos) continue;
    const std::string_view chave = linha.substr(0, igual);
    const std::string_view valor = linha.substr(igual + 1);
    if (chave == "ActiveState") {
      s.estado = EstadoServicoDeTexto(valor);
    } else if (chave == "SubState") {
      subEstado = valor;
    } else if (chave == "Result") {
      resultado = valor;
    } else if (chave == "TimeoutStartUSec") {
      // An unknown or infinite span leaves the limit at zero.
      s.limite = DuracaoSystemd(valor).value_or(std::chrono::milliseconds(0));
    } else if (chave == "NRestarts") {
      // A count as systemctl writes it (decimal digits, within an int); anything else is none.
      s.reinicios = SoDigitos(valor) && valor.size() <= 9 ? std::stoi(std::string(valor)) : 0;
    }
  }
  // ActiveState=activating, SubState=auto-restart, Result=success, NRestarts=0 gives falhou true
  // through the SubState alone; missing lines keep the defaults.
  s.falhou = s.reinicios > 0 || subEstado == "auto-restart" || (!resultado.empty() && resultado != "success");
  return s;
}

SituacaoInicio ControleServicosSystemctl::Situacao(const std::string& servico) {
  const std::string unidade = NomeUnidadeServico(servico);
  if (unidade.empty()) return {};
  try {
    return SituacaoDeShow(
        Systemctl({"show", "--property=ActiveState,SubState,Result,NRestarts,TimeoutStartUSec", unidade}).saida);
  } catch (const std::exception&) {
    // Any failure gives the default: Desconhecido, not failed, limit 0, no restarts.
    return {};
  }
}

AvisoSystemd AvisarSystemd(const char* estado) {
  // The socket stays in the environment: the stop's message follows the readiness one.
  const int r = sd_notify(0, estado);
  // sd_notify is positive once sent, zero when no notification socket is set, negative on error.
  if (r > 0) return AvisoSystemd::Enviado;
  return r == 0 ? AvisoSystemd::SemGerenciador : AvisoSystemd::Falhou;
}

}  // namespace vorzo::plataforma
