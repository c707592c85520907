#include "forecourt/drivers/DriverBiblioteca.hpp"

#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

TDriverBiblioteca::TDriverBiblioteca(const CriacaoDriver& criacao, std::filesystem::path caminho, std::string nome)
    : vBicos(criacao.bicos ? criacao.bicos : std::make_shared<TListaBicos>()),
      nome_(std::move(nome)),
      avisoPerda_(criacao.avisoPerda),
      biblioteca_(std::move(caminho)) {}

bool TDriverBiblioteca::Vincular() {
  if (vinculada_) return true;
  if (!biblioteca_.Abrir() || !ResolverEntradas()) {
    GravarLogErro(nome_ + ": " + biblioteca_.Erro());
    return false;
  }
  vinculada_ = true;
  return true;
}

int32_t TDriverBiblioteca::CodigoInteiro(const std::string& codigo) {
  return static_cast<int32_t>(TextoParaInteiro(Trim(codigo), INT32_MIN, INT32_MAX));
}

void TDriverBiblioteca::PerderConexao(const std::string& motivo) const {
  if (avisoPerda_) avisoPerda_(motivo);
}

}  // namespace vorzo::equipamento
