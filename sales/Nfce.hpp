#pragma once
// The NFC-e row of a model-65 sale (table nfce): one per sale, from the reservation of its number
// until it is authorised, issued offline, denied, cancelled or voided. Status letters of
// nfc_fl_status: "N" reserved (also stored just before each send), "O" issued offline, "A"
// authorised, "D" use denied, "C" cancelled, "I" number voided.
//
// The wait for the number lock (DefinirEsperaNumeroNfce) is process-wide and atomic.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TDataSetMemoria;

class TNfce : public TEntidade<TNfce> {
 public:
  int32_t nfc_cd_nfce = 0;  // also the document's numeric code
  std::string nfc_cd_pedido;  // the sale's code
  int32_t nfc_cd_serie = 0;
  int32_t nfc_cd_nota = 0;  // the number within the series
  std::string nfc_fl_status;
  TDate nfc_dt_recibo;
  std::string nfc_ds_chave;
  std::string nfc_ds_protocolo;
  std::string nfc_tx_motivo;
  std::string nfc_tx_url_consulta;
  std::string nfc_tx_url_qrcode;
  int32_t nfc_cd_tentativas_envio = 0;
  std::string nfc_fl_tolvani;  // "N" until the maker's synchronisation has taken the row
  TDate nfc_dt_cancelamento;
  std::string nfc_ds_protocolo_cancelamento;
  std::string nfc_tx_motivo_cancelamento;

  // The stored document keeps its attribute values in double quotes (AspasDuplasXml).
  void setNfc_ds_xml(std::string_view xml);
  const std::string& nfc_ds_xml() const { return xml_; }

  static TDescricaoEntidade Descrever();

 private:
  std::string xml_;
};

// The bound on the wait for a series' number lock, for every NFC-e data-access object made after
// the call (default 30 s); a zero or negative duration puts the default back.
void DefinirEsperaNumeroNfce(std::chrono::milliseconds espera);
std::chrono::milliseconds EsperaNumeroNfce();

class TNfceDao : public TGenericDAO<TNfce> {
 public:
  explicit TNfceDao(TConexao& conexao);

  // The wait of this object's lock statements (tests shorten it).
  void EsperaBloqueio(std::chrono::milliseconds espera) { espera_ = espera; }

  // The next number of the series, taken under the series' lock, which the caller's transaction
  // holds until it ends: the caller inserts the row with the number in the same transaction, so no
  // two sales get one number and a rolled-back sale gives it back. Refused outside a transaction;
  // when the lock does not come within the bound it fails naming the series, and the transaction
  // can only roll back.
  int32_t getNumeroNfce(int32_t pSerie);
  // The row of the sale (the first by key when there are several); an empty row when none.
  TNfce ReadNfcCdPedido(std::string_view pNfcCdPedido);
  // The sale code of the first row (by key) with that number in any series, trimmed.
  std::string GetNumeroPedidoNota(std::string_view pNfcCdNota);
  std::string GetXmlNota(int32_t nfc_cd_nfce);
  // Rows still to be sent ("O" or "N", at most 10 attempts) whose sale is over 10 minutes old, by
  // receipt date and key.
  std::vector<TNfce> getNfceParaEnvioAutomatico();
  // The first call on a database without the unique index on the sale code creates it and does
  // nothing else; later calls give every unfinished valid model-65 sale older than 10 minutes
  // without a row an offline row numbered after its series' latest (under the series' locks, in a
  // transaction of its own), and their coupons the number.
  void CriarNfceNaoProcessadas();
  // The consultation window's rows (at most 1000).
  std::unique_ptr<TDataSetMemoria> ConsultaNFCe(std::string_view pStatus, std::string_view psNota,
                                                std::string_view psCliente, std::string_view psSerie,
                                                std::string_view psOperador, TDateTime pdtDataIni,
                                                TDateTime pdtDataFim);
  std::string MontarSqlConsultaNFCe(std::string_view pStatus, std::string_view psNota, std::string_view psCliente,
                                    std::string_view psSerie, std::string_view psOperador, TDateTime pdtDataIni,
                                    TDateTime pdtDataFim);

 private:
  // Takes the series' lock under the bounded wait; the session's own wait applies again after it.
  void BloquearSerie(int32_t serie);
  int32_t getNumeroSerieNota(int32_t serie);

  std::chrono::milliseconds espera_;
};

// The first key of every NFC-e number lock (pg_advisory_xact_lock(key, series)); the second is
// the series.
inline constexpr int32_t kChaveBloqueioNfce = 0x4E464345;  // "NFCE"

}  // namespace vorzo
