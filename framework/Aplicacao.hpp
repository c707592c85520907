#pragma once
// Process-level services: the application record with the executable's version data, the command
// line, the restart of the process, the machine's identity, small file routines, messages to the
// user and the document-status helpers.
//
// The replaceable parts (version reader, command line, process table and terminator, service
// registry, machine, message channel, public-address lookup and its page) are process-wide, read
// and set under one lock from any thread. AplicacaoGlobal takes no lock: it is written at start-up,
// before the HTTP server listens, and only read after that.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Erro.hpp"

namespace vorzo {

namespace plataforma {
class ITabelaProcessos;
class IEncerradorProcessos;
class IMaquina;
class IRegistroServicos;
class IGerenciadorServicos;
}  // namespace plataforma

// ---- The application record ----

struct TEXEVersionData {
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string ServiceName;  // not in the version data: system management fills it
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTrademarks;
  std::string OriginalFileName;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
  std::string PrivateBuild;
  std::string SpecialBuild;
};

enum class TipoControleMensagem { tpWindows = 0, tpSistema = 1, tpTouch = 2, tpTimeTouch = 3 };

class TAplicacao {
 public:
  int CodigoRegistroSistema = 0;
  TEXEVersionData AppDef;
  TipoControleMensagem ControleMensagem = TipoControleMensagem::tpWindows;
  bool UsaCodigoClienteNovo = false;  // six-digit customer codes
};

// Created by InicializacaoVariaveis at start-up; written only before the HTTP server listens, then
// only read.
extern std::unique_ptr<TAplicacao> AplicacaoGlobal;

// The title the program shows (and the schema upgrade asks for): the record's product name, the
// build's own until the record exists.
std::string TituloDaAplicacao();

// Creates the record when missing, reads the version data and fixes the file version the run
// records carry.
void InicializacaoVariaveis();

// Fills AplicacaoGlobal->AppDef (the record must exist) from the version data of `caminho`
// (empty: this executable). Keys missing from the data leave their fields alone; failures are
// logged and swallowed.
void GetEXEVersionData(const std::string& caminho = "");

// Where the version data comes from: the key/value pairs of the version strings of a file, the
// map empty when the file has none. The default gives the build's own data for this executable.
using LeitorVersao = std::function<std::map<std::string, std::string>(const std::filesystem::path& executavel)>;
void DefinirLeitorVersao(LeitorVersao leitor);  // empty: back to the default

// "major.minor.release.build" of this build.
std::string VersaoExecutavel();
// The executable's file name up to its first ".".
std::string NomeExecutavel();

// ---- The command line ----

// Stored once by main(); tests set it. Until then it is read from /proc/self/cmdline.
void DefinirLinhaComando(int argc, const char* const* argv);
void DefinirLinhaComando(std::vector<std::string> argumentos);
std::vector<std::string> LinhaComando();

// Some argument, argument 0 included, is exactly `texto`.
bool ExisteParametro(std::string_view texto);
// A debugger is attached; unless `apenasDepurador`, also the argument "DEBUG".
bool ModoDebug(bool apenasDepurador = false);
// ModoDebug and the argument "MOCADO".
bool ModoMocado(bool apenasDepurador = false);

enum class TModoExecucao { Replay, Configurador, Instalar, Desinstalar, InstalarAtualizacao, Servico };

// The argument of the start command that installs an update staged by the service's user.
inline constexpr const char* kArgumentoInstalarAtualizacao = "/ATUALIZAR";

// The mode a command line (argument 0 the program) runs: first argument "DEBUG", or "MOCADO" with
// "DEBUG" or a debugger -> replay; first argument "CONFIG" -> configurator; "/INSTALL",
// "/UNINSTALL" or "/ATUALIZAR" after the program (any letter case) -> those; anything else -> the
// service. One rule for this process's own mode and for the restart's reading of the others'.
TModoExecucao ModoDosArgumentos(const std::vector<std::string>& argumentos, bool depuradorPresente);

// ---- Restart and service recovery ----

// Tests replace them; an empty pointer puts the real one back (/proc and signals).
void DefinirTabelaProcessos(std::shared_ptr<plataforma::ITabelaProcessos> tabela);
void DefinirEncerradorProcessos(std::shared_ptr<plataforma::IEncerradorProcessos> encerrador);

// Ends, in ascending pid order, every process whose executable file name equals the target exactly
// (the file name of `nomeExecutavel`, or of argument 0 when it is blank) and that is this
// installation's service: it runs the same file as the caller (device and inode, whatever its path
// or a rename since), under the same user, in the service mode (ModoDosArgumentos of its command
// line). A second checkout, a test run, the configurator or an installer run of the same name is
// left alone, and so is any process whose file, user or command line cannot be read. On reaching
// itself it writes out the queued log and ends with code 0, so later matches stay; the service
// manager starts the service again. Ends itself in any case. With the real terminator it does not
// return.
void ReiniciaProcesso(const std::string& nomeExecutavel = "");

// Restart after 500 ms, for good. Nothing when `gerenciador` is null; an error message when the
// manager refuses.
void ConfigurarRecuperacaoServico(const std::string& servico, plataforma::IGerenciadorServicos* gerenciador);

// ---- Services ----

void DefinirRegistroServicos(std::shared_ptr<plataforma::IRegistroServicos> registro);  // empty: systemctl
// The first running service whose command line, in lower case, contains `exe` in lower case;
// empty when none does or the list cannot be read.
std::string GetServiceNameByExe(const std::string& exe);

// ---- The machine ----

void DefinirMaquina(std::shared_ptr<plataforma::IMaquina> maquina);  // empty: this machine
// A station moved from another machine keeps the identity its controllers were claimed with.
// An empty text goes back to the machine's own id.
void DefinirMachineGuid(std::string guid);

// The identity this machine claims forecourt controllers with: the one DefinirMachineGuid gave,
// else IDENTIFICADOR_MAQUINA of [AUTOMACAO] in the settings file, else the machine id; empty when
// there is none of them.
std::string LerMachineGuid();
// The hardware address of adapter `indice` (0 = first) as AA-BB-CC-DD-EE-FF, or "-----".
std::string ObterMacAddress(int indice);
// The first IPv4 address of the first adapter (in interface order) that has one; empty when none.
std::string ObterIpLocal();
std::string ObterNomeComputador();
bool ConectadoInternet();

// The public address: the lookup page's text reduced to its digits and dots, trimmed; empty on any
// failure. The HTTP GET is supplied by whoever owns the HTTP client (it must bound its own waits);
// while none is set the result is empty.
using ConsultaHttp = std::function<std::string(const std::string& url)>;
void DefinirConsultaIpExterno(ConsultaHttp consulta);
void DefinirPaginaIpExterno(std::string url);  // empty: no lookup (ObterIpExterno answers "")
std::string PaginaIpExterno();
std::string ObterIpExterno();

// ---- Files and ids ----

// The whole text of a file (a name without a folder is taken beside the executable), every line
// followed by CR LF; empty when the file does not exist. Windows-1252 files are read as such.
std::string LerArquivo(const std::string& nome);

// Anything that can save itself to a file in its own format (a dataset).
class IDadosSalvaveis {
 public:
  virtual ~IDadosSalvaveis() = default;
  virtual void SalvarEmArquivo(const std::filesystem::path& arquivo) const = 0;
};

// Only under a debugger: saves `dados` as _Dados/<nome>.xml and `texto` as one line in
// _Dados/<nome> (".sql" added when the name has no dot), beside the executable. Never raises.
void SalvarDadosDebug(const IDadosSalvaveis* dados, const std::string& nome, const std::string& texto);

// A new random GUID: 8-4-4-4-12 upper-case hexadecimal digits, no braces; empty when the system
// cannot supply random bytes.
std::string GerarGuid();

// ---- Messages to the user ----

// Erro is the plain message box of an error (as a warning looks); Falha is the error box proper,
// for what the user must act on (a setting the system refused).
enum class TipoMensagem { Aviso, Erro, Sistema, Falha };

// Who shows messages. A service has nobody to answer a box, so the default only logs, answers a
// question with its default button and an input with its initial content.
class ICanalMensagens {
 public:
  virtual ~ICanalMensagens() = default;
  virtual void Mostrar(TipoMensagem tipo, const std::string& titulo, const std::string& texto) = 0;
  virtual bool Confirmar(const std::string& titulo, const std::string& texto, bool simComoPadrao) = 0;
  virtual std::string Digitar(const std::string& titulo, const std::string& subTitulo,
                              const std::string& conteudo) = 0;
};
void DefinirCanalMensagens(std::shared_ptr<ICanalMensagens> canal);  // empty: log only
// The log-only channel, for a channel that cannot show a box on the calling thread.
std::shared_ptr<ICanalMensagens> CanalMensagensSomenteLog();

class TMensagens {
 public:
  static void MensagemAviso(const std::string& psMensagem);
  static void MensagemErro(const std::string& psMensagem);
  // The error box with the error icon (TipoMensagem::Falha).
  static void MensagemFalha(const std::string& psMensagem);
  static void MensagemSistema(const std::string& psMensagem);
  static bool MensagemConfirmacao(const std::string& psMensagem, bool pbSimComoPadrao);
  static std::string MensagemDigitar(const std::string& psTitulo, const std::string& psSubTitulo,
                                     const std::string& psConteudo);
};

// ---- Document status ----

enum class TCorSituacao { Destaque, Vermelho, Verde, Preto };

class TSituacao {
 public:
  static TCorSituacao CorSituacao(const std::string& psSituacao);
  static bool isEditavel(const std::string& psSituacao);
  static std::string MontaSqlSituacao(const std::string& psCampoOrigem, const std::string& psCampoReferencia);
  static std::string NomeSituacao(const std::string& psSituacao);
};

// ---- Database probes ----

class TConexao;

// A table of that name (case-sensitive, any schema) exists; false also on any failure.
bool ExisteTabela(TConexao& conexao, std::string_view nomeTabela);
// The value (at most 100 characters) of the connection's parameter line whose name, before the
// "=", is `nome` ignoring case ("Server", "Database", "Port", ...); empty when there is none. The
// password is never answered.
std::string ParametroConexao(TConexao& conexao, std::string_view nome);

}  // namespace vorzo
