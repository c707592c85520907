#pragma once
// The controllers whose vendors ship a COM server (HIRO, Fusion) are driven through C++ interfaces
// of ours with the members the drivers call. Linux has no COM: the object behind each interface
// comes from a provider registered under the server's class name in the forecourt's environment
// (AmbientePista.hpp), and none is registered in production, so those drivers connect to nothing
// and say so. Tests register in-process fakes in the environment they build.
//
// Thread safety: one TServidoresCom may be shared by drivers on several threads; registering and
// creating lock it, and a provider runs outside the lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "framework/Erro.hpp"

namespace vorzo::equipamento {

// A call the COM server itself failed (its status, as distinct from a result code the call gives
// back). It leaves the driver's operation; the controller's Conectar reports it with its prefix.
class ErroCom : public Erro {
 public:
  ErroCom(std::int32_t hresult, const std::string& mensagem) : Erro(mensagem), hresult_(hresult) {}
  std::int32_t hresult() const { return hresult_; }

 private:
  std::int32_t hresult_;
};

// The status of a class no provider serves (REGDB_E_CLASSNOTREG) and its message.
inline constexpr std::int32_t kClasseNaoRegistrada = static_cast<std::int32_t>(0x80040154u);
inline constexpr const char* kServidorComIndisponivel = "Servidor COM não disponível";

// The COM servers one environment serves, by class name.
class TServidoresCom {
 public:
  // Serves the class `classe` with objects of interface I; an empty function withdraws it.
  template <class I>
  void Registrar(std::string_view classe, std::function<std::shared_ptr<I>()> fabrica) {
    Fabrica f;
    if (fabrica) f = [fabrica = std::move(fabrica)]() -> std::shared_ptr<void> { return fabrica(); };
    RegistrarTipo(classe, std::type_index(typeid(I)), std::move(f));
  }

  // A new object of that class; null when no provider serves it (or the provider gave none).
  // Raises Erro when the class is served with another interface.
  template <class I>
  std::shared_ptr<I> Criar(std::string_view classe) const {
    return std::static_pointer_cast<I>(CriarTipo(classe, std::type_index(typeid(I))));
  }

 private:
  using Fabrica = std::function<std::shared_ptr<void>()>;
  struct Provedor {
    std::type_index tipo;
    Fabrica fabrica;
  };
  void RegistrarTipo(std::string_view classe, std::type_index tipo, Fabrica fabrica);
  std::shared_ptr<void> CriarTipo(std::string_view classe, std::type_index tipo) const;

  mutable std::mutex mutex_;
  std::map<std::string, Provedor, std::less<>> provedores_;
};

}  // namespace vorzo::equipamento
