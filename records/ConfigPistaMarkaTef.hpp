#pragma once
// The settings of two POS features the server does not perform itself, read from configpista like
// the other settings of a POS: the loyalty partner Marka (group MARKA) and card payment at the POS
// (group TEF). MARKA_SENHA (the partner's password) and TEF_CHAVE_OTP are secrets: their
// properties are flagged secret, and neither entity's JSON is ever logged whole.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TConfigPistaMarka : public TEntidade<TConfigPistaMarka> {
 public:
  std::string MARKA_LOGIN;
  std::string MARKA_SENHA;
  std::string MARKA_ID_LOJA;
  std::string MARKA_ID_CLIENTE;
  std::string MARKA_PONTUAR_POR_CPF;
  std::string MARKA_PONTUAR_POR_CNPJ;
  std::string MARKA_OBRIGA_ATUALIZAR_CADASTRO;

  static TDescricaoEntidade Descrever();
  // Loaded from a column package (empty: every setting empty).
  static TConfigPistaMarka create(std::string_view pacote = {});

  // Each setting, trimmed and upper-cased, is "SIM" (so " sim " counts).
  bool PermitePontuarPorCPF() const;
  bool PermitePontuarPorCNPJ() const;
  bool ObrigaAtualizarCadastroMarka() const;
};

class TConfigPistaTEF : public TEntidade<TConfigPistaTEF> {
 public:
  std::string PDV_UTILIZA_TEF;
  std::string TEF_MULTIPLOS_CARTOES;
  std::string TEF_TIPOTEF;
  std::string TEF_IP_SERVIDOR;
  std::string TEF_NUMERO_ESTABELECIMENTO;
  std::string TEF_NUMERO_LOJA;
  std::string TEF_NUMERO_TERMINAL;
  std::string TEF_PORTA_SERVIDOR;
  std::string TEF_PERMITE_PARCELAR;
  std::string TEF_PERMITE_CARTAO_DIGITADO;
  std::string TEF_SOMENTE_CREDITO_DEBITO;
  std::string TEF_CHAVE_OTP;
  // Set by the setters of PDV_UTILIZA_TEF, TEF_SOMENTE_CREDITO_DEBITO, TEF_PERMITE_CARTAO_DIGITADO
  // and TEF_PERMITE_PARCELAR: the trimmed text is exactly "SIM" ("sim" is false).
  bool UtilizaTef = false;
  bool SomenteCreditoOuDebito = false;
  bool PermiteCartaoDigitado = false;
  bool PermiteParcelar = false;

  static TDescricaoEntidade Descrever();
  // Only loads the package (empty: every setting empty, every Boolean false).
  static TConfigPistaTEF create(std::string_view pacote = {});
};

class TConfigPistaMarkaDao : public TGenericDAO<TConfigPistaMarka> {
 public:
  using TGenericDAO::TGenericDAO;
  using TGenericDAO::Read;

  // The rows of group MARKA of the POS whose code (PDV.IDQ) is given, keys upper-cased, a blank or
  // null value taking the key's default; a POS without such rows gives an empty object.
  TConfigPistaMarka Read(int32_t pdv_cd_pdv);
};

class TConfigPistaTEFDao : public TGenericDAO<TConfigPistaTEF> {
 public:
  using TGenericDAO::TGenericDAO;
  using TGenericDAO::Read;

  // The same for group TEF, the keys as stored.
  TConfigPistaTEF Read(int32_t pdv_cd_pdv);
};

}  // namespace vorzo
