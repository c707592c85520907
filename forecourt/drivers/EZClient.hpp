#pragma once
// The EZForecourt client library, loaded at run time: one pointer per entry point, resolved by
// name at creation. The EZForecourt driver is its only user.
//
// The entry points the driver calls are typed (fornecedores::T<name>); the others are held
// untyped and never called. A mandatory entry point missing fails the load; an optional one
// missing stays null, and its caller must check it before calling.
#include <filesystem>
#include <memory>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "platform/BibliotecaDinamica.hpp"

namespace vorzo::equipamento {

class TEZClient {
 public:
  // Loads from the two paths of the settings (BIBLIOTECA_EZCLIENT_1, BIBLIOTECA_EZCLIENT_2).
  TEZClient();
  // Loads from these two, tried in order; an empty path is a place where nothing is found.
  TEZClient(std::filesystem::path caminho1, std::filesystem::path caminho2);
  TEZClient(const TEZClient&) = delete;
  TEZClient& operator=(const TEZClient&) = delete;

  // True once every mandatory entry point was resolved.
  bool IsLoaded() const { return DllLoaded; }

  // Opens the library (first path, then second), resolves the mandatory entry points in order
  // (each name logged before its lookup; the first one missing ends the load with false, the
  // pointers resolved so far staying set), calls DllVersion once and logs its text, then
  // resolves the optional ones. Called by the constructors.
  bool LoadDll();

#define EZ_OBRIGATORIA(nome) fornecedores::TEntradaSemTipo* nome = nullptr;
#define EZ_OPCIONAL(nome) fornecedores::TEntradaSemTipo* nome = nullptr;
#define EZ_OBRIGATORIA_TIPADA(nome, parametros) fornecedores::T##nome* nome = nullptr;
#define EZ_OPCIONAL_TIPADA(nome, parametros) fornecedores::T##nome* nome = nullptr;
#include "forecourt/drivers/EZClientEntradas.inc"
#undef EZ_OBRIGATORIA
#undef EZ_OPCIONAL
#undef EZ_OBRIGATORIA_TIPADA
#undef EZ_OPCIONAL_TIPADA

 private:
  void Criar();
  bool Abrir(int numero, const std::filesystem::path& caminho);

  bool DllLoaded = false;
  std::filesystem::path caminhos_[2];
  std::unique_ptr<plataforma::TBibliotecaDinamica> biblioteca_;
};

}  // namespace vorzo::equipamento
