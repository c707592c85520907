#include "platform/Caminhos.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Ascii.hpp"
#include "platform/Padroes.hpp"

namespace vorzo::plataforma {
namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
fs::path g_raiz;        // empty: from the environment
fs::path g_executavel;  // empty: /proc/self/exe

// The spelling each station folder has on disk when this program creates it.
constexpr std::array kCanonicos = {
    "LOG", "Conf", "Services", "NFCE", "TMP", "PDV", "Relatorios", "Schemas", "XML", "Dll",
};

// Picks the entry of `pasta` that is `nome` without regard to case; else the canonical spelling.
std::string ResolverComponente(const fs::path& pasta, std::string_view nome) {
  std::error_code ec;
  if (fs::is_directory(pasta, ec)) {
    if (fs::exists(pasta / std::string(nome), ec)) return std::string(nome);
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
      std::string existente = it->path().filename().string();
      if (IgualSemCaixa(existente, nome)) return existente;
    }
  }
  for (const char* c : kCanonicos)
    if (IgualSemCaixa(c, nome)) return c;
  return std::string(nome);
}

std::vector<std::string> Componentes(std::string_view caminho) {
  std::vector<std::string> partes;
  std::string atual;
  for (char c : caminho) {
    if (c == '\\' || c == '/') {
      if (!atual.empty()) partes.push_back(std::move(atual));
      atual.clear();
    } else {
      atual.push_back(c);
    }
  }
  if (!atual.empty()) partes.push_back(std::move(atual));
  return partes;
}
}  // namespace

fs::path RaizMirtelo() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_raiz.empty()) return g_raiz;
  }
  const char* env = std::getenv("MIRTELO_ROOT");
  if (env && *env) return fs::path(env);
  return fs::path("/opt/mirtelo");
}

void DefinirRaizMirtelo(const fs::path& raiz) {
  std::lock_guard lock(g_mutex);
  g_raiz = raiz;
}

bool ComponenteSeguro(std::string_view nome) {
  if (nome.empty() || nome == "." || nome == "..") return false;
  return nome.find('/') == std::string_view::npos && nome.find('\\') == std::string_view::npos &&
         nome.find('\0') == std::string_view::npos;
}

fs::path MapearCaminho(std::string_view caminhoWindows) {
  const bool barraFinal =
      !caminhoWindows.empty() && (caminhoWindows.back() == '\\' || caminhoWindows.back() == '/');
  std::vector<std::string> partes = Componentes(caminhoWindows);
  fs::path resultado;
  size_t inicio = 0;
  if (partes.size() >= 2 && partes[0].size() == 2 && partes[0][1] == ':' &&
      IgualSemCaixa(partes[1], "Mirtelo")) {
    resultado = RaizMirtelo();
    inicio = 2;
  } else if (!partes.empty() && partes[0].size() == 2 && partes[0][1] == ':') {
    // Another drive letter: no station folder lives there; keep it under the root too.
    resultado = RaizMirtelo();
    inicio = 1;
  } else {
    if (!caminhoWindows.empty() && (caminhoWindows[0] == '/' || caminhoWindows[0] == '\\'))
      resultado = "/";
  }
  for (size_t i = inicio; i < partes.size(); ++i) {
    if (partes[i] == ".") continue;
    if (partes[i] == "..") {
      // Never climb above the station root.
      if (resultado.has_relative_path() && resultado != RaizMirtelo()) resultado = resultado.parent_path();
      continue;
    }
    resultado /= ResolverComponente(resultado, partes[i]);
  }
  if (barraFinal) resultado /= "";
  return resultado;
}

fs::path CaminhoExecutavel() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_executavel.empty()) return g_executavel;
  }
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

void DefinirCaminhoExecutavel(const fs::path& caminho) {
  std::lock_guard lock(g_mutex);
  g_executavel = caminho;
}

fs::path PastaExecutavel() { return CaminhoExecutavel().parent_path(); }

std::string NomeArquivoExecutavel() { return CaminhoExecutavel().filename().string(); }

std::string NomeBaseExecutavel() {
  std::string nome = NomeArquivoExecutavel();
  auto ponto = nome.find('.');
  return ponto == std::string::npos ? nome : nome.substr(0, ponto);
}

namespace {
[[maybe_unused]] const bool kRestauravel = RegistrarRestauracao(FaseRestauracao::Fundacao, [] {
  DefinirRaizMirtelo({});
  DefinirCaminhoExecutavel({});
});
}  // namespace

}  // namespace vorzo::plataforma
