#pragma once
// Receivables (table FINANCEIRO): what a customer owes for a sale paid on a credit term, and when
// it falls due. The sale generator inserts one per credit-term payment; the promissory note reads
// them back for its due dates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

class TNota : public TEntidade<TNota> {
 public:
  int32_t not_cd_nota = 0;                 // key, from financeiro_codi_seq
  std::string not_ds_venda_referencia;     // sale code
  TDate not_dt_movimento;
  std::string not_ds_cliente_referencia;   // customer code
  double not_vl_valor = 0;                 // amount due
  std::string not_ds_tipo;                 // origin: "VENDA" for a sale
  TDate not_dt_Vencimento;                 // due date
  std::string not_ds_referencia_funcionario;
  std::string not_ds_referencia_pdv;
  std::string not_ds_turno;
  std::string not_ds_cupom;
  int32_t not_cd_tipocf = 0;
  std::string not_ds_prazo_referencia;     // payment-term code
  int32_t not_cd_filial = 0;
  int32_t not_cd_caixa_funcionario = 0;
  std::string not_ds_nota_base64;
  std::string not_ds_assinatura_base64;
  std::string not_ds_placa;
  std::string not_ds_motorista;
  std::string not_fl_enviado;
  std::string not_fl_tipo;
  std::string not_ds_parcela;
  std::string not_ds_numero_documento;
  std::string not_ds_assinatura_bmp_base64;
  int32_t not_cd_venda_prazo = 0;
  int32_t not_cd_cliente_embarcacao = 0;   // a customer's vessel; such receivables stay off the note
  std::string not_ds_rod_sindicato;
  std::string not_ds_rod_seap;
  Currency not_vl_litragem;
  Currency not_vl_valor_litro;

  // The due date becomes the movement date plus that many days.
  void AtualizarPrazoVencimento(int32_t nDiasVencimento);

  static TDescricaoEntidade Descrever();
};

class TNotaDao : public TGenericDAO<TNota> {
 public:
  using TGenericDAO::TGenericDAO;

  // The receivables of that sale and customer that belong to no vessel, by due date, then by key.
  std::vector<TNota> readPorVendaECliente(std::string_view pVenDsreferencia, std::string_view pCliDsreferencia);
  // Every column of the receivables of that sale code, as an open query.
  TResultado readPrazosVendaMobile(int32_t vmo_cd_venda_referencia);
};

}  // namespace vorzo
