#include "server/VorzoBusiness.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Mascara.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsJson.hpp"
#include "platform/Padroes.hpp"
#include "server/SistemaGerenciamento.hpp"

namespace vorzo {

namespace {

constexpr const char* kTokenInvalido = "Token inválido.";
constexpr const char* kFuncaoNaoEncontrada = "Função não encontrada!";

// ---- The operation table ----

struct EntradaOperacao {
  std::string nome;
  TOperacao operacao;
};

struct TabelaOperacoes {
  std::mutex mutex;
  std::vector<EntradaOperacao> entradas;
};

TabelaOperacoes& Tabela() {
  static TabelaOperacoes tabela;
  return tabela;
}

// The operations this server is built with. Each group of operations adds its one line here
// (consultas, vendas, preset), so the table stays in one place.
void RegistrarOperacoes() {
  RegistrarOperacoesConsulta();
  RegistrarOperacoesVenda();
  RegistrarOperacoesPreset();
  RegistrarOperacao("PING", [](TVorzoBusiness&, std::string_view) { return UtilsJson::retOk(); });
}

std::once_flag g_operacoesPadrao;
// Set while RegistrarOperacoes runs on this thread: its own RegistrarOperacao calls must not wait
// for the once_flag they are running under.
thread_local bool t_registrandoPadrao = false;

void GarantirOperacoesPadrao() {
  if (t_registrandoPadrao) return;
  std::call_once(g_operacoesPadrao, [] {
    struct Marca {
      Marca() { t_registrandoPadrao = true; }
      ~Marca() { t_registrandoPadrao = false; }
    } marca;
    RegistrarOperacoes();
  });
}

std::optional<TOperacao> ProcurarOperacao(std::string_view nome) {
  GarantirOperacoesPadrao();
  TabelaOperacoes& tabela = Tabela();
  std::lock_guard lock(tabela.mutex);
  for (const EntradaOperacao& e : tabela.entradas) {
    if (e.nome == nome) return e.operacao;
  }
  return std::nullopt;
}

// ---- Seams ----

std::mutex g_mutexSeams;
TPassoGerenciamento g_passo;
std::optional<std::string> g_tokenDefinido;

TPassoGerenciamento PassoAtual() {
  std::lock_guard lock(g_mutexSeams);
  return g_passo;
}

// Read on every call: the connection step reads the same file on every call anyway, and a token
// changed by the station's staff takes effect with the next call, with no stale copy to go wrong.
std::string TokenConfigurado() {
  {
    std::lock_guard lock(g_mutexSeams);
    if (g_tokenDefinido) return Trim(*g_tokenDefinido);
  }
  return TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler("SEGURANCA", "TOKEN_ACESSO", "");
}

// Digests of both sides compared with CRYPTO_memcmp: always the same number of bytes, so neither
// the content nor the length of the configured token shows in the time a wrong guess takes.
bool MesmoToken(std::string_view recebido, std::string_view configurado) {
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char b[EVP_MAX_MD_SIZE];
  unsigned int tamA = 0, tamB = 0;
  if (EVP_Digest(recebido.data(), recebido.size(), a, &tamA, EVP_sha256(), nullptr) != 1) return false;
  if (EVP_Digest(configurado.data(), configurado.size(), b, &tamB, EVP_sha256(), nullptr) != 1) return false;
  return tamA == tamB && CRYPTO_memcmp(a, b, tamA) == 0;
}


std::string Funcao(std::string_view pFuncao) { return "Função:" + std::string(pFuncao); }

// Before the token is checked, the name is whatever a stranger sent: only its start is logged, so
// that no caller can fill the log (and push its history out of the archives) without the token.
constexpr int kNomeAntesDoToken = 60;
// A package (or an answer) beyond this is logged cut, with its full length.
constexpr std::size_t kPacoteNoLog = 64 * 1024;

std::string FuncaoAntesDoToken(std::string_view pFuncao) {
  const std::size_t caracteres = ContarCaracteres(pFuncao);
  if (caracteres <= static_cast<std::size_t>(kNomeAntesDoToken)) return Funcao(pFuncao);
  return Funcao(PrimeirosCaracteres(pFuncao, kNomeAntesDoToken)) + "... (" + std::to_string(caracteres) +
         " caracteres)";
}

// Masked first, then cut at a character boundary: a secret never shows, not even in part.
std::string TextoNoLog(std::string_view texto) {
  std::string mascarado = MascararSegredosJson(texto);
  if (mascarado.size() <= kPacoteNoLog) return mascarado;
  std::size_t corte = kPacoteNoLog;
  while (corte > 0 && (static_cast<unsigned char>(mascarado[corte]) & 0xC0) == 0x80) --corte;
  const std::size_t total = mascarado.size();
  mascarado.resize(corte);
  return mascarado + "... (" + std::to_string(total) + " bytes)";
}

}  // namespace

void RegistrarOperacao(std::string nome, TOperacao operacao) {
  GarantirOperacoesPadrao();
  TabelaOperacoes& tabela = Tabela();
  std::lock_guard lock(tabela.mutex);
  for (EntradaOperacao& e : tabela.entradas) {
    if (e.nome == nome) {
      e.operacao = std::move(operacao);
      return;
    }
  }
  tabela.entradas.push_back({std::move(nome), std::move(operacao)});
}

std::optional<int32_t> InteiroDoPacote(std::string_view texto) {
  const auto n = LerInteiro(texto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<int32_t>(*n);
}

void DefinirPassoGerenciamento(TPassoGerenciamento passo) {
  std::lock_guard lock(g_mutexSeams);
  g_passo = std::move(passo);
}

void DefinirTokenAcesso(std::optional<std::string> token) {
  std::lock_guard lock(g_mutexSeams);
  g_tokenDefinido = std::move(token);
}

bool TokenAcessoConfigurado() { return !TokenConfigurado().empty(); }

std::string TVorzoBusiness::ExecutaFuncao(std::string_view pFuncao, std::string_view pParametro,
                                          std::string_view pToken, bool replay) {
  if (!replay) {
    // Fail closed: without a configured token nobody is let in, a blank caller token included.
    const std::string configurado = TokenConfigurado();
    if (configurado.empty()) {
      GravarLog(FuncaoAntesDoToken(pFuncao) + " - Chamada recusada: token de acesso não configurado.");
      return UtilsJson::retMen(kTokenInvalido);
    }
    if (!MesmoToken(pToken, configurado)) {
      GravarLog(FuncaoAntesDoToken(pFuncao) + " - Chamada recusada: " + kTokenInvalido);
      return UtilsJson::retMen(kTokenInvalido);
    }

    // Outside the failure handling below: what the step raises ends the call as a SOAP fault.
    if (const TPassoGerenciamento passo = PassoAtual(); passo && !passo()) return "";
  }

  // The call's connection goes with the call, whichever way it leaves.
  struct FecharConexao {
    std::unique_ptr<TConexao>& conexao;
    ~FecharConexao() { conexao.reset(); }
  } fechar{Fconect};

  std::string resultado;
  bool semResposta = false;
  try {
    try {
      GravarLog(Funcao(pFuncao) + "    -Pacote:" + TextoNoLog(pParametro));
      SetConect(UtilsDB::getConexao("getConexao1"));

      if (std::optional<TOperacao> operacao = ProcurarOperacao(pFuncao)) {
        resultado = (*operacao)(*this, pParametro);
      } else {
        resultado = UtilsJson::retMen(kFuncaoNaoEncontrada);
      }
    } catch (const std::exception& e) {
      GravarLog(Funcao(pFuncao) + " Classe:" + NomeClasseErro(e) + " Erro: " + e.what());
      if (typeid(e) == typeid(ErroFatal)) {
        // The process restarts the graceful way (the other calls in flight finish, the run is
        // recorded as ended); this call gets no answer, only the restart's fault.
        semResposta = true;
        SolicitarReinicio("ErroFatal");
        throw ErroReinicio(kMensagemReinicio);
      }
      resultado = UtilsJson::retMen(MensagemDaFalha(e));
    }
  } catch (...) {
    if (!semResposta) GravarLog("Retorno:" + TextoNoLog(resultado));
    throw;
  }
  GravarLog("Retorno:" + TextoNoLog(resultado));
  return resultado;
}

namespace {
[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  DefinirPassoGerenciamento({});
  DefinirTokenAcesso(std::nullopt);
});
}  // namespace

}  // namespace vorzo
