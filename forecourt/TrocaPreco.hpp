#pragma once
// Price changes of nozzles.
//
// TTrocaPreco (PRECO_PROGRAMADO) is a scheduled change written by the station's management
// program; once authorised, the reading cycle sends it to every nozzle of the product and books
// it nozzle by nozzle (confirmaTroca): nozzle price, shift totalizer rows, product price, and the
// change done ("S") when every nozzle carries it. What a change booked on which nozzle is kept in
// troca_preco_bico, a table of this server's own that it makes where it is missing: a nozzle
// carries a change when the change was booked on it, whatever its price says since (a level B or
// C price sent, a newer change, a price set at the POS), and a restart knows it. A newer
// authorised (or booked) change of a product ends the older pending ones.
//
// TCartaoPreco (CARTAO_PRECO) is a price per identification card and product. When a registered
// card is read at a nozzle's card reader, the reading cycle lowers the price of the reader's
// nozzles for that card and records the process in ALTERACAO_PRECO_CARTAO
// (TAlteracaoPrecoCartao); the normal price returns after the fueling or after a time-out.
//
// A card price follows its rule (crp_fl_tipo_preco, or the tipo of a customer special price) on
// the base level (A, B, C, or "P" for the product's own base level pun_fl_bc_preco_venda),
// cut (not rounded) to 3 decimals on the decimal value:
//   P base + base x value / 100   V value            R base + value
//   C cost                        T cost + value     D cost + cost x value / 100
// Prices are compared rounded to 3 decimals, never as doubles: a price written by another
// program or computed in floating point need not have the same binary value as the literal.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TBico;

// Makes troca_preco_bico when the current schema has none. Raises when it cannot be made.
void CriarRegistroTrocasBico(TConexao& pConexao);

class TTrocaPreco : public TEntidade<TTrocaPreco> {
 public:
  int32_t prp_cd_troca_preco = 0;  // key (no sequence: the management program writes the rows)
  std::string prp_cd_produto;
  double prp_vl_preco = 0;          // new price (level A)
  std::string prp_fl_situacao;      // "N" not done, "S" done
  std::string prp_fl_autorizada;    // "S" authorised
  double app_vl_tabela_preco = 0;   // new level-B price
  double app_vl_preco_venda_c = 0;  // new level-C price

  static TDescricaoEntidade Descrever();

  // Books the change on one nozzle: the record that it did, with the change's product and prices
  // (replacing one of the change as it stood before an edit); the nozzle's price; its open
  // totalizer row of the cash shift closed at the fiscal totalizer and a new one opened there at
  // the new price (or, without an open row, one opened at the fiscal totalizer); the product's
  // price; and the change done once it was booked on every active nozzle of the product (of the
  // nozzle's controller when the company integrates per point of sale).
  void confirmaTroca(TConexao& pConexao, TBico& pBico);
  // The change done ("S", stored) once it was booked on every active nozzle of the product but
  // `pSemTroca` (the nozzles that cannot take it as they stand): of controller `pConcentrador`
  // when the company integrates per point of sale, else of every controller. True when done.
  bool verificaConclusao(TConexao& pConexao, int32_t pConcentrador, const std::vector<std::string>& pSemTroca = {});
};

class TCartaoPreco : public TEntidade<TCartaoPreco> {
 public:
  int32_t crp_cd_cartao_preco = 0;  // key
  std::string crp_ds_cartao;
  std::string crp_ds_prazo_referencia;    // payment term
  std::string crp_ds_produto_referencia;  // product
  std::string crp_fl_tipo_preco;          // the price rule
  std::string crp_fl_tipo_transacao;      // "T" any
  double crp_vl_preco = 0;                // the rule's value
  // Not stored: filled by the nozzle listings.
  std::string crp_fl_base_preco;           // base level of the calculated price
  double crp_vl_preco_calculado = 0;
  std::string crp_ds_codigo_concentrador;  // nozzle code inside the controller
  std::string bic_ds_referencia;           // nozzle

  static TDescricaoEntidade Descrever();
};

class TAlteracaoPrecoCartao : public TEntidade<TAlteracaoPrecoCartao> {
 public:
  int32_t apc_cd_alteracao_preco_cartao = 0;  // key
  TDateTime apc_ts_evento;                    // when the card was read
  std::string apc_ds_sensor;                  // card reader
  std::string apc_ds_cod_concentrador;        // nozzle code inside the controller
  std::string apc_ds_cartao;
  bool apc_bl_processo_concluido = false;     // false while the nozzle carries the card price
  double apc_vl_preco_alterado = 0;           // price set on the nozzle
  int32_t apc_cd_concentrador = 0;
  std::string apc_fl_nivel_preco;             // price level used

  static TDescricaoEntidade Descrever();
};

class TTrocaPrecoDao : public TGenericDAO<TTrocaPreco> {
 public:
  using TGenericDAO::TGenericDAO;

  // Authorised changes not done yet, by id.
  std::vector<TTrocaPreco> getTrocas();
  // True when the change's product has active nozzles (of that controller when above 0) besides
  // those of `pExceto`, and the change was booked on every one of them.
  bool todosBicosAlterados(int32_t pControle, int32_t pConcentrador, const std::vector<std::string>& pExceto = {});
  // The nozzles the change was booked on.
  std::set<std::string> BicosRegistrados(int32_t pControle);
  // Whether the change may still be sent: not done, authorised, and no newer change of its
  // product authorised or booked.
  bool Vigente(int32_t pControle);
  struct Substituida {
    int32_t troca = 0;
    std::string produto;
    int32_t nova = 0;  // the newest change of the product that ends it
  };
  // Ends (done, "S") every authorised pending change of a product of which a newer change is
  // authorised or booked; the ones this call ended, by id. One that another session ended first
  // is not among them.
  std::vector<Substituida> EncerrarSubstituidas();
  // Ends the card-price processes of the product's nozzles (deleted, so the return to the normal
  // price does not act on them) and clears the card-price card of those nozzles' unsold fuelings,
  // each stored again through the sealed fueling write. Nozzles of other products keep their
  // processes.
  void LimpaRegistrosCartaoPreco(std::string_view pProduto);
};

class TCartaoPrecoDao : public TGenericDAO<TCartaoPreco> {
 public:
  using TGenericDAO::TGenericDAO;

  // False only when the card may start a process now: it is known (a card price or a customer
  // vehicle with that card), has no unfinished process at that reader and controller, and its
  // last finished process there, if any, was read before pDataHora.
  bool cartaoJaInformado(std::string_view pCartao, std::string_view pSensor, int32_t pConcentrador,
                         TDateTime pDataHora);
  // The reader's nozzles on the controller whose product has a card price for the card, and
  // those whose product has a special price for the customer of the vehicle with that card, each
  // with its calculated price and base level; by nozzle.
  std::vector<TCartaoPreco> getListBicoPrecoCartao(std::string_view pCartao, std::string_view pSensor,
                                                   int32_t pConcentrador);
  // The nozzles of the reader of the nozzle with that controller code whose product has card
  // prices, with the price of each nozzle's level; with a customer also those whose product has
  // a special price for that customer (level-A price).
  std::vector<TCartaoPreco> getListBicoPrecoNormal(std::string_view pCodigoConcentrador,
                                                   std::string_view vCodigoCliente, int32_t pConcentrador);
  // The controller's nozzles with an unfinished process of their reader read more than
  // pTempoVolta minutes ago, with the price of each nozzle's level (what it held before the card
  // price, as the return after a fueling sends it); by nozzle.
  std::vector<TCartaoPreco> getListBicoProcessoInterrompido(int32_t pTempoVolta, int32_t pConcentrador);
  // Finishes the controller's processes at the reader of the nozzle with that controller code.
  void ConfirmaVoltaDoPreco(std::string_view pCodigoConcentrador, int32_t pConcentrador);
  // The card of the newest open (unfinished) process of that nozzle code and controller at that
  // price; empty when none.
  std::string getCartaoPrecoProcessoAberto(std::string_view pCodCb, int32_t pConcentrador, double pPreco);
  // The transaction type of the card's rows for that term and product: "T" when there is none or
  // they have more than one (null counted as "T"). Also stored into pTipo.
  std::string VerificaSelecionaTipoCartao(std::string_view pCartao, std::string_view pPrazo, std::string& pTipo,
                                          std::string_view pProduto);
};

class TAlteracaoPrecoCartaoDao : public TGenericDAO<TAlteracaoPrecoCartao> {
 public:
  using TGenericDAO::TGenericDAO;

  // Unfinished processes of that card, reader and controller read before pDataHora, by id.
  std::vector<TAlteracaoPrecoCartao> getCartaoProcessoAbertoDataMenor(std::string_view pCodigoSensor,
                                                                      std::string_view pCodigoCartao,
                                                                      int32_t pConcentrador, TDateTime pDataHora);
};

}  // namespace vorzo
