/*
 * Reads a POS's MARKA and TEF settings groups from configpista and loads them onto two entities
 * through the shared column-package loader. Marka keeps its keys as text and answers its three
 * yes/no questions when asked, trimming and upper-casing the text before comparing it with "SIM".
 * TEF sets four Booleans while it loads: Descrever wraps the setters of four keys so that each
 * write of the key also sets its Boolean from the trimmed text. The Marka read upper-cases the
 * keys in the query, while the TEF read passes them as stored.
 */
#include "records/ConfigPistaMarkaTef.hpp"

#include <variant>

#include "framework/Texto.hpp"
#include "records/ConfigPistaConsulta.hpp"

namespace vorzo {

namespace {

// Case does not count here. For example, " sim " becomes "SIM" and gives true.
bool SimMaiusculo(std::string_view texto) { return MaiusculasAscii(Trim(texto)) == "SIM"; }

// The setter of a key that also sets its Boolean; an empty Valor (Clear) only resets the key.
void LigarBooleano(TDescricaoEntidade& d, std::string_view chave, bool TConfigPistaTEF::*booleano,
                   std::string TConfigPistaTEF::*texto) {
  // Every property with that name gets the wrapper, not only the first one.
  for (TPropriedade& p : d.propriedades) {
    if (p.nome != chave) continue;
    p.gravar = [base = p.gravar, booleano, texto](TGenericEntity& e, const Valor& v) {
      base(e, v);
      // Clear passes an empty Valor, so the code returns before recomputing the Boolean.
      if (std::holds_alternative<std::monostate>(v)) return;
      auto& c = static_cast<TConfigPistaTEF&>(e);
      // Case counts here, unlike SimMaiusculo: "sim" gives false. The key's text is read after
      // base has stored it.
      c.*booleano = Trim(c.*texto) == "SIM";
    };
  }
}

}  // namespace

TDescricaoEntidade TConfigPistaMarka::Descrever() {
  using T = TConfigPistaMarka;
  return Descricao<T>("TConfigPistaMarka")
      .Prop("MARKA_LOGIN", &T::MARKA_LOGIN)
      .Prop("MARKA_SENHA", &T::MARKA_SENHA, config_pista::Segredo(true))
      .Prop("MARKA_ID_LOJA", &T::MARKA_ID_LOJA)
      .Prop("MARKA_ID_CLIENTE", &T::MARKA_ID_CLIENTE)
      .Prop("MARKA_PONTUAR_POR_CPF", &T::MARKA_PONTUAR_POR_CPF)
      .Prop("MARKA_PONTUAR_POR_CNPJ", &T::MARKA_PONTUAR_POR_CNPJ)
      .Prop("MARKA_OBRIGA_ATUALIZAR_CADASTRO", &T::MARKA_OBRIGA_ATUALIZAR_CADASTRO);
}

bool TConfigPistaMarka::PermitePontuarPorCPF() const { return SimMaiusculo(MARKA_PONTUAR_POR_CPF); }
bool TConfigPistaMarka::PermitePontuarPorCNPJ() const { return SimMaiusculo(MARKA_PONTUAR_POR_CNPJ); }
bool TConfigPistaMarka::ObrigaAtualizarCadastroMarka() const { return SimMaiusculo(MARKA_OBRIGA_ATUALIZAR_CADASTRO); }

TDescricaoEntidade TConfigPistaTEF::Descrever() {
  using T = TConfigPistaTEF;
  TDescricaoEntidade d = Descricao<T>("TConfigPistaTEF")
                             .Prop("PDV_UTILIZA_TEF", &T::PDV_UTILIZA_TEF)
                             .Prop("TEF_MULTIPLOS_CARTOES", &T::TEF_MULTIPLOS_CARTOES)
                             .Prop("TEF_TIPOTEF", &T::TEF_TIPOTEF)
                             .Prop("TEF_IP_SERVIDOR", &T::TEF_IP_SERVIDOR)
                             .Prop("TEF_NUMERO_ESTABELECIMENTO", &T::TEF_NUMERO_ESTABELECIMENTO)
                             .Prop("TEF_NUMERO_LOJA", &T::TEF_NUMERO_LOJA)
                             .Prop("TEF_NUMERO_TERMINAL", &T::TEF_NUMERO_TERMINAL)
                             .Prop("TEF_PORTA_SERVIDOR", &T::TEF_PORTA_SERVIDOR)
                             .Prop("TEF_PERMITE_PARCELAR", &T::TEF_PERMITE_PARCELAR)
                             .Prop("TEF_PERMITE_CARTAO_DIGITADO", &T::TEF_PERMITE_CARTAO_DIGITADO)
                             .Prop("TEF_SOMENTE_CREDITO_DEBITO", &T::TEF_SOMENTE_CREDITO_DEBITO)
                             .Prop("TEF_CHAVE_OTP", &T::TEF_CHAVE_OTP, config_pista::Segredo(true))
                             .Prop("UtilizaTef", &T::UtilizaTef)
                             .Prop("SomenteCreditoOuDebito", &T::SomenteCreditoOuDebito)
                             .Prop("PermiteCartaoDigitado", &T::PermiteCartaoDigitado)
                             .Prop("PermiteParcelar", &T::PermiteParcelar);
  // These calls must come after the Prop calls, because LigarBooleano only finds properties
  // already in d. A name that is not in d is skipped without an error.
  LigarBooleano(d, "PDV_UTILIZA_TEF", &T::UtilizaTef, &T::PDV_UTILIZA_TEF);
  LigarBooleano(d, "TEF_SOMENTE_CREDITO_DEBITO", &T::SomenteCreditoOuDebito, &T::TEF_SOMENTE_CREDITO_DEBITO);
  LigarBooleano(d, "TEF_PERMITE_CARTAO_DIGITADO", &T::PermiteCartaoDigitado, &T::TEF_PERMITE_CARTAO_DIGITADO);
  LigarBooleano(d, "TEF_PERMITE_PARCELAR", &T::PermiteParcelar, &T::TEF_PERMITE_PARCELAR);
  return d;
}

TConfigPistaMarka TConfigPistaMarka::create(std::string_view pacote) {
  TConfigPistaMarka e;
  config_pista::Carregar(e, pacote);
  return e;
}

TConfigPistaTEF TConfigPistaTEF::create(std::string_view pacote) {
  TConfigPistaTEF e;
  // An empty package loads nothing, so every key stays empty and every Boolean stays false.
  config_pista::Carregar(e, pacote);
  return e;
}

TConfigPistaMarka TConfigPistaMarkaDao::Read(int32_t pdv_cd_pdv) {
  // A POS without MARKA rows gives a default-constructed object.
  return config_pista::LerGrupo<TConfigPistaMarka>(*this, "upper(c.chave_configuracao)", "MARKA", pdv_cd_pdv);
}

TConfigPistaTEF TConfigPistaTEFDao::Read(int32_t pdv_cd_pdv) {
  // The keys are not upper-cased, unlike the Marka read.
  return config_pista::LerGrupo<TConfigPistaTEF>(*this, "c.chave_configuracao", "TEF", pdv_cd_pdv);
}

}  // namespace vorzo
