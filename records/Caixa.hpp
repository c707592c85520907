#pragma once
// Cash shifts (table FECHACAIXA): one row per shift of one point of sale. The POS program opens
// and closes them; this server finds the open one to book sales to and reads a shift by its
// number. The shift number (cai_cd_caixa_referencia, column CAI_CD_CAIXA) grows with every shift,
// so the latest shift of a POS is the one with the highest number.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TCaixa : public TEntidade<TCaixa> {
 public:
  std::string cai_ds_turno;  // "<number of the day>º TURNO"
  TDate cai_dt_movimento;    // business date
  std::string cai_fl_fechado;  // "S" closed, "N" open
  std::string cai_ds_pdv;      // POS code
  std::string cai_ds_funcionario;  // code of the employee who opened it
  int32_t cai_cd_caixa = 0;        // row identifier (IDQ)
  int32_t cai_cd_caixa_referencia = 0;  // shift number: what sales and fuelings store
  std::string cai_fl_enviado;
  TDate cai_dt_preco;
  TDateTime cai_ts_fechamento;
  TDateTime cai_ts_abertura;
  std::string cai_fl_pendente_abertura;
  int32_t cai_cd_turno = 0;  // shift of the day: 1, 2, ...
  std::string cai_fl_consolidado;
  std::string cai_fl_liberado_data_posterior;

  static TDescricaoEntidade Descrever();
};

class TConfigPistaPDV;
class TPdv;

class TCaixaDao : public TGenericDAO<TCaixa> {
 public:
  using TGenericDAO::TGenericDAO;

  // Every read of one shift answers an empty entity (numbers 0, empty POS) when none matches.

  // The number of the open shift of the POS with that key (see getCaixaAberto); 0 when none is
  // open.
  int32_t getCaiCdCaixaAberto(int32_t pdv_cd_pdv);
  // The open shift of the POS with that key. A POS whose setting SLAVE_DO_PDV names another POS
  // works under that one and gets its master's open shift.
  TCaixa getCaixaAberto(int32_t pdv_cd_pdv);
  // The same from the POS row and its general settings already read.
  TCaixa getCaixaAberto(const TConfigPistaPDV& configuracao, const TPdv& pdv);
  // The latest open shift of the POS with that code.
  TCaixa getCaixaAberto(std::string_view codigoPdv);
  // The shift with that number.
  TCaixa readReferencia(int32_t numeroCaixa);
  // The latest open shift of any forecourt POS (kind "P").
  TCaixa getUltimoCaixaAbertoDePista();
  // The shift with that name of that POS on that business date.
  TCaixa readReferencia(std::string_view codigoPdv, std::string_view turno, TDate dataMovimento);
  // The latest open shift opened by the employee with that code.
  TCaixa getCaixaAbertoFuncionario(std::string_view codigoFuncionario);
  // The latest open shift of the employee opened at or before the time; the statement is logged.
  TCaixa getCaixaAbertoFuncionarioDataHora(std::string_view codigoFuncionario, TDateTime momento);
  // The latest closed shift of the employee whose opening and closing times enclose the time; the
  // statement is logged.
  TCaixa getCaixaFechadoFuncionarioDataHora(std::string_view codigoFuncionario, TDateTime momento);
  // The latest shift of the POS, open or closed.
  TCaixa getUltimoCaixa(std::string_view codigoPdv);
  // Prepares (does not store) the next shift of the POS in `caixa`, which is created when empty
  // and then belongs to the caller: the POS code, today as business date, now as opening time,
  // "N" in every flag, and the shift of the day that follows the POS's latest shift (1 when that
  // one is of another day or there is none) with its name. Always answers 0.
  int32_t getProximoCaixa(std::unique_ptr<TCaixa>& caixa, std::string_view codigoPdv);
  // False only when the shift with that number is closed; a shift that does not exist counts as
  // open.
  bool CaixaAberto(int32_t numeroCaixa);
  // The shift with that row identifier.
  TCaixa readIdq(int32_t cai_cd_caixa);

 private:
  // The latest shift that satisfies the condition (class notation); logged when asked.
  TCaixa UltimoOnde(std::string_view condicao, bool logar = false, std::string_view juncao = {});
};

}  // namespace vorzo
