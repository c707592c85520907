#pragma once
// A message channel for the windows' tests: every box a window asks for is recorded and answered
// without a display, inputs from a list, then with their initial content.
#include <deque>
#include <string>
#include <vector>

#include "framework/Aplicacao.hpp"

namespace vorzo::teste {

// Every box the window asks for, answered without a display: inputs from a list, then empty.
class CanalGravado : public ICanalMensagens {
 public:
  std::vector<std::string> vistas;  // "kind|text"
  std::vector<std::string> titulosDigitar;
  std::deque<std::string> respostas;

  void Mostrar(TipoMensagem tipo, const std::string&, const std::string& texto) override {
    const char* nome = tipo == TipoMensagem::Erro    ? "erro"
                       : tipo == TipoMensagem::Falha ? "falha"
                       : tipo == TipoMensagem::Aviso ? "aviso"
                                                     : "sistema";
    vistas.push_back(std::string(nome) + "|" + texto);
  }
  bool Confirmar(const std::string&, const std::string& texto, bool simComoPadrao) override {
    vistas.push_back("confirmar|" + texto);
    return simComoPadrao;
  }
  std::string Digitar(const std::string& titulo, const std::string& subTitulo, const std::string& conteudo) override {
    vistas.push_back("digitar|" + subTitulo);
    titulosDigitar.push_back(titulo);
    if (respostas.empty()) return conteudo;
    std::string r = respostas.front();
    respostas.pop_front();
    return r;
  }
};

}  // namespace vorzo::teste
