#include "framework/Aplicacao.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "framework/Banco.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Maquina.hpp"
#include "platform/Padroes.hpp"
#include "platform/Processos.hpp"
#include "platform/Servicos.hpp"
#include "platform/Versao.hpp"

namespace vorzo {
namespace fs = std::filesystem;

std::unique_ptr<TAplicacao> AplicacaoGlobal;

namespace {


std::mutex g_mutex;
bool g_linhaDefinida = false;
std::vector<std::string> g_linhaComando;
LeitorVersao g_leitorVersao;
std::shared_ptr<plataforma::ITabelaProcessos> g_tabela;
std::shared_ptr<plataforma::IEncerradorProcessos> g_encerrador;
std::shared_ptr<plataforma::IRegistroServicos> g_registro;
std::shared_ptr<plataforma::IMaquina> g_maquina;
std::shared_ptr<ICanalMensagens> g_canal;
std::string g_machineGuid;
ConsultaHttp g_consultaIpExterno;
std::string g_paginaIpExterno;

template <typename T, typename Real>
std::shared_ptr<T> Atual(std::shared_ptr<T>& injetado) {
  std::lock_guard lock(g_mutex);
  if (!injetado) injetado = std::make_shared<Real>();
  return injetado;
}

std::string LerBytes(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> LinhaComandoDoSistema() {
  return plataforma::LerArgumentos("/proc/self/cmdline").value_or(std::vector<std::string>{});
}

// The file-name part of a Windows or Linux path.
std::string NomeArquivo(std::string_view caminho) {
  auto separador = caminho.find_last_of("/\\");
  return std::string(separador == std::string_view::npos ? caminho : caminho.substr(separador + 1));
}

std::string TituloAplicacao() {
  // Messages may come before start-up has created the record; the build's product name stands in.
  return AplicacaoGlobal ? AplicacaoGlobal->AppDef.ProductName : std::string(versao::ProductName);
}

std::map<std::string, std::string> VersaoDestaCompilacao(const fs::path& executavel) {
  // Only this executable carries version data on Linux.
  const fs::path proprio = plataforma::CaminhoExecutavel();
  std::error_code ec;
  if (!executavel.empty() && executavel != proprio && !fs::equivalent(executavel, proprio, ec)) return {};
  return {
      {"CompanyName", versao::CompanyName},     {"FileDescription", versao::FileDescription},
      {"FileVersion", versao::FileVersion},     {"InternalName", versao::InternalName},
      {"LegalCopyright", versao::LegalCopyright}, {"LegalTrademarks", versao::LegalTrademarks},
      {"OriginalFileName", versao::OriginalFileName}, {"ProductName", versao::ProductName},
      {"ProductVersion", versao::ProductVersion}, {"Comments", versao::Comments},
      {"PrivateBuild", versao::PrivateBuild},   {"SpecialBuild", versao::SpecialBuild},
  };
}

class CanalSomenteLog : public ICanalMensagens {
 public:
  void Mostrar(TipoMensagem tipo, const std::string&, const std::string& texto) override {
    switch (tipo) {
      case TipoMensagem::Aviso:
        GravarLog("AVISO: " + texto);
        break;
      case TipoMensagem::Erro:
      case TipoMensagem::Falha:
        GravarLogErro(texto);
        break;
      case TipoMensagem::Sistema:
        GravarLog("MENSAGEM: " + texto);
        break;
    }
  }
  bool Confirmar(const std::string&, const std::string& texto, bool simComoPadrao) override {
    GravarLog(std::string("CONFIRMACAO (sem usuário, resposta padrão ") + (simComoPadrao ? "Sim" : "Não") +
              "): " + texto);
    return simComoPadrao;
  }
  std::string Digitar(const std::string& titulo, const std::string& subTitulo, const std::string& conteudo) override {
    // The content is not logged: an input box may ask for a password.
    GravarLog("DIGITAR (sem usuário, mantido o conteúdo inicial): " + titulo + " - " + subTitulo);
    return conteudo;
  }
};

struct CampoVersao {
  const char* chave;
  std::string TEXEVersionData::*campo;
};
constexpr std::array<CampoVersao, 12> kCamposVersao = {{
    {"CompanyName", &TEXEVersionData::CompanyName},
    {"FileDescription", &TEXEVersionData::FileDescription},
    {"FileVersion", &TEXEVersionData::FileVersion},
    {"InternalName", &TEXEVersionData::InternalName},
    {"LegalCopyright", &TEXEVersionData::LegalCopyright},
    {"LegalTrademarks", &TEXEVersionData::LegalTrademarks},
    {"OriginalFileName", &TEXEVersionData::OriginalFileName},
    {"ProductName", &TEXEVersionData::ProductName},
    {"ProductVersion", &TEXEVersionData::ProductVersion},
    {"Comments", &TEXEVersionData::Comments},
    {"PrivateBuild", &TEXEVersionData::PrivateBuild},
    {"SpecialBuild", &TEXEVersionData::SpecialBuild},
}};

}  // namespace

// ---- Application record ----

void InicializacaoVariaveis() {
  GravarLog("SistemaGerenciamento - ServicoIniciar - InicializacaoVariaveis - Inicio");
  if (!AplicacaoGlobal) {
    AplicacaoGlobal = std::make_unique<TAplicacao>();
    AplicacaoGlobal->ControleMensagem = TipoControleMensagem::tpWindows;
  }
  GetEXEVersionData("");
  AplicacaoGlobal->AppDef.FileVersion = versao::VersaoAplicacao;
  if (AplicacaoGlobal->AppDef.InternalName.empty())
    AplicacaoGlobal->AppDef.InternalName = SubstituirTexto(plataforma::NomeArquivoExecutavel(), ".exe", "");
  GravarLog("SistemaGerenciamento - ServicoIniciar - InicializacaoVariaveis - Fim");
}

void GetEXEVersionData(const std::string& caminho) {
  GravarLog("GetEXEVersionData");
  try {
    LeitorVersao leitor;
    {
      std::lock_guard lock(g_mutex);
      leitor = g_leitorVersao;
    }
    if (!leitor) leitor = VersaoDestaCompilacao;
    fs::path executavel = caminho.empty() ? plataforma::CaminhoExecutavel() : fs::path(caminho);
    std::map<std::string, std::string> valores = leitor(executavel);
    if (!AplicacaoGlobal) AplicacaoGlobal = std::make_unique<TAplicacao>();
    for (const CampoVersao& c : kCamposVersao)
      if (auto it = valores.find(c.chave); it != valores.end()) AplicacaoGlobal->AppDef.*c.campo = it->second;
  } catch (const std::exception& e) {
    GravarLog(std::string("GetEXEVersionData: ") + e.what());
  }
}

void DefinirLeitorVersao(LeitorVersao leitor) {
  std::lock_guard lock(g_mutex);
  g_leitorVersao = std::move(leitor);
}

std::string VersaoExecutavel() {
  return std::to_string(versao::Major) + "." + std::to_string(versao::Minor) + "." + std::to_string(versao::Release) +
         "." + std::to_string(versao::Build);
}

std::string NomeExecutavel() { return plataforma::NomeBaseExecutavel(); }

// ---- Command line ----

void DefinirLinhaComando(int argc, const char* const* argv) {
  std::vector<std::string> argumentos;
  for (int i = 0; i < argc && argv; ++i) argumentos.emplace_back(argv[i] ? argv[i] : "");
  DefinirLinhaComando(std::move(argumentos));
}

void DefinirLinhaComando(std::vector<std::string> argumentos) {
  std::lock_guard lock(g_mutex);
  g_linhaComando = std::move(argumentos);
  g_linhaDefinida = true;
}

std::vector<std::string> LinhaComando() {
  std::lock_guard lock(g_mutex);
  if (!g_linhaDefinida) {
    g_linhaComando = LinhaComandoDoSistema();
    g_linhaDefinida = true;
  }
  return g_linhaComando;
}

bool ExisteParametro(std::string_view texto) {
  for (const std::string& argumento : LinhaComando())
    if (argumento == texto) return true;
  return false;
}

bool ModoDebug(bool apenasDepurador) {
  bool depurador = false;
  try {
    depurador = Atual<plataforma::IMaquina, plataforma::MaquinaLinux>(g_maquina)->DepuradorPresente();
  } catch (const std::exception&) {
    depurador = false;
  }
  return depurador || (!apenasDepurador && ExisteParametro("DEBUG"));
}

bool ModoMocado(bool apenasDepurador) { return ModoDebug(apenasDepurador) && ExisteParametro("MOCADO"); }

TModoExecucao ModoDosArgumentos(const std::vector<std::string>& argumentos, bool depuradorPresente) {
  auto existe = [&](std::string_view texto) {
    for (const std::string& a : argumentos)
      if (a == texto) return true;
    return false;
  };
  // Argument 0 is the program, never a switch.
  auto existeSemCaixa = [&](std::string_view texto) {
    for (size_t i = 1; i < argumentos.size(); ++i)
      if (IgualSemCaixa(argumentos[i], texto)) return true;
    return false;
  };
  const std::string primeiro = argumentos.size() > 1 ? argumentos[1] : std::string();
  const bool mocado = (depuradorPresente || existe("DEBUG")) && existe("MOCADO");
  if (primeiro == "DEBUG" || mocado) return TModoExecucao::Replay;
  if (primeiro == "CONFIG") return TModoExecucao::Configurador;
  if (existeSemCaixa("/INSTALL")) return TModoExecucao::Instalar;
  if (existeSemCaixa("/UNINSTALL")) return TModoExecucao::Desinstalar;
  if (existeSemCaixa(kArgumentoInstalarAtualizacao)) return TModoExecucao::InstalarAtualizacao;
  return TModoExecucao::Servico;
}

// ---- Restart and recovery ----

void DefinirTabelaProcessos(std::shared_ptr<plataforma::ITabelaProcessos> tabela) {
  std::lock_guard lock(g_mutex);
  g_tabela = std::move(tabela);
}

void DefinirEncerradorProcessos(std::shared_ptr<plataforma::IEncerradorProcessos> encerrador) {
  std::lock_guard lock(g_mutex);
  g_encerrador = std::move(encerrador);
}

void ReiniciaProcesso(const std::string& nomeExecutavel) {
  GravarLog("Reinicia Processo!");
  auto tabela = Atual<plataforma::ITabelaProcessos, plataforma::TabelaProcessosProc>(g_tabela);
  auto encerrador = Atual<plataforma::IEncerradorProcessos, plataforma::EncerradorProcessosSinal>(g_encerrador);

  std::string alvo;
  if (!Trim(nomeExecutavel).empty()) {
    alvo = NomeArquivo(nomeExecutavel);
  } else {
    std::vector<std::string> linha = LinhaComando();
    alvo = linha.empty() || linha[0].empty() ? plataforma::NomeArquivoExecutavel() : NomeArquivo(linha[0]);
  }

  try {
    const int proprio = tabela->PidProprio();
    const plataforma::ProcessoEmExecucao eu = tabela->Proprio();
    // Another process is this installation's service only when that can be read and shown; the
    // name alone would also match a second checkout, a test run or the configurator.
    auto mesmaInstalacao = [&](const plataforma::ProcessoEmExecucao& p) {
      if (!eu.executavel || !eu.usuario) return false;
      if (!p.executavel || *p.executavel != *eu.executavel) return false;
      if (!p.usuario || *p.usuario != *eu.usuario) return false;
      if (!p.argumentos || p.argumentos->empty()) return false;
      return ModoDosArgumentos(*p.argumentos, p.depurado) == TModoExecucao::Servico;
    };
    for (const plataforma::ProcessoEmExecucao& p : tabela->Listar()) {
      if (p.nome != alvo) continue;
      // Reaching itself ends the walk: the ones after it are left running.
      if (p.pid == proprio) break;
      if (!mesmaInstalacao(p)) continue;
      try {
        encerrador->Encerrar(p.pid);
      } catch (...) {
        // One process that cannot be ended does not stop the others.
      }
    }
  } catch (...) {
    // Without a process list there is nobody else to end; this process still ends below.
  }

  // The queued lines (among them the reason for this restart) reach the file before the end.
  EncerrarLog();
  encerrador->EncerrarProprio(0);
}

void ConfigurarRecuperacaoServico(const std::string& servico, plataforma::IGerenciadorServicos* gerenciador) {
  if (!gerenciador) return;
  bool aceito = false;
  try {
    aceito = gerenciador->DefinirAcoesFalha(servico, std::chrono::milliseconds(500), 3, std::chrono::seconds(0));
  } catch (const std::exception&) {
    aceito = false;
  }
  if (!aceito) {
    TMensagens::MensagemFalha("Não foi possivel colocar as configurações de Recuperação.\r\nFavor fazer manualmente.");
  }
}

// ---- Services ----

void DefinirRegistroServicos(std::shared_ptr<plataforma::IRegistroServicos> registro) {
  std::lock_guard lock(g_mutex);
  g_registro = std::move(registro);
}

std::string GetServiceNameByExe(const std::string& exe) {
  std::string resultado;
  GravarLog("GetServiceNameByExe: INICIO - exe=" + exe);
  try {
    GravarLog("Conectando WMI...");
    auto registro = Atual<plataforma::IRegistroServicos, plataforma::RegistroServicosSystemctl>(g_registro);
    GravarLog("Conectado ao WMI root\\cimv2");
    GravarLog("WMI QUERY: SELECT Name, DisplayName, PathName FROM Win32_Service WHERE State = \"Running\" AND "
              "PathName LIKE \"%" +
              exe + "%\"");
    GravarLog("Iterando serviços retornados...");
    const std::string alvo = MinusculasAscii(exe);
    // A blank name would be contained in every command line and name some unrelated service.
    if (!Trim(exe).empty()) {
      for (const plataforma::ServicoEmExecucao& s : registro->EmExecucao()) {
        // The running services whose command line holds the name, as the query would select them.
        if (MinusculasAscii(s.PathName).find(alvo) == std::string::npos) continue;
        GravarLog("Service encontrado: Name=" + s.Name + " | Display=" + s.DisplayName + " | Path=" + s.PathName);
        resultado = s.Name;
        GravarLog("MATCH encontrado! Serviço = " + s.Name);
        break;
      }
    }
    if (resultado.empty()) GravarLog("Nenhum serviço usando \"" + exe + "\" foi encontrado.");
  } catch (const std::exception& e) {
    GravarLog("ERRO em GetServiceNameByExe: " + NomeClasseErro(e) + " - " + e.what());
    resultado.clear();
  }
  GravarLog("GetServiceNameByExe: FIM - Resultado=" + resultado);
  return resultado;
}

// ---- Machine ----

void DefinirMaquina(std::shared_ptr<plataforma::IMaquina> maquina) {
  std::lock_guard lock(g_mutex);
  g_maquina = std::move(maquina);
}

void DefinirMachineGuid(std::string guid) {
  std::lock_guard lock(g_mutex);
  g_machineGuid = Trim(guid);
}

std::string LerMachineGuid() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_machineGuid.empty()) return g_machineGuid;
  }
  const std::string configurada =
      Trim(TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler("AUTOMACAO", "IDENTIFICADOR_MAQUINA", ""));
  if (!configurada.empty()) return configurada;
  return Atual<plataforma::IMaquina, plataforma::MaquinaLinux>(g_maquina)->IdentificadorMaquina();
}

std::string ObterMacAddress(int indice) {
  std::string resultado = "-----";
  try {
    auto adaptadores = Atual<plataforma::IMaquina, plataforma::MaquinaLinux>(g_maquina)->Adaptadores();
    if (indice >= 0 && static_cast<size_t>(indice) < adaptadores.size()) {
      const auto& bytes = adaptadores[static_cast<size_t>(indice)].enderecoFisico;
      // An adapter without a hardware address (a tunnel) has nothing to give.
      if (!bytes.empty()) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string texto;
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i) texto += '-';
          texto += kHex[bytes[i] >> 4];
          texto += kHex[bytes[i] & 0x0F];
        }
        resultado = texto;
      }
    }
  } catch (const std::exception&) {
    resultado = "-----";
  }
  return resultado;
}

std::string ObterIpLocal() {
  for (const auto& adaptador : Atual<plataforma::IMaquina, plataforma::MaquinaLinux>(g_maquina)->Adaptadores())
    if (!adaptador.ipv4.empty()) return adaptador.ipv4.front();
  return {};
}

std::string ObterNomeComputador() {
  return Atual<plataforma::IMaquina, plataforma::MaquinaLinux>(g_maquina)->NomeComputador();
}

bool ConectadoInternet() {
  try {
    return Atual<plataforma::IMaquina, plataforma::MaquinaLinux>(g_maquina)->ConectadoInternet();
  } catch (const std::exception&) {
    return false;
  }
}

void DefinirConsultaIpExterno(ConsultaHttp consulta) {
  std::lock_guard lock(g_mutex);
  g_consultaIpExterno = std::move(consulta);
}

void DefinirPaginaIpExterno(std::string url) {
  std::lock_guard lock(g_mutex);
  g_paginaIpExterno = std::move(url);
}

std::string PaginaIpExterno() {
  std::lock_guard lock(g_mutex);
  return g_paginaIpExterno;
}

std::string ObterIpExterno() {
  ConsultaHttp consulta;
  {
    std::lock_guard lock(g_mutex);
    consulta = g_consultaIpExterno;
  }
  // Without an address set, nothing leaves the station.
  const std::string endereco = Trim(PaginaIpExterno());
  if (!consulta || endereco.empty()) return {};
  try {
    std::string pagina = consulta(endereco);
    std::string ip;
    for (char c : pagina)
      if ((c >= '0' && c <= '9') || c == '.') ip += c;
    return Trim(ip);
  } catch (...) {
    return {};
  }
}

// ---- Files and ids ----

std::string LerArquivo(const std::string& nome) {
  fs::path arquivo;
  if (nome.find('\\') != std::string::npos)
    arquivo = plataforma::MapearCaminho(nome);
  else if (nome.find('/') != std::string::npos)
    arquivo = nome;
  else
    arquivo = plataforma::PastaExecutavel() / nome;
  std::error_code ec;
  if (nome.empty() || !fs::is_regular_file(arquivo, ec)) return {};

  const std::string texto = DecodificarTextoIni(LerBytes(arquivo));
  // Lines end in CR LF, LF or a lone CR; each comes back followed by CR LF.
  std::string resultado;
  resultado.reserve(texto.size() + texto.size() / 16);
  size_t i = 0;
  while (i < texto.size()) {
    size_t fim = texto.find_first_of("\r\n", i);
    if (fim == std::string::npos) {
      resultado.append(texto, i, std::string::npos);
      resultado += "\r\n";
      break;
    }
    resultado.append(texto, i, fim - i);
    resultado += "\r\n";
    i = fim + ((texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ? 2 : 1);
  }
  return resultado;
}

void SalvarDadosDebug(const IDadosSalvaveis* dados, const std::string& nome, const std::string& texto) {
  try {
    if (!ModoDebug(true)) return;
    // The name becomes a file name inside the folder; it may not point anywhere else.
    if (!plataforma::ComponenteSeguro(nome)) return;
    const fs::path pasta = plataforma::PastaExecutavel() / "_Dados";
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (dados) {
      try {
        dados->SalvarEmArquivo(pasta / (nome + ".xml"));
      } catch (...) {
      }
    }
    if (!texto.empty()) {
      const std::string arquivo = nome.find('.') == std::string::npos ? nome + ".sql" : nome;
      std::ofstream out(pasta / arquivo, std::ios::binary | std::ios::trunc);
      out << texto << "\r\n";
    }
  } catch (...) {
  }
}

std::string GerarGuid() {
  unsigned char b[16];
  size_t lidos = 0;
  while (lidos < sizeof b) {
    ssize_t n = ::getrandom(b + lidos, sizeof b - lidos, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return {};
    }
    lidos += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string guid;
  guid.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) guid += '-';
    guid += kHex[b[i] >> 4];
    guid += kHex[b[i] & 0x0F];
  }
  return guid;
}

// ---- Messages ----

void DefinirCanalMensagens(std::shared_ptr<ICanalMensagens> canal) {
  std::lock_guard lock(g_mutex);
  g_canal = std::move(canal);
}

std::shared_ptr<ICanalMensagens> CanalMensagensSomenteLog() { return std::make_shared<CanalSomenteLog>(); }

void TMensagens::MensagemAviso(const std::string& psMensagem) {
  if (Trim(psMensagem).empty()) return;
  Atual<ICanalMensagens, CanalSomenteLog>(g_canal)->Mostrar(TipoMensagem::Aviso, TituloAplicacao(), psMensagem);
}

void TMensagens::MensagemErro(const std::string& psMensagem) {
  if (Trim(psMensagem).empty()) return;
  Atual<ICanalMensagens, CanalSomenteLog>(g_canal)->Mostrar(TipoMensagem::Erro, TituloAplicacao(), psMensagem);
}

void TMensagens::MensagemFalha(const std::string& psMensagem) {
  if (Trim(psMensagem).empty()) return;
  Atual<ICanalMensagens, CanalSomenteLog>(g_canal)->Mostrar(TipoMensagem::Falha, TituloAplicacao(), psMensagem);
}

void TMensagens::MensagemSistema(const std::string& psMensagem) {
  if (Trim(psMensagem).empty()) return;
  Atual<ICanalMensagens, CanalSomenteLog>(g_canal)->Mostrar(TipoMensagem::Sistema, TituloAplicacao(), psMensagem);
}

bool TMensagens::MensagemConfirmacao(const std::string& psMensagem, bool pbSimComoPadrao) {
  return Atual<ICanalMensagens, CanalSomenteLog>(g_canal)->Confirmar(TituloAplicacao(), psMensagem, pbSimComoPadrao);
}

std::string TMensagens::MensagemDigitar(const std::string& psTitulo, const std::string& psSubTitulo,
                                        const std::string& psConteudo) {
  return Atual<ICanalMensagens, CanalSomenteLog>(g_canal)->Digitar(psTitulo, psSubTitulo, psConteudo);
}

// ---- Document status ----

TCorSituacao TSituacao::CorSituacao(const std::string& psSituacao) {
  if (psSituacao == "A") return TCorSituacao::Destaque;
  if (psSituacao == "C") return TCorSituacao::Vermelho;
  if (psSituacao == "B") return TCorSituacao::Verde;
  return TCorSituacao::Preto;
}

bool TSituacao::isEditavel(const std::string& psSituacao) { return psSituacao == "A"; }

std::string TSituacao::MontaSqlSituacao(const std::string& psCampoOrigem, const std::string& psCampoReferencia) {
  std::string sql;
  auto linha = [&sql](const std::string& texto) { sql += texto + "\r"; };
  linha("case ");
  linha("  when " + psCampoOrigem + " = 'A' then 'Aberto' ");
  linha("  when " + psCampoOrigem + " = 'C' then 'Cancelado' ");
  linha("  when " + psCampoOrigem + " = 'B' then 'Baixado' ");
  linha("  when " + psCampoOrigem + " = 'X' then 'Bloqueado' ");
  linha("  else '' ");
  linha("end as " + psCampoReferencia + ", ");
  linha("case ");
  linha("  when pve_bl_orcamento then 'Orçamento' ");
  linha("  else '' ");
  linha("end as TipoVenda ");
  return sql;
}

std::string TSituacao::NomeSituacao(const std::string& psSituacao) {
  if (psSituacao == "A") return "Aberta";
  if (psSituacao == "C") return "Cancelada";
  if (psSituacao == "B") return "Baixada";
  if (psSituacao == "X") return "Bloqueada";
  return {};
}

// ---- Database probes ----

bool ExisteTabela(TConexao& conexao, std::string_view nomeTabela) {
  try {
    const TResultado r = conexao.Executar(
        "SELECT coalesce(table_name, '') FROM information_schema.tables WHERE table_name = " +
        conexao.Literal(nomeTabela));
    return r.Linhas() > 0 && r.Colunas() > 0 && !r.Texto(0, 0).empty();
  } catch (...) {
    return false;
  }
}

std::string ParametroConexao(TConexao& conexao, std::string_view nome) {
  for (const std::string& linha : conexao.ParametrosTexto()) {
    const auto igual = linha.find('=');
    if (igual == std::string::npos) continue;
    const std::string_view chave = std::string_view(linha).substr(0, igual);
    if (!IgualSemCaixa(chave, nome)) continue;
    // Whoever asks for a parameter reports it somewhere (the device record); the password has no
    // business there.
    if (IgualSemCaixa(chave, "Password")) return {};
    return PrimeirosCaracteres(std::string_view(linha).substr(igual + 1), 100);
  }
  return {};
}

namespace {
[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  {
    std::lock_guard lock(g_mutex);
    g_linhaDefinida = false;
    g_linhaComando.clear();
    g_leitorVersao = {};
    g_tabela.reset();
    g_encerrador.reset();
    g_registro.reset();
    g_maquina.reset();
    g_canal.reset();
    g_machineGuid.clear();
    g_consultaIpExterno = {};
    g_paginaIpExterno.clear();
  }
  AplicacaoGlobal.reset();
});
}  // namespace

std::string TituloDaAplicacao() { return TituloAplicacao(); }

}  // namespace vorzo
