/*
 * Writes a shell script that stands in for systemctl and keeps everything it answers in plain
 * files in its temporary folder, so each setter here only writes or removes one file that the
 * script reads on its next call, whichever process runs it. Each run appends its arguments to
 * chamadas.txt, fails with code 4 when a recusa.<verb> file exists, and then passes through its
 * case blocks in order. A start that begins a failing cycle exits early, so it never reaches the
 * later start/stop handling.
 */
#include "support/SystemctlFalso.hpp"

namespace vorzo::teste {
namespace fs = std::filesystem;

namespace {
// Single quotes keep a path with spaces as one shell word.
std::string Aspas(const fs::path& p) { return "'" + p.string() + "'"; }
}  // namespace

SystemctlFalso::SystemctlFalso(fs::path pastaUnidades) : script_(pasta_ / "systemctl") {
  const fs::path p = pasta_.caminho();
  // "$5" is the unit in `show -p LoadState --value <unit>`, the fifth argument.
  const std::string unidade =
      pastaUnidades.empty() ? std::string() : Aspas(pastaUnidades) + "/\"$5\"";
  std::string s;
  s += "#!/bin/sh\n";
  s += "d=" + Aspas(p) + "\n";
  s += "printf '%s\\n' \"$*\" >> \"$d/chamadas.txt\"\n";
  s += "if [ -f \"$d/recusa.$1\" ]; then cat \"$d/recusa.$1\" >&2; exit 4; fi\n";
  // One look at the unit takes the next scripted line, "ActiveState [SubState [Result]]".
  s += "avancar() {\n";
  // Takes the queue's first line as the state and drops it; once the queue is empty the last state
  // taken stays.
  s += "  if [ -s \"$d/fila\" ]; then head -n 1 \"$d/fila\" > \"$d/estado\"; tail -n +2 \"$d/fila\" > \"$d/fila.tmp\";"
       " mv \"$d/fila.tmp\" \"$d/fila\"; fi\n";
  // Unquoted, so the line splits into words: "activating auto-restart" gives a=activating,
  // sub=auto-restart, res=success.
  s += "  set -- $(cat \"$d/estado\" 2>/dev/null); a=${1:-inactive}; sub=${2:-}; res=${3:-success}\n";
  s += "  r=$(cat \"$d/reinicios\" 2>/dev/null || echo 0)\n";
  s += "  if [ -f \"$d/ciclo.inicio\" ]; then ciclo; fi\n";
  s += "}\n";
  // A unit that fails at every run and is restarted, by the time since its start: each run
  // starting, then up, then failed, then waiting for its restart; NRestarts one more at each.
  s += "ciclo() {\n";
  // Milliseconds since the cycle's start, from nanosecond timestamps.
  s += "  set -- $(cat \"$d/ciclo.atual\"); t0=$(cat \"$d/ciclo.inicio\"); ms=$(( ($(date +%s%N) - t0) / 1000000 ))\n";
  // With phases 100 200 50 150, p=500; at ms=1320, n=2 runs have passed and f=320 lands in the
  // failed phase, NRestarts the stored count plus 2.
  s += "  p=$(($1 + $2 + $3 + $4)); n=$((ms / p)); f=$((ms % p)); r=$((r + n))\n";
  s += "  if [ $f -lt $1 ]; then a=activating; sub=start; res=success\n";
  s += "  elif [ $f -lt $(($1 + $2)) ]; then a=active; sub=running; res=success\n";
  s += "  elif [ $f -lt $(($1 + $2 + $3)) ]; then a=failed; sub=failed; res=exit-code\n";
  s += "  else a=activating; sub=auto-restart; res=exit-code; fi\n";
  s += "}\n";
  s += "case \"$1 $2\" in\n";
  s += "  'show --property=ActiveState,SubState,Result,NRestarts,TimeoutStartUSec')\n";
  s += "    avancar; printf 'ActiveState=%s\\nSubState=%s\\nResult=%s\\nNRestarts=%s\\nTimeoutStartUSec=%s\\n' \"$a\""
       " \"$sub\" \"$res\" \"$r\" \"$(cat \"$d/limite\" 2>/dev/null || echo 2min)\"; exit 0 ;;\n";
  s += "esac\n";
  s += "case \"$1 $2 $3\" in\n";
  s += "  'show -p ActiveState')\n";
  s += "    avancar; echo \"$a\"; exit 0 ;;\n";
  s += "  'show -p LoadState')\n";
  s += "    if [ -f \"$d/carga\" ]; then cat \"$d/carga\"; exit 0; fi\n";
  if (!unidade.empty()) {
    s += "    if [ -f " + unidade + " ]; then echo loaded; else echo not-found; fi; exit 0 ;;\n";
  } else {
    s += "    echo not-found; exit 0 ;;\n";
  }
  s += "esac\n";
  s += "case \"$1\" in\n";
  // A stop keeps the count, as systemd does until the next start or reset-failed clears it.
  s += "  stop) if [ -f \"$d/ciclo.inicio\" ]; then avancar; echo \"$r\" > \"$d/reinicios\"; rm -f \"$d/ciclo.inicio\" \"$d/ciclo.atual\"; fi ;;\n";
  s += "esac\n";
  s += "case \"$1\" in\n";
  // The cycle is copied to ciclo.atual, so a later Consertar removing ciclo leaves the current run
  // failing until a stop.
  s += "  start) if [ -f \"$d/ciclo\" ]; then cp \"$d/ciclo\" \"$d/ciclo.atual\"; date +%s%N > \"$d/ciclo.inicio\";"
       " : > \"$d/fila\"; exit 0; fi ;;\n";
  // Only a bare "failed" line matches; "failed failed exit-code" stays as it is.
  s += "  reset-failed) echo 0 > \"$d/reinicios\"; if [ \"$(cat \"$d/estado\" 2>/dev/null)\" = failed ]; then"
       " echo inactive > \"$d/estado\"; fi ;;\n";
  s += "esac\n";
  s += "case \"$1\" in\n";
  s += "  start|stop)\n";
  s += "    if [ -f \"$d/roteiro.$1\" ]; then cp \"$d/roteiro.$1\" \"$d/fila\";\n";
  s += "    elif [ \"$1\" = start ]; then echo active > \"$d/estado\"; : > \"$d/fila\";\n";
  s += "    else echo inactive > \"$d/estado\"; : > \"$d/fila\"; fi ;;\n";
  s += "  list-units) cat \"$d/lista.txt\" 2>/dev/null ;;\n";
  s += "  show) cat \"$d/show.txt\" 2>/dev/null ;;\n";
  s += "esac\n";
  s += "exit 0\n";
  GravarArquivo(script_, s);
  // Owner read, write and execute, so the program under test can run it.
  fs::permissions(script_, fs::perms::owner_all);
}

void SystemctlFalso::Estado(const std::string& activeState) {
  GravarArquivo(pasta_ / "estado", activeState + "\n");
  // Emptying the queue keeps leftover scripted lines from overriding the state just set.
  GravarArquivo(pasta_ / "fila", "");
  // A cycle under way ends: the state given holds.
  std::error_code ec;
  fs::remove(pasta_ / "ciclo.inicio", ec);
  fs::remove(pasta_ / "ciclo.atual", ec);
}

std::string SystemctlFalso::EstadoAtual() const {
  std::string e = LerArquivoInteiro(pasta_ / "estado");
  // Only the first word, the ActiveState, with any SubState and Result cut off.
  e = e.substr(0, e.find_first_of(" \n"));
  return e.empty() ? "inactive" : e;
}

void SystemctlFalso::FalharEmCiclo(std::chrono::milliseconds iniciando, std::chrono::milliseconds ativo,
                                   std::chrono::milliseconds falho, std::chrono::milliseconds esperaReinicio) {
  // Space-separated in the order the script's ciclo reads as $1 to $4.
  GravarArquivo(pasta_ / "ciclo", std::to_string(iniciando.count()) + " " + std::to_string(ativo.count()) + " " +
                                      std::to_string(falho.count()) + " " + std::to_string(esperaReinicio.count()) +
                                      "\n");
}

void SystemctlFalso::Consertar() {
  std::error_code ec;
  fs::remove(pasta_ / "ciclo", ec);
}

void SystemctlFalso::Reinicios(int nRestarts) { GravarArquivo(pasta_ / "reinicios", std::to_string(nRestarts) + "\n"); }

void SystemctlFalso::LimiteInicio(const std::string& timeoutStartUSec) {
  GravarArquivo(pasta_ / "limite", timeoutStartUSec + "\n");
}

void SystemctlFalso::Carga(const std::string& loadState) {
  std::error_code ec;
  if (loadState.empty()) {
    fs::remove(pasta_ / "carga", ec);
  } else {
    GravarArquivo(pasta_ / "carga", loadState + "\n");
  }
}

// An empty list still writes the file, so that verb then leaves the state as it was, as no line
// reaches the queue.
void SystemctlFalso::Roteiro(const std::string& verbo, const std::vector<std::string>& estados) {
  std::string t;
  for (const std::string& e : estados) t += e + "\n";
  GravarArquivo(pasta_ / ("roteiro." + verbo), t);
}

void SystemctlFalso::Recusar(const std::string& verbo, const std::string& texto) {
  // An empty text gives "falhou <verb>".
  GravarArquivo(pasta_ / ("recusa." + verbo), (texto.empty() ? "falhou " + verbo : texto) + "\n");
}

void SystemctlFalso::Aceitar(const std::string& verbo) {
  std::error_code ec;
  fs::remove(pasta_ / ("recusa." + verbo), ec);
}

void SystemctlFalso::Listagem(const std::string& texto) { GravarArquivo(pasta_ / "lista.txt", texto); }
void SystemctlFalso::Show(const std::string& texto) { GravarArquivo(pasta_ / "show.txt", texto); }

// One entry per call, the arguments joined by spaces as the script printed them.
std::vector<std::string> SystemctlFalso::Chamadas() const { return LinhasDoTexto(TextoChamadas()); }
std::string SystemctlFalso::TextoChamadas() const { return LerArquivoInteiro(pasta_ / "chamadas.txt"); }

void SystemctlFalso::EsquecerChamadas() {
  std::error_code ec;
  // The script recreates the file on its next call.
  fs::remove(pasta_ / "chamadas.txt", ec);
}

}  // namespace vorzo::teste
