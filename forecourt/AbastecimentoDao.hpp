#pragma once
// The data access of fuelings (table ABASTECIMENTOS). Every fueling this program stores goes
// through its incluir and alterar (also when called through the generic type): each stored row is
// sealed in table cripto in the same transaction, so a row and its seal stand or fall together.
// When the caller holds no transaction, a write and its seal run in one of their own.
//
// "Unsold" (open) means IMPRIMIU is null; "free" means TIPO is null. TIPO holds the point of sale
// that claimed the fueling; ReservarAbastecimento is the claim, one conditional UPDATE that also
// seals the row it wrote, so two points of sale can never both obtain one fueling (under READ
// COMMITTED the second waits for the first to end, then finds the condition false, or true again
// when the first rolled back) and a claimed row is never left with the seal of its unclaimed self.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TConfigPistaPDV;

class TAbastecimentoDao : public TGenericDAO<TAbastecimento> {
 public:
  using TGenericDAO::TGenericDAO;

  // ---- Sealed writes ----

  // Gives the fueling a UUID when it has none (32 hexadecimal digits), inserts it (key from the
  // sequence, amount cut to 2 decimals) and seals it. Unless it was rejected (IMPRIMIU "X"), its
  // totalizers and amount go onto its nozzle, its litres and amount onto its tank, and a slip is
  // queued for the nozzle's trigger printer. Throws, before anything is written, when the
  // integrity constant is not configured.
  bool incluir(TAbastecimento& Obj, bool pValorZeroComoNull = false,
               std::string_view psListaCamposDesconsiderar = {}) override;
  // The generic update, then the seal of the row (when a row was updated).
  bool alterar(TAbastecimento& Obj, bool pValorZeroComoNull = false) override;
  // The in-memory-table writes of the generic class, sealed the same way when they write the
  // fueling table.
  bool IncluirDados(TAbastecimento& entidade, bool gerarChave = false, std::string_view naoIncluir = {},
                    bool valorZeradoComoNull = false, std::string_view tabela = {}) override;
  bool AlterarDados(TAbastecimento& entidade, std::string_view campos, TConexao& conexaoAlteracao,
                    bool valorZeradoComoNull = false, std::string_view tabela = {}) override;

  // ---- The seal ----

  // The digest the database computes for the fueling row as stored: the row as JSON (every column
  // of the table, nulls left out) followed by the integrity constant, through md5. Empty when the
  // fueling does not exist.
  std::string ConsultarMd5(int32_t pAbastecimento);
  // Writes the fueling's seal row (updates the one it has, else inserts one) and answers the
  // digest. Throws when the fueling does not exist or no integrity constant is configured.
  std::string CriptografarAbastecimento(int32_t pId);

  // ---- The claim ----

  // Sets TIPO to the POS number on the fueling only while it is unsold and free, and seals the row
  // as written, in one statement (inside the caller's transaction when it holds one, so a failure
  // after the claim undoes claim and seal alike); true when this POS obtained it. When it did
  // not (another POS holds it, it was sold, it does not exist) nothing is written: the caller
  // reads the fueling again for the POS that holds it, in a statement of its own, which sees
  // the claim the refusal waited for.
  bool ReservarAbastecimento(int32_t pAbt_cd_abastecimento, int32_t pRefPdv);
  // The same claim of pAbastecimento's fueling, writing beside TIPO the text properties named in
  // `campos` (property or column names, separated as AlterarDados takes them) from the object,
  // an empty text as null. When claimed, the object becomes the row as stored and sealed, read
  // back by the same statement (the columns not named stay as the row held them, whatever the
  // object carried); when not, the object is left as it was. Any other property named raises
  // Erro before anything is sent.
  bool ReservarAbastecimento(TAbastecimento& pAbastecimento, int32_t pRefPdv, std::string_view campos = {});
  // Frees the fuelings that POS claimed and that are not linked to a table (abt_cd_mesa 0 or
  // null): only the given one when its id is above 0, else every one still unsold. Each freed row
  // is sealed again.
  void LimparAbastecimentosReservados(int32_t pAbt_cd_abastecimento, int32_t pRefPdv);

  // ---- Lookups ----

  // The unsold, free fueling with that controller record number; the newest when several carry
  // it (logged, since record numbers repeat across controllers and after a memory reset). An
  // empty fueling (id 0) when none.
  TAbastecimento ConsultaAbastecimentoPorRegCBC(int32_t pRegCbc);
  // The unsold, free fueling whose trimmed second card equals the trimmed card; the newest when
  // several do. A blank card finds none.
  std::optional<TAbastecimento> ConsultaAbastecimentoPorCartao2(std::string_view pCartao);
  // A fueling in any state whose trimmed raw record equals the trimmed text (the duplicate test).
  std::optional<TAbastecimento> ConsultaAbastecimentoPorString(std::string_view pStringFull);
  // The key of that fueling for the raw record of `pAbastecimento`: what TAbastecimento::Valida
  // takes as its duplicate.
  std::optional<int32_t> DuplicadoDe(const TAbastecimento& pAbastecimento);
  // The fueling with that id (the text is read as an integer; other text raises ErroConversao).
  TAbastecimento ConsultarStatusAbastecimento(std::string_view pCDAbastecimento);
  // The unsold, free fueling with that UUID that has no prepaid payment row.
  TAbastecimento ConsultarAbastecimentoPendentePrePagoPorUuid(std::string_view uuid);
  // Unsold, free fuelings of the nozzle, newest first, with the employee's and product's names
  // and data_hora ("2024-03-05T14:07:09.090Z": the fraction repeats the seconds).
  TResultado ConsultarAbastecimentosDoBico(std::string_view pAbtCdBico);
  // The unsold, free fueling with that id, the same columns without data_hora, litres cut to 2
  // decimals.
  TResultado ConsultarAbastecimentosPorId(int32_t pAbtCdAbastecimento);
  // The highest controller record number among the controller's fuelings; 0 when none.
  int32_t ConsultaMaxRegCBC(int32_t pConCdConcentrador);
  // DATA + HORA of the fueling marked with this machine's UTC offset now (not the one of the
  // fueling's day): "2024-03-05T14:07:09-03:00"; empty when the fueling does not exist.
  std::string consultaDataHoraISO(int32_t pId);
  // The earliest read moment (abt_ts_abastecimento, local time) of the listed fuelings ("12,15";
  // each item an integer, an empty list is "0") in UTC: "2024-03-05T17:07:09.500Z"; empty when
  // none has one.
  std::string MenorDataHoraISO8601(std::string_view pAbastecimento);
  // Whether a fueling of the nozzle was read after the moment; the statement is logged.
  bool ExisteAbastecimentoAnterior(std::string_view pBico, TDateTime pDataHora);

  // ---- Listings ----

  std::vector<TAbastecimento> ConsultarAbastecimentosAbertosComCartaoPreco();
  // Unsold fuelings not paid by tag and without a prepaid payment row, newest first.
  std::vector<TAbastecimento> ConsultarAbastecimentosSouTag();
  // Unsold, free fuelings, newest first.
  TResultado AbastecimentosBaixaAutomatica();
  std::vector<TAbastecimento> ConsultarAbastecimentosBaixaAutomatica();
  int32_t GetQuantidadeAbastecimentosPendentes();
  // vei_cd_bico and vei_cd_tanque: the numeric ids of the fueling's nozzle and tank.
  TResultado GetBicoETanqueAbastecimento(int32_t Abastecimento);
  // Whether unsold fuelings of an existing cash shift (same date, shift name and POS) exist: with
  // an employee only that employee's (and those without employee when pFiltraAbastecimentoVazio);
  // with piCaixasPermitidos > 0 only those of shifts older than the piCaixasPermitidos-th newest
  // shift of POS sPdv.
  bool PossuiAbastecimentosPendentes(std::string_view psFuncionario, std::string_view sPdv,
                                     bool pFiltraAbastecimentoVazio, int32_t piCaixasPermitidos);
  // Whether the fueling's registered price differs from the price charged and it has a customer.
  bool PrecoEspecialAplicadoPorCartao(int32_t pIdAbastecimento);
  // Whether the card has a price for the product with a payment term and transaction kind "T" or
  // psTipoCartao. The customer does not take part.
  bool PossuiPrecoEspecialCartao(std::string_view psCartao, std::string_view psProduto, std::string_view psCliente,
                                 std::string_view psTipoCartao);
  // Unsold fuelings to issue, with product, employee, nozzle and plate (ABC-1234, else the text
  // of the customer vehicle of the plate) and the prepaid payment id: only prepaid ones with
  // pbConsiderarApenasPrePago, none with pbDesconsiderarPrePago, else every fueling with the id
  // of its prepaid payment only when that is a discount (abp_bl_desconto); optional nozzle and id filters,
  // optional limit. psOrdem is one of the listing's column names (optionally followed by ASC or
  // DESC, several separated by commas); empty orders by date and time, newest first; anything
  // else raises Erro. The POS, employee and POS settings take no part in the query.
  TResultado ConsultarAbastecimentosAEmitir(std::string_view pAbt_cd_bico, int32_t pPDV, int32_t pFuncionario,
                                            const TConfigPistaPDV* pConfigPista, int32_t piLimite,
                                            std::string_view psOrdem, bool pbDesconsiderarPrePago,
                                            bool pbConsiderarApenasPrePago, int32_t piControle);

 private:
  // The seal of one fueling row on `conexao` with the constant given; the digest.
  static std::string Selar(TConexao& conexao, const std::string& chave, int32_t id);
  // The claim with its seal; the row read back into `abastecimento` when one is given.
  bool Reservar(int32_t id, int32_t pRefPdv, TAbastecimento* abastecimento, std::string_view campos);
  // Nozzle, tank and printer queue after a fueling was inserted.
  void AtualizarBicoTanqueImpressora(TAbastecimento& Obj);
};

}  // namespace vorzo
