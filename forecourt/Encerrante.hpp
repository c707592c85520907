#pragma once
// Totalizers booked per cash shift (FECHABOMBA) and totalizer discontinuities
// (DESCONTINUIDADE_ENCERRANTE).
//
// Each nozzle has one row per cash shift with its opening and closing totalizer; the row is
// "open" while ALTERA_PRECO is null. When the totalizer jumps in a way the fuelings do not explain
// (a plate change, an overflow) or the price changes, the open row is closed with "A" at the last
// valid totalizer and a new open row starts at the new one, so that the litres of the shift still
// add up. The maker's fuel-book reports read these rows, so their columns stay as its programs
// write them.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TCaixa;

class TEncerrante : public TEntidade<TEncerrante> {
 public:
  int32_t enc_cd_encerrante = 0;     // key
  TDate enc_dt_movimento;            // business date of the shift
  std::string enc_ds_turno;          // shift text
  std::string enc_cd_pdv;            // point of sale of the shift
  std::string enc_cd_bico;           // nozzle
  std::string enc_cd_tanque;
  std::string enc_cd_produto;
  double enc_vl_fechamento = 0;      // closing totalizer (litres)
  double enc_vl_abertura = 0;        // opening totalizer
  std::string enc_cd_produto_lmc;    // fuel-book product code
  int32_t enc_cd_bomba = 0;          // pump
  int32_t enc_cd_substituicao = 0;   // discontinuity that opened the row; 0 none
  std::string enc_fl_preco_alterado; // null while open; "A" once closed by a discontinuity or a price change
  double enc_vl_preco_venda = 0;
  double enc_vl_preco_custo = 0;
  int32_t enc_cd_caixa = 0;          // shift number (cai_cd_caixa_referencia)
  int32_t enc_cd_multiplicador = 0;  // the nozzle's totalizer multiplier
  int32_t enc_cd_filial = 0;

  static TDescricaoEntidade Descrever();
};

class TDescontinuidade : public TEntidade<TDescontinuidade> {
 public:
  int32_t des_cd_descontinuidade = 0;  // key
  std::string des_cd_bomba;            // pump number text
  std::string des_cd_bico;             // nozzle code
  TDate des_dt_data;
  TTime des_tm_hora;
  std::string des_ds_motivo;
  std::string des_ds_justificatica;
  std::string des_ds_medidas_adotadas;
  double des_vl_encerrante_inicial = 0;  // last valid totalizer before the jump
  double des_vl_encerrante_final = 0;    // totalizer after the jump (0 when unknown)
  std::string des_fl_situacao;           // "I" found by the validation on a reset, "F" with a motive

  static TDescricaoEntidade Descrever();

  // Inserts this discontinuity (key from its sequence, kept here), then books it on the nozzle's
  // shift rows (AlteraEncerrante); the new id.
  int32_t DescontinuidadeEstouroEncerrante(TConexao& pConexao);
  // Closes the nozzle's open row of its cash shift at des_vl_encerrante_inicial (flag "A", the
  // product's current sale and cost price) and opens a new one at des_vl_encerrante_final that
  // names this discontinuity. The cash shift is the open one of the nozzle's point of sale, else
  // the last open forecourt shift.
  void AlteraEncerrante(TConexao& pConexao);
};

class TEncerranteDao : public TGenericDAO<TEncerrante> {
 public:
  using TGenericDAO::TGenericDAO;

  // The open row of that shift number and nozzle (the newest when several are); an empty row
  // (id 0) when none.
  TEncerrante read(int32_t pEncCdCaixa, std::string_view pBicDsReferencia);
  // The open row of the nozzle in the shift of the highest number; empty when none.
  TEncerrante getPorUltimoCaixaAberto(std::string_view pBicDsReferencia);
  // One new row per active nozzle for the shift: it continues the nozzle's newest row at the
  // shift's point of sale (opening = that row's closing), or starts at the nozzle's fiscal
  // totalizer when there is none or it closed at 0.
  void AberturaDeCaixa(const TCaixa& vCaixa);
  // Closes each active nozzle's open row of the shift at the nozzle's fiscal totalizer (when that
  // is above 0).
  void FechamentoDeCaixa(const TCaixa& vCaixa);
};

class TDescontinuidadeDao : public TGenericDAO<TDescontinuidade> {
 public:
  using TGenericDAO::TGenericDAO;

  // The highest discontinuity id of the nozzle; 0 when none.
  int32_t GetMaxDescontinuidadeBico(std::string_view pBico);
  // Whether the nozzle has a discontinuity with situation "I".
  bool temDescontinuidade(std::string_view pBico);
};

}  // namespace vorzo
