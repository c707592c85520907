#include "forecourt/drivers/EZClient.hpp"

#include <string>

#include "forecourt/drivers/BibliotecasFornecedores.hpp"
#include "framework/Log.hpp"
#include "platform/TextoCom.hpp"

namespace vorzo::equipamento {

TEZClient::TEZClient()
    : TEZClient(CaminhoBibliotecaFornecedor(kBibliotecaEzclient1, ""),
                CaminhoBibliotecaFornecedor(kBibliotecaEzclient2, "EZClient.so")) {}

TEZClient::TEZClient(std::filesystem::path caminho1, std::filesystem::path caminho2)
    : caminhos_{std::move(caminho1), std::move(caminho2)} {
  Criar();
}

void TEZClient::Criar() {
  DllLoaded = false;
  DllLoaded = LoadDll();
  // The service has no one to answer a dialog: the failure is an error line, and the caller goes
  // on with a client that is not loaded.
  if (!DllLoaded) GravarLogErro("Erro carregando EZClient.dll");
}

bool TEZClient::Abrir(int numero, const std::filesystem::path& caminho) {
  auto biblioteca = std::make_unique<plataforma::TBibliotecaDinamica>(caminho);
  if (!biblioteca->Abrir()) {
    GravarLog(caminho.empty() ? "Caminho " + std::to_string(numero) + " não configurado" : biblioteca->Erro());
    return false;
  }
  biblioteca_ = std::move(biblioteca);
  return true;
}

namespace {

template <class F>
F* Tipar(void* simbolo) {
  return reinterpret_cast<F*>(simbolo);
}

}  // namespace

bool TEZClient::LoadDll() {
  GravarLog("LoadDll");
  // The path logged is the one tried, not a fixed text.
  GravarLog("Caminho 1:" + caminhos_[0].string());
  if (!Abrir(1, caminhos_[0])) {
    GravarLog("Não foi possivel carregar no caminho 1");
    const bool aberto = Abrir(2, caminhos_[1]);
    GravarLog("Caminho 2:" + caminhos_[1].string());
    if (!aberto) {
      GravarLog("Não foi possivel carregar no caminho 2");
      return false;
    }
  }
  plataforma::TBibliotecaDinamica& b = *biblioteca_;

  auto obrigatoria = [&b](const char* nome, void*& destino) {
    GravarLog(nome);
    destino = b.Simbolo(nome);
    return destino != nullptr;
  };
  void* simbolo = nullptr;
#define EZ_OBRIGATORIA(nome)                                             \
  if (!obrigatoria(#nome, simbolo)) return false;                        \
  nome = Tipar<fornecedores::TEntradaSemTipo>(simbolo);
#define EZ_OBRIGATORIA_TIPADA(nome, parametros)                          \
  if (!obrigatoria(#nome, simbolo)) return false;                        \
  nome = Tipar<fornecedores::T##nome>(simbolo);                          \
  if constexpr (std::string_view(#nome) == "DllVersion") {               \
    plataforma::TTextoComSaida versao;                                   \
    DllVersion(versao.Endereco());                                       \
    GravarLog("Versão da biblioteca: " + versao.Utf8());                 \
  }
#define EZ_OPCIONAL(nome)
#define EZ_OPCIONAL_TIPADA(nome, parametros)
#include "forecourt/drivers/EZClientEntradas.inc"
#undef EZ_OBRIGATORIA
#undef EZ_OBRIGATORIA_TIPADA
#undef EZ_OPCIONAL
#undef EZ_OPCIONAL_TIPADA

  auto opcional = [&b](const char* nome) {
    GravarLog(nome);
    return b.Simbolo(nome);
  };
#define EZ_OBRIGATORIA(nome)
#define EZ_OBRIGATORIA_TIPADA(nome, parametros)
#define EZ_OPCIONAL(nome) nome = Tipar<fornecedores::TEntradaSemTipo>(opcional(#nome));
#define EZ_OPCIONAL_TIPADA(nome, parametros) nome = Tipar<fornecedores::T##nome>(opcional(#nome));
#include "forecourt/drivers/EZClientEntradas.inc"
#undef EZ_OBRIGATORIA
#undef EZ_OBRIGATORIA_TIPADA
#undef EZ_OPCIONAL
#undef EZ_OPCIONAL_TIPADA
  return true;
}

}  // namespace vorzo::equipamento
