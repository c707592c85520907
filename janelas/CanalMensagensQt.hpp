#pragma once
// The message boxes of the windowed modes. Each box is topmost and titled as TMensagens asks
// (the product name of the application record). A call from another thread than the windows'
// (a request of the in-process server, a worker) cannot show a box there: it answers as the
// log-only channel does. A windowed mode registers it after making its application object:
//   DefinirCanalMensagens(std::make_shared<janelas::CanalMensagensQt>());
#include <memory>
#include <string>

#include "framework/Aplicacao.hpp"

namespace vorzo::janelas {

class CanalMensagensQt : public ICanalMensagens {
 public:
  CanalMensagensQt();
  // Aviso and Erro: an OK box with the information icon; Falha: the same with the error icon;
  // Sistema: without an icon.
  void Mostrar(TipoMensagem tipo, const std::string& titulo, const std::string& texto) override;
  // Yes/No with the question icon, the default button as asked; true only for Yes.
  bool Confirmar(const std::string& titulo, const std::string& texto, bool simComoPadrao) override;
  // An input box; a cancelled one answers its initial content.
  std::string Digitar(const std::string& titulo, const std::string& subTitulo,
                      const std::string& conteudo) override;

 private:
  bool NaThreadDasJanelas() const;
  std::shared_ptr<ICanalMensagens> somenteLog_;
};

}  // namespace vorzo::janelas
