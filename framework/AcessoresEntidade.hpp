#pragma once
// Properties whose setter or getter does more than store: the description's generic store and
// read are wrapped, so that every write (in code, from a table row or a package) derives the
// same values and every read (JSON, SQL) sees what the getter gives.
#include <string>
#include <string_view>

#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"

namespace vorzo {

namespace detalhe {
inline TPropriedade& PropriedadeDescrita(TDescricaoEntidade& d, std::string_view nome) {
  for (TPropriedade& p : d.propriedades) {
    if (p.nome == nome) return p;
  }
  throw Erro(d.classe + ": propriedade sem descrição: " + std::string(nome));
}
}  // namespace detalhe

// After the value is stored, `depois` runs on the entity.
template <class T>
void AoGravar(TDescricaoEntidade& d, std::string_view propriedade, void (*depois)(T&)) {
  TPropriedade& p = detalhe::PropriedadeDescrita(d, propriedade);
  p.gravar = [base = p.gravar, depois](TGenericEntity& e, const Valor& v) {
    base(e, v);
    depois(static_cast<T&>(e));
  };
}

// The property reads as `ler` gives it.
template <class T>
void AoLer(TDescricaoEntidade& d, std::string_view propriedade, Valor (*ler)(const T&)) {
  TPropriedade& p = detalhe::PropriedadeDescrita(d, propriedade);
  p.ler = [ler](const TGenericEntity& e) { return ler(static_cast<const T&>(e)); };
}

}  // namespace vorzo
