#include "support/SystemctlFalso.hpp"

namespace vorzo::teste {
namespace fs = std::filesystem;

namespace {
std::string Aspas(const fs::path& p) { return "'" + p.string() + "'"; }
}  // namespace

SystemctlFalso::SystemctlFalso(fs::path pastaUnidades) : script_(pasta_ / "systemctl") {
  const fs::path p = pasta_.caminho();
  const std::string unidade =
      pastaUnidades.empty() ? std::string() : Aspas(pastaUnidades) + "/\"$5\"";
  std::string s;
  s += "#!/bin/sh\n";
  s += "d=" + Aspas(p) + "\n";
  s += "printf '%s\\n' \"$*\" >> \"$d/chamadas.txt\"\n";
  s += "if [ -f \"$d/recusa.$1\" ]; then cat \"$d/recusa.$1\" >&2; exit 4; fi\n";
  // One look at the unit takes the next scripted line, "ActiveState [SubState [Result]]".
  s += "avancar() {\n";
  s += "  if [ -s \"$d/fila\" ]; then head -n 1 \"$d/fila\" > \"$d/estado\"; tail -n +2 \"$d/fila\" > \"$d/fila.tmp\";"
       " mv \"$d/fila.tmp\" \"$d/fila\"; fi\n";
  s += "  set -- $(cat \"$d/estado\" 2>/dev/null); a=${1:-inactive}; sub=${2:-}; res=${3:-success}\n";
  s += "}\n";
  s += "case \"$1 $2\" in\n";
  s += "  'show --property=ActiveState,SubState,Result,TimeoutStartUSec')\n";
  s += "    avancar; printf 'ActiveState=%s\\nSubState=%s\\nResult=%s\\nTimeoutStartUSec=%s\\n' \"$a\" \"$sub\" \"$res\""
       " \"$(cat \"$d/limite\" 2>/dev/null || echo 2min)\"; exit 0 ;;\n";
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
  s += "  start|stop)\n";
  s += "    if [ -f \"$d/roteiro.$1\" ]; then cp \"$d/roteiro.$1\" \"$d/fila\";\n";
  s += "    elif [ \"$1\" = start ]; then echo active > \"$d/estado\"; : > \"$d/fila\";\n";
  s += "    else echo inactive > \"$d/estado\"; : > \"$d/fila\"; fi ;;\n";
  s += "  list-units) cat \"$d/lista.txt\" 2>/dev/null ;;\n";
  s += "  show) cat \"$d/show.txt\" 2>/dev/null ;;\n";
  s += "esac\n";
  s += "exit 0\n";
  GravarArquivo(script_, s);
  fs::permissions(script_, fs::perms::owner_all);
}

void SystemctlFalso::Estado(const std::string& activeState) {
  GravarArquivo(pasta_ / "estado", activeState + "\n");
  GravarArquivo(pasta_ / "fila", "");
}

std::string SystemctlFalso::EstadoAtual() const {
  std::string e = LerArquivoInteiro(pasta_ / "estado");
  e = e.substr(0, e.find_first_of(" \n"));
  return e.empty() ? "inactive" : e;
}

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

void SystemctlFalso::Roteiro(const std::string& verbo, const std::vector<std::string>& estados) {
  std::string t;
  for (const std::string& e : estados) t += e + "\n";
  GravarArquivo(pasta_ / ("roteiro." + verbo), t);
}

void SystemctlFalso::Recusar(const std::string& verbo, const std::string& texto) {
  GravarArquivo(pasta_ / ("recusa." + verbo), (texto.empty() ? "falhou " + verbo : texto) + "\n");
}

void SystemctlFalso::Aceitar(const std::string& verbo) {
  std::error_code ec;
  fs::remove(pasta_ / ("recusa." + verbo), ec);
}

void SystemctlFalso::Listagem(const std::string& texto) { GravarArquivo(pasta_ / "lista.txt", texto); }
void SystemctlFalso::Show(const std::string& texto) { GravarArquivo(pasta_ / "show.txt", texto); }

std::vector<std::string> SystemctlFalso::Chamadas() const { return LinhasDoTexto(TextoChamadas()); }
std::string SystemctlFalso::TextoChamadas() const { return LerArquivoInteiro(pasta_ / "chamadas.txt"); }

void SystemctlFalso::EsquecerChamadas() {
  std::error_code ec;
  fs::remove(pasta_ / "chamadas.txt", ec);
}

}  // namespace vorzo::teste
