#pragma once
// One fueling: a delivery at one nozzle as its controller reports it, stored as one row of
// ABASTECIMENTOS. IMPRIMIU null means open (unsold), "X" rejected by validation; TIPO null means
// free, otherwise it holds the point of sale that reserved the fueling.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "forecourt/Bico.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "records/Caixa.hpp"

namespace vorzo {

class TConexao;

// Why a fueling was held back or flagged; a new fueling holds _tiNomal.
enum class TInconsistencias : int32_t {
  _tiNomal,
  _tiDuplicadao,
  _tiSaltoDeEncerrante,
  _tiDescontinuidadeDeEncerrante,
  _tiPrecoDiferentedoCadastro,
  _tiQuantidadeSuperiorAPermitida,
  _tiSemIntegridade,
  _tiCodCbNaoConfigurado,
  _tiCodVirgulaAlterado,
};

class TAbastecimento : public TEntidade<TAbastecimento> {
 public:
  int32_t abt_cd_abastecimento = 0;           // key, from abastecimentos_controle_seq
  double abt_vl_abastecimento = 0;            // amount; cut to 2 decimals on insert
  double abt_vl_quantidade_cbc = 0;           // quantity as the controller reported it
  double abt_vl_preco_unitario = 0;           // price per litre charged by the pump
  std::string abt_tm_duracao;                 // "hh:nn:ss"
  std::string abt_cd_bico;                    // nozzle code
  std::string pro_ds_referencia;              // product of the sale (the nozzle's fiscal one when set)
  std::string pro_ds_referencia_original;     // the nozzle's own product
  std::string abt_cd_pdv;
  TDateTime abt_dt_abastecimento;             // date of the fueling
  TDateTime abt_dt_fiscal;                    // when the server completed it
  TTime abt_tm_abastecimento;
  std::string abt_ds_string_full;             // the controller's raw record (duplicate test)
  int32_t abt_cd_reg_automacao = 0;           // record number in the controller's memory
  double abt_vl_encerrante_automacao = 0;     // end totalizer read from the controller
  std::string abt_ds_md5;
  std::string abt_cd_funcionario;             // attendant (employee reference)
  std::string abt_cd_cliente;                 // customer reference
  double abt_vl_encerrante_inicial = 0;
  double abt_vl_volume_abastecido = 0;        // litres
  std::string abt_ds_codigo_cbc;              // the nozzle's code inside its controller
  int32_t abt_cd_descontinuidade = 0;
  std::string abt_fl_imprimiu;                // sale state
  std::string abt_ds_erro;                    // reason of a fault
  std::string abt_fl_tipo;                    // point of sale that reserved it
  std::string ven_ds_referencia;              // sale that took it
  std::string abt_ds_cartao_1;                // attendant card
  std::string abt_ds_cartao_2;                // customer or vehicle card
  int32_t abt_cd_veiculo = 0;                 // 0 written as null
  std::string tan_ds_referencia;
  std::string abt_ds_turno;
  std::string abt_ds_cartao_preco;
  double abt_vl_encerrante_final = 0;
  int32_t abt_cd_concentrador = 0;            // 0 written as null
  std::string abt_fl_classifica;
  std::string abt_ds_tempo;
  std::string abt_ds_cod_virgula;
  std::string abt_ds_cod_virgula_valor_total;
  std::string abt_ds_cod_virgula_valor_unitario;
  TDateTime abt_ts_abastecimento;             // when the fueling was read
  double abt_vl_preco_cadastro = 0;
  double abt_vl_preco_venda_a = 0;
  double abt_vl_preco_venda_b = 0;
  double abt_vl_preco_venda_c = 0;
  std::string abt_fl_tabela_preco;            // "A", "B" or "C"
  int32_t abt_cd_filial = 0;
  std::string abt_ds_referencia;
  std::string abt_ds_uuid;
  int32_t abt_cd_mesa = 0;                    // table (tab); 0 none
  std::string abt_ds_placa;
  bool abt_bl_sou_tag = false;
  int32_t abt_cd_leitura_placa = 0;
  int32_t abt_cd_km = 0;
  std::string abt_ds_observacao;

  // Not stored.
  std::string abt_ds_cod_virgula_bico;        // the nozzle's decimal-place code
  std::string bic_ds_referencia;
  std::string abt_ds_bico;
  int32_t abt_cd_referencia = 0;
  int32_t abt_cd_dtype_eztech = 0;
  int32_t abt_cd_state_eztech = 0;
  std::string abt_cd_bomba;                   // pump number as text
  std::string abt_fl_tipo_combustivel;        // fuel type letter of the product
  double QuantidadeSaltoEncerrante = 0;       // litres of a totalizer jump
  bool Integridade = false;                   // the controller record passed its own check
  // The decimals of the controller's unit-price field, when its driver knows them (CBC: those of
  // the record's decimal code); -1 otherwise. A registered price is compared at that precision.
  int CasasPrecoUnitario = -1;
  TInconsistencias tipoInconsistencia = TInconsistencias::_tiNomal;

  static TDescricaoEntidade Descrever();

  // The nozzle of the fueling (owned); null until one is given.
  const TBico* Bico() const { return bico_ ? &*bico_ : nullptr; }
  TBico* Bico() { return bico_ ? &*bico_ : nullptr; }
  // Keeps the nozzle and copies from it the products (the fiscal one, when set, is the sale's),
  // point of sale, nozzle code, pump number, tank and decimal-place code.
  void Bico(TBico valor);

  // The cash shift that takes the fueling (owned); null until one is given.
  const TCaixa* Caixa() const { return caixa_ ? &*caixa_ : nullptr; }
  TCaixa* Caixa() { return caixa_ ? &*caixa_ : nullptr; }
  // Keeps the shift and copies its shift text into abt_ds_turno.
  void Caixa(TCaixa valor);

  // A plate of exactly 7 characters as "ABC-1234"; any other plate unchanged.
  std::string abt_ds_placa_formatada() const;

  // Decides what becomes of a fueling read from a controller, completed with its nozzle and cash
  // shift: true when it is to be stored (valid, or rejected with abt_fl_imprimiu "X" and the
  // reason in abt_ds_erro); false when it must not be stored now (no nozzle, a decimal-place code
  // other than the nozzle's, no open cash shift, which also calls pReiniciar: ReiniciaProcesso
  // when none is given, while the reading cycle keeps running and only reloads). With
  // pAceitaAbastecimentoValorZerado a fueling without litres or amount gets them from the
  // totalizers and the price first. A price other than the registered one is flagged and the
  // amount recomputed from litres and price; the fueling stays valid. The registered price is
  // taken as the controller's field holds it (CasasPrecoUnitario): at a field of one decimal, 5.99
  // is held as 6.0, and a fueling at 6.0 is at the registered price. pDuplicado is the key of a
  // stored fueling with the same raw record, as the caller looked it up just before
  // (TAbastecimentoDao::ConsultaAbastecimentoPorString): such a fueling is a rejected duplicate.
  // Then, when the nozzle has a last totalizer, checks the jump from it (VerificaSaltoEncerrantes)
  // over pConexao.
  bool Valida(TConexao& pConexao, std::optional<int32_t> pDuplicado, bool pEncerranteFiscal,
              bool pAceitaAbastecimentoValorZerado, int32_t con_cd_limite_descontinuidade,
              const std::function<void()>& pReiniciar = {});

  // ---- Completion of a fueling read from a controller (the reading cycle's) ----
  // Each takes its caller's connection; every data access is made over it.

  // Stamps the read moment and finds the nozzle (by its key when pbDesconsiderarConcentrador,
  // else by its controller code on this controller); with no nozzle it stops there. Then the card
  // data and the plate, the product's prices (the registered price of the nozzle's level, which
  // also becomes the unit price when the controller gave none), the cash shift (the open one of
  // the nozzle's point of sale, else the last open forecourt shift), the nozzle's last
  // discontinuity, the totalizers (with the nozzle's multiplier; from the fiscal totalizer when
  // the controller keeps it) and the litres from price and amount. A time of 0 becomes 00:01:00.
  void PreencheAbastecimento(TConexao& pConexao, bool pbDesconsiderarConcentrador);
  // The attendant by the first card; with a second card that is to be read (pbForcarLeituraCartao2,
  // or an all-"F" or all-"0" card) the customer by a "CC" (CNPJ), "FF" (CPF) or "AA" (plate) card
  // text and by the customer vehicle of the card; the card of an open card-price process of the
  // nozzle at this price. Short cards never fail: a cut text just finds no one. Always true.
  bool LerDadosCartoes(TConexao& pConexao, bool pbForcarLeituraCartao2);
  // Without a plate, the last plate read at the nozzle within 15 minutes (none: empty).
  void LeituraPlaca(TConexao& pConexao);
  // Compares the totalizer with the nozzle's previous one (pEncAnterior); the jump J is
  // automation totalizer - litres - pEncAnterior, to 2 decimals, and the tolerance 0.05 litres
  // (0.6 for fuel type "N"). A roll-over of the controller's counter moves the nozzle's
  // multiplier on; a reading below the litres (an overflow) records a discontinuity; a jump above
  // the tolerance up to con_cd_limite_descontinuidade stores a balancing fueling for J; a larger
  // jump or one below -tolerance records a "troca de placa" discontinuity. pEncerranteFiscal has
  // no effect.
  void VerificaSaltoEncerrantes(TConexao& pConexao, double pEncAnterior, bool pEncerranteFiscal,
                                int32_t con_cd_limite_descontinuidade);
  // Stores (sealed) a fueling generated for the pDiferenca litres of a jump at the nozzle of this
  // one, ending at pEncerrante; with a fiscal totalizer kept by the controller this fueling's end
  // totalizer (and the nozzle's fiscal one) move on by its litres.
  void GravaAbastecimentoSaldo(TConexao& pConexao, std::string_view pCodCb, double pPrecoUnitario,
                               double pEncerrante, double pDiferenca);
  // Records a reset of the totalizer ("I", from pEncerranteAnterior to the start of this
  // fueling), books it on the nozzle's shift rows and answers its id.
  int32_t DescontinuidadeEncerrante(TConexao& pConexao, double pEncerranteAnterior);
  // Links the preset in execution at the nozzle (by its card reader when it has one) to this
  // stored fueling; a fueling without attendant takes the preset's (stored again, sealed).
  void FinalizaPreset(TConexao& pConexao);

 private:
  // Stored as rejected: the reason, and the sale state "X".
  bool Rejeitar(const std::string& motivo);

  std::optional<TBico> bico_;
  std::optional<TCaixa> caixa_;
};

}  // namespace vorzo
