#include "forecourt/Equipamento.hpp"

namespace vorzo::equipamento {

TBico* TListaBicos::PorCodigoConcentrador(std::string_view codigo) {
  for (TBico& b : bicos_)
    if (b.bic_ds_concentrador == codigo) return &b;
  return nullptr;
}

}  // namespace vorzo::equipamento
