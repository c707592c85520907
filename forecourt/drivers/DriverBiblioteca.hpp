#pragma once
// What the drivers of controllers reached through a vendor's library hold alike: the nozzle list
// shared with the controller, the lost-link notice and the library, whose entry points are bound
// once, at the first use that finds them all (the connection, as a rule). The library holds the
// line itself: these drivers have no port of their own and close nothing when they go.
#include <filesystem>
#include <string>
#include <vector>

#include "forecourt/Equipamento.hpp"
#include "platform/BibliotecaDinamica.hpp"

namespace vorzo::equipamento {

class TDriverBiblioteca : public IEquipamento {
 public:
  std::vector<TBico>& GetBicos() override { return vBicos->Bicos(); }
  void updateBicos(std::vector<TBico> bicos) override { vBicos->Substituir(std::move(bicos)); }

  const std::filesystem::path& CaminhoBiblioteca() const { return biblioteca_.Caminho(); }

 protected:
  TDriverBiblioteca(const CriacaoDriver& criacao, std::filesystem::path caminho, std::string nome);

  // True once every entry point is bound. A library refused or missing, or an entry point it
  // lacks, is logged ("<driver>: <reason>") and gives false; the next call tries again.
  bool Vincular();
  // Resolves each entry point with Resolver; false at the first missing.
  virtual bool ResolverEntradas() = 0;
  template <class F>
  bool Resolver(F*& destino, const char* nome) {
    destino = reinterpret_cast<F*>(biblioteca_.Simbolo(nome));
    return destino != nullptr;
  }

  // The nozzle code as the library takes it: trimmed, as an integer (ErroConversao when it is none).
  static int32_t CodigoInteiro(const std::string& codigo);
  void PerderConexao(const std::string& motivo) const;

  PListaBicos vBicos;
  std::string nome_;

 private:
  AvisoPerdaConexao avisoPerda_;
  plataforma::TBibliotecaDinamica biblioteca_;
  bool vinculada_ = false;
};

}  // namespace vorzo::equipamento
