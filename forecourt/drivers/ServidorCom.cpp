#include "forecourt/drivers/ServidorCom.hpp"

#include <utility>

namespace vorzo::equipamento {

void TServidoresCom::RegistrarTipo(std::string_view classe, std::type_index tipo, Fabrica fabrica) {
  std::lock_guard l(mutex_);
  if (fabrica)
    provedores_.insert_or_assign(std::string(classe), Provedor{tipo, std::move(fabrica)});
  else if (auto it = provedores_.find(classe); it != provedores_.end())
    provedores_.erase(it);
}

std::shared_ptr<void> TServidoresCom::CriarTipo(std::string_view classe, std::type_index tipo) const {
  Fabrica fabrica;
  {
    std::lock_guard l(mutex_);
    auto it = provedores_.find(classe);
    if (it == provedores_.end()) return nullptr;
    if (it->second.tipo != tipo) throw Erro("Servidor COM " + std::string(classe) + " registrado com outra interface");
    fabrica = it->second.fabrica;
  }
  // Outside the lock: a provider may itself look up another class.
  return fabrica();
}

}  // namespace vorzo::equipamento
