#include "framework/UtilsDB.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/SistemaScript.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Padroes.hpp"

namespace vorzo {
namespace fs = std::filesystem;

namespace {

constexpr int kTentativas = 10;
constexpr const char* kErroConexao = "Erro ao conectar no banco de dados";
constexpr const char* kTentativasParadas = "Tentativas encerradas: parada pedida";

std::mutex g_mutex;
ConectorBanco g_conector;
std::string g_nomeConfiguracao;
JanelaConexaoBanco g_janela;

std::unique_ptr<TConexao> Conectar(const TParametrosConexao& parametros, int id) {
  ConectorBanco conector;
  {
    std::lock_guard lock(g_mutex);
    conector = g_conector;
  }
  return conector ? conector(parametros, id) : TConexao::Conectar(parametros, id);
}

// The server is not accepting connections yet: still starting or recovering, shutting down on its
// way to a restart, not listening, or gone while the attempt was under way. Worth waiting for.
// libpq says "No such file or directory" where a Unix socket is missing, its way of saying
// "connection refused" when IP names a socket folder. The server's own words come in its language
// (a station's server may speak Portuguese).
bool ValeTentarDeNovo(const std::string& mensagem) {
  static const char* const kAindaNao[] = {
      "starting up", "shutting down", "in recovery mode", "not yet accepting connections",
      "connection refused", "could not connect", "no such file or directory",
      "server closed the connection unexpectedly",
      "está iniciando", "está desligando", "em modo de recuperação", "ainda não está aceitando conexões",
      "conexão recusada", "servidor fechou a conexão inesperadamente",
  };
  const std::string m = MinusculasAscii(mensagem);
  for (const char* frase : kAindaNao) {
    if (m.find(frase) != std::string::npos) return true;
  }
  return false;
}

// The first field of the first row as an integer, the way the data layer reads an integer field:
// null is 0, a fraction is rounded, a text must hold an integer.
int PrimeiroCampoInteiro(const TResultado& r) {
  if (r.Colunas() == 0) throw Erro("O comando não retornou campos.");
  if (r.Linhas() == 0) throw Erro("A consulta não retornou registros.");
  if (r.Nulo(0, 0)) return 0;
  const std::string_view texto = r.Texto(0, 0);
  int64_t valor = 0;
  switch (r.Tipo(0)) {
    case TipoColuna::Real4:
    case TipoColuna::Real8:
    case TipoColuna::Numerico: {
      const std::string t = Trim(texto);
      double d = 0;
      const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (erro != std::errc() || fim != t.data() + t.size() || !std::isfinite(d) || std::fabs(d) > 9.2e18) {
        throw ErroConversao("'" + t + "' não é um valor inteiro válido.");
      }
      valor = static_cast<int64_t>(std::nearbyint(d));
      break;
    }
    case TipoColuna::Booleano:
      valor = texto == "t" ? 1 : 0;
      break;
    default:
      valor = TextoParaInteiro(texto);
      break;
  }
  if (valor < INT32_MIN || valor > INT32_MAX) {
    throw ErroConversao("'" + std::string(texto) + "' não cabe num inteiro de 32 bits.");
  }
  return static_cast<int>(valor);
}

}  // namespace

fs::path ArquivoConfiguracaoBanco() {
  std::string nome;
  {
    std::lock_guard lock(g_mutex);
    nome = g_nomeConfiguracao;
  }
  if (nome.empty()) nome = plataforma::NomeBaseExecutavel();
  const fs::path proprio = plataforma::PastaExecutavel() / "Conf" / (nome + ".ini");
  // Whatever lies at that name makes it the settings file (a link whose target is gone, a FIFO):
  // its readers judge it, and no other file takes its place unseen.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(proprio, ec))) return proprio;
  return plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDVService.ini");
}

void DefinirNomeArquivoConfiguracao(std::string nome) {
  std::lock_guard lock(g_mutex);
  g_nomeConfiguracao = std::move(nome);
}

TParametrosConexao ParametrosBanco(const TIniArquivo& ini) {
  constexpr std::string_view secao = "BANCO DE DADOS";
  TParametrosConexao p;
  p.servidor = ini.Ler(secao, "IP", "localhost");
  p.porta = ini.Ler(secao, "PORTA", "5432");
  p.base = ini.Ler(secao, "NOME_BASE", "posto");
  p.usuario = ini.Ler(secao, "USUARIO", "postgres");
  p.senha = ini.Ler(secao, "SENHA", "");
  // A value that is no whole number of milliseconds from 0 to a minute keeps the default.
  if (const auto espera = LerInteiro(ini.Ler(secao, "ESPERA_TENTATIVAS_MS", ""), 0, 60000)) {
    p.esperaTentativas = std::chrono::milliseconds(*espera);
  }
  return p;
}

void DefinirConectorBanco(ConectorBanco conector) {
  std::lock_guard lock(g_mutex);
  g_conector = std::move(conector);
}

void DefinirJanelaConexaoBanco(JanelaConexaoBanco janela) {
  std::lock_guard lock(g_mutex);
  g_janela = std::move(janela);
}

std::unique_ptr<TConexao> UtilsDB::getConexao(bool abrirJanela, std::string_view origem) {
  return getConexao(abrirJanela, origem, {});
}

std::unique_ptr<TConexao> UtilsDB::getConexao(bool abrirJanela, std::string_view origem,
                                              const ExecutorTentativas& executor) {
  const TParametrosConexao parametros = ParametrosBanco(TIniArquivo::Abrir(ArquivoConfiguracaoBanco()));
  bool conectado = false;
  const std::function<std::unique_ptr<TConexao>()> tentativas = [&] {
    return getConexao(conectado, parametros, origem);
  };
  std::unique_ptr<TConexao> conexao = executor ? executor(tentativas) : tentativas();
  if (conectado && conexao) return conexao;

  GravarLog(kErroConexao);
  if (!abrirJanela) throw ErroBanco(kErroConexao);
  JanelaConexaoBanco janela;
  {
    std::lock_guard lock(g_mutex);
    janela = g_janela;
  }
  if (janela) janela(ArquivoConfiguracaoBanco());
  return nullptr;
}

std::unique_ptr<TConexao> UtilsDB::getConexao(std::string_view origem) { return getConexao(false, origem); }

namespace {

// The attempt loop without a window: when no attempt connects, ErroBanco.
std::unique_ptr<TConexao> ConexaoOuErro(const TParametrosConexao& parametros, std::string_view origem,
                                       std::optional<Instante> limite, const TParada* parada = nullptr) {
  bool conectado = false;
  std::unique_ptr<TConexao> conexao = UtilsDB::getConexao(conectado, parametros, origem, limite, parada);
  if (conectado && conexao) return conexao;
  if (parada && parada->Pedida()) throw ErroParadaPedida(kTentativasParadas);
  GravarLog(kErroConexao);
  throw ErroBanco(kErroConexao);
}

// The settings file's server, with the caller's keepalive, and no deadline.
std::unique_ptr<TConexao> ConexaoDoArquivo(std::string_view origem, const TKeepaliveConexao& keepalive,
                                           const TParada* parada) {
  TParametrosConexao parametros = ParametrosBanco(TIniArquivo::Abrir(ArquivoConfiguracaoBanco()));
  parametros.keepalive = keepalive;
  return ConexaoOuErro(parametros, origem, std::nullopt, parada);
}

}  // namespace

std::unique_ptr<TConexao> UtilsDB::getConexao(std::string_view origem, const TKeepaliveConexao& keepalive) {
  return ConexaoDoArquivo(origem, keepalive, nullptr);
}

std::unique_ptr<TConexao> UtilsDB::getConexao(std::string_view origem, Instante limite) {
  return ConexaoOuErro(ParametrosBanco(TIniArquivo::Abrir(ArquivoConfiguracaoBanco())), origem, limite);
}

std::unique_ptr<TConexao> UtilsDB::getConexao(std::string_view origem, const TParada& parada,
                                              const TKeepaliveConexao& keepalive) {
  return ConexaoDoArquivo(origem, keepalive, &parada);
}

std::unique_ptr<TConexao> UtilsDB::getConexao(bool& conectado, const TParametrosConexao& parametros,
                                              std::string_view origem, std::optional<Instante> limite,
                                              const TParada* parada) {
  conectado = false;
  std::string ultimoErro;
  int tentativas = 0;
  for (int tentativa = 1; tentativa <= kTentativas; ++tentativa) {
    if (parada && parada->Pedida()) {
      GravarLog(kTentativasParadas);
      break;
    }
    tentativas = tentativa;
    const int id = TConexao::NovoId();
    GravarLog("conexao_banco - Tentativa " + std::to_string(tentativa) + "/" + std::to_string(kTentativas) +
              " - Criando nova conexao (id_conexao: " + std::to_string(id) + ") - " + std::string(origem));
    try {
      std::unique_ptr<TConexao> conexao = Conectar(parametros, id);
      if (conexao) {
        GravarLog("Conexão bem-sucedida na tentativa " + std::to_string(tentativa));
        conectado = true;
        return conexao;
      }
      ultimoErro = "Conexão não foi aberta.";
    } catch (const std::exception& e) {
      ultimoErro = e.what();
    }
    GravarLog("Tentativa " + std::to_string(tentativa) + " falhou ao conectar: " + ultimoErro);
    if (!ValeTentarDeNovo(ultimoErro)) break;
    if (tentativa == kTentativas) break;
    if (limite && Agora() + parametros.esperaTentativas > *limite) {
      GravarLog("Tentativas encerradas: o prazo para conectar acaba antes da próxima");
      break;
    }
    if (parada ? Esperar(parametros.esperaTentativas, *parada) : (Esperar(parametros.esperaTentativas), false)) {
      GravarLog(kTentativasParadas);
      break;
    }
  }
  // A stop before the first attempt leaves nothing to tell of.
  if (tentativas > 0)
    GravarLogAviso("Falha ao conectar após " + std::to_string(tentativas) + " tentativas. Último erro: " + ultimoErro);
  return nullptr;
}

void UtilsDB::beginTransacao(TConexao& conexao) { conexao.Begin(); }

void UtilsDB::commit(TConexao& conexao) { conexao.Commit(); }

void UtilsDB::RollBack(TConexao& conexao) { conexao.Rollback(); }

int64_t UtilsDB::ExecutarSqlDireto(std::string_view sql, TConexao& conexao, bool log) {
  if (log) GravarLog(sql);
  return conexao.Executar(sql).LinhasAfetadas();
}

int UtilsDB::ExecutarSqlConteudoCampo(std::string_view sql, TConexao& conexao, bool log) {
  try {
    if (log) GravarLog(sql);
    return PrimeiroCampoInteiro(conexao.ExecutarComParametros(sql, {}));
  } catch (const std::exception& e) {
    GravarLogErro("SqlErro1 " + std::string(sql) + " - " + e.what());
    return 0;
  }
}

void UtilsDB::RemoveConexao(const TConexao& conexao) {
  GravarLogErro("conexao_banco - Remove conexao - (id_conexao: " + std::to_string(conexao.Id()) + ") ");
}

std::string UtilsDB::AcertaBanco(TConexao& conexao) {
  std::string aviso;
  try {
    TBloqueioScript bloqueio(conexao);
    aviso = AcertaBancoListaServicos(conexao);
    AcertaBancoListaPdv(conexao);
  } catch (const std::exception& e) {
    GravarLogErro("UtilsDB.AcertaBanco - ERRO - " + std::string(e.what()));
  }
  return aviso;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
      DefinirConectorBanco({});
      DefinirNomeArquivoConfiguracao({});
      DefinirJanelaConexaoBanco({});
    });
}  // namespace

}  // namespace vorzo
