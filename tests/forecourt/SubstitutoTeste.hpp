#pragma once
// The tests' side of a stand-in library (substitutos/): its test controls, reached through the
// program's own loader on the library the driver loaded (one copy per process, so its state is
// reset before each test), and the settings file that names the libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/Log.hpp"
#include "platform/BibliotecaDinamica.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

class Substituto {
 public:
  explicit Substituto(std::filesystem::path caminho) : biblioteca_(std::move(caminho)) {}

  void Reiniciar() { Controle<void()>("sub_reiniciar")(); }
  void DefinirResultado(const char* funcao, int32_t r) {
    Controle<void(const char*, int32_t)>("sub_definir_resultado")(funcao, r);
  }
  void EnfileirarResultado(const char* funcao, int32_t r) {
    Controle<void(const char*, int32_t)>("sub_enfileirar_resultado")(funcao, r);
  }
  void EnfileirarTexto(const char* funcao, const std::string& texto) {
    Controle<void(const char*, const char*)>("sub_enfileirar_texto")(funcao, texto.c_str());
  }
  // The calls so far, "Funcao(arg,arg)" each.
  std::vector<std::string> Chamadas() {
    auto f = Controle<int32_t(char*, int32_t)>("sub_chamadas");
    std::string texto(1 << 16, '\0');
    f(texto.data(), static_cast<int32_t>(texto.size()));
    texto.resize(texto.find('\0'));
    return LinhasDoTexto(texto);
  }
  // The calls of one function, by their arguments.
  std::vector<std::string> ArgumentosDe(const std::string& funcao) {
    std::vector<std::string> r;
    for (const std::string& c : Chamadas())
      if (c.starts_with(funcao + "(")) r.push_back(c.substr(funcao.size() + 1, c.size() - funcao.size() - 2));
    return r;
  }

  template <class F>
  F* Controle(const char* nome) {
    void* s = biblioteca_.Simbolo(nome);
    if (!s) ADD_FAILURE() << biblioteca_.Erro();
    return reinterpret_cast<F*>(s);
  }

 private:
  plataforma::TBibliotecaDinamica biblioteca_;
};

// The station root in a temporary folder, with the settings file holding section AUTOMACAO.
class RaizComBibliotecas {
 public:
  explicit RaizComBibliotecas(const std::map<std::string, std::string>& chaves) {
    std::string ini = "[AUTOMACAO]\n";
    for (const auto& [chave, valor] : chaves) ini += chave + "=" + valor + "\n";
    std::filesystem::create_directories(raiz_.caminho() / "Conf");
    GravarArquivo(raiz_.caminho() / "Conf" / "PDVService.ini", ini);
  }
  const std::filesystem::path& caminho() const { return raiz_.caminho(); }

 private:
  RaizTemporaria raiz_;
};

}  // namespace vorzo::teste
