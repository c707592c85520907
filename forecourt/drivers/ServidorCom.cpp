#include "forecourt/drivers/ServidorCom.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "platform/Padroes.hpp"

namespace vorzo::equipamento::detalhe {

namespace {

struct Provedor {
  std::type_index tipo;
  FabricaObjetoCom fabrica;
};

std::mutex g_mutex;
std::map<std::string, Provedor, std::less<>> g_provedores;

[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  std::lock_guard l(g_mutex);
  g_provedores.clear();
});

}  // namespace

void RegistrarServidorCom(std::string_view classe, std::type_index tipo, FabricaObjetoCom fabrica) {
  std::lock_guard l(g_mutex);
  if (fabrica)
    g_provedores.insert_or_assign(std::string(classe), Provedor{tipo, std::move(fabrica)});
  else if (auto it = g_provedores.find(classe); it != g_provedores.end())
    g_provedores.erase(it);
}

std::shared_ptr<void> CriarObjetoCom(std::string_view classe, std::type_index tipo) {
  FabricaObjetoCom fabrica;
  {
    std::lock_guard l(g_mutex);
    auto it = g_provedores.find(classe);
    if (it == g_provedores.end()) return nullptr;
    if (it->second.tipo != tipo) throw Erro("Servidor COM " + std::string(classe) + " registrado com outra interface");
    fabrica = it->second.fabrica;
  }
  // Outside the lock: a provider may itself look up another class.
  return fabrica();
}

}  // namespace vorzo::equipamento::detalhe
