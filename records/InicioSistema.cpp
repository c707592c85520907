#include "records/InicioSistema.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "framework/Aplicacao.hpp"
#include "framework/ConfiguracaoProtegida.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Descritor.hpp"
#include "records/IniPista.hpp"

namespace vorzo {

namespace {

std::atomic<bool> g_inicializado{false};

}  // namespace

void InicializarSistema() {
  g_inicializado = true;
  // The service's user (the unit's User=) gets what this process makes of the log while it runs
  // as root: otherwise the configurator's first line would leave the service a log it cannot open.
  // Root gives files only to a user named in settings nobody else could have written; what root
  // runs says why it refuses the file.
  DefinirUsuarioLog(LerConfiguracaoProtegida().ini.Ler("SERVICO", "USUARIO"));
  // The synchronous writer only when asked for twice: on the command line and in Pdv.ini.
  bool rapido = true;
  if (ExisteParametro("LOGANTIGO")) rapido = Trim(LeIniPdv(kSecaoConfiguracaoPdv, "LOGANTIGO", "")) != "SIM";
  if (rapido) {
    // How much of lines the queued writer may hold ([CONFIGURAÇÃO] LOGFILAMB, in MiB).
    const std::string filaMiB = Trim(LeIniPdv(kSecaoConfiguracaoPdv, "LOGFILAMB", ""));
    ParametrosLog parametros = ParametrosLogAtuais();
    parametros.limiteFilaBytes = ParametrosLog{}.limiteFilaBytes;
    if (!filaMiB.empty() && filaMiB.size() <= 6 &&
        std::all_of(filaMiB.begin(), filaMiB.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoul(filaMiB) > 0)
      parametros.limiteFilaBytes = std::uint64_t{std::stoul(filaMiB)} * 1024 * 1024;
    DefinirParametrosLog(parametros);
    DefinirLogRapido(true);
    IniciarLogger();
    GravarLog("SistemaGerenciamento - LOGRAPIDO = SIM");
  } else {
    DefinirLogRapido(false);
    GravarLog("SistemaGerenciamento - LOGRAPIDO = NAO");
  }
  if (!AplicacaoGlobal || AplicacaoGlobal->AppDef.FileVersion.empty()) InicializacaoVariaveis();
}

bool SistemaInicializado() { return g_inicializado; }

void EsquecerInicializacaoSistema() { g_inicializado = false; }

std::string NotaDoLog() {
  DescarregarLog();
  const plataforma::Descritor log(::open(CaminhoArquivoLog().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  return log.Aberto() ? " (log em " + CaminhoArquivoLog().string() + ")"
                      : std::string(" (sem log: o arquivo de log não pôde ser aberto)");
}

}  // namespace vorzo
