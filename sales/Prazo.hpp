#pragma once
// Payment terms (PRAZOS) as the back office registers them: cash "001", card "011", several
// terms "004", customer credit terms ("NOTAS") with the rule that gives a credit sale's due date;
// their day bands (SUBPRAZO) and the term discounts (descontos).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

// One band of days of the month of a term, with its due day.
class TSubPrazo : public TEntidade<TSubPrazo> {
 public:
  int32_t subpr_cd_id = 0;  // band number
  std::string subpr_ds_prazo_referencia;  // term code
  std::string subpr_ds_vendas_de;   // first day of the band (text holding a number)
  std::string subpr_ds_vendas_Ate;  // last day of the band
  std::string subpr_ds_vence;       // due day
  int32_t subpr_cd_fator = 0;       // above 0: the band's extension days apply
  int32_t prp_cd_venc_estendido_dia = 0;  // days added to the due date

  static TDescricaoEntidade Descrever();
};

class TPrazo : public TEntidade<TPrazo> {
 public:
  int32_t pra_cd_prazo = 0;
  std::string pra_ds_referencia;  // term code (key)
  std::string pra_ds_prazo;
  std::string pra_fl_tipo_recebimento;  // "C" running days, "S" weekly, else day bands
  std::string pra_fl_ativo;
  int32_t pra_cd_dia_venc_semanal = 0;  // 1 Sunday to 7 Saturday
  int32_t pra_cd_qtd_dias = 0;
  std::string pra_ds_md5;
  int32_t pra_vl_quantidade_abastecimento = 0;
  int32_t pra_cd_qtd_parcelas = 0;
  double pra_vl_pr_max_troco = 0;
  std::string pra_ds_produto_tef;
  int32_t pra_cd_cmp_sat = 0;
  int32_t pra_cd_prazo_tabela_preco = 0;
  bool pra_bl_gerar_cashback = false;
  bool pra_bl_contabilizar_fds = false;  // weekend days count (running-days rule)
  bool pra_bl_utilizacao_cupom_sorteio = false;
  std::string pra_ds_codigo_externo;
  bool pra_bl_venda_prod_com_comb = false;
  bool pra_bl_venda_comb_diferente = false;
  bool pra_bl_venda_outro_prazo = false;

  // The type word; a one-letter type becomes its word ("D" DINHEIRO, "N" NOTAS, "C" CHEQUE,
  // "R" CARTÃO, "T" TEF, "F" CARTA, "V" VALE, "P" PRE, "I" DIVERSOS, "O" CHQTROCO, "B" TRANSF),
  // anything else is kept as it is.
  const std::string& pra_fl_tipo() const { return FPra_fl_tipo; }
  void pra_fl_tipo(std::string valor);
  // "S": the due date may fall on a weekend. The text and the Boolean follow each other: setting
  // the Boolean writes "S" or "N".
  const std::string& pra_fl_venc_fim_de_semana() const { return FPra_fl_venc_fim_de_semana; }
  void pra_fl_venc_fim_de_semana(std::string valor);
  bool pra_bl_venc_fim_de_semana() const { return FPra_bl_venc_fim_de_semana; }
  void pra_bl_venc_fim_de_semana(bool valor);

  // The due date of a sale on that movement date. Erro when no band covers the day or a band
  // holds a day that is not a number.
  TDate get_data_vencimento(TDate PDataMovimento, TConexao& Conexao) const;
  // The same over the term's bands, visited in the order given.
  TDate DataVencimento(TDate PDataMovimento, const std::vector<TSubPrazo>& faixas) const;

  static TDescricaoEntidade Descrever();

 private:
  std::string FPra_fl_tipo;
  std::string FPra_fl_venc_fim_de_semana;
  bool FPra_bl_venc_fim_de_semana = false;
};

// Percentage price factors per term, product, customer and card type. Read only: the table has no
// key and two properties share its column tipo.
class TPrazoDesconto : public TEntidade<TPrazoDesconto> {
 public:
  int32_t ppe_cd_prazo_preco_especial = 0;
  std::string ppe_fl_tipo_transacao;  // card transaction letter ('T' any)
  double ppe_vl_fator = 0;
  std::string ppe_fl_fator;
  std::string ppe_ds_prazo;
  std::string ppe_ds_produto;
  std::string ppe_ds_codcli;  // '00000' for all
  std::string ppe_fl_tipo;
  std::string ppe_fl_usa_intervalo;
  double ppe_vl_de = 0;
  double ppe_vl_ate = 0;
  int32_t ppe_cd_cliente_grupo = 0;      // 0 for all
  int32_t ppe_cd_produto_sub_grupo = 0;  // 0 for all
  std::string ppe_fl_bc_preco_venda;
  int32_t ppe_cd_tipo_intervalo = 0;  // 2: percentage of term use

  static TDescricaoEntidade Descrever();
};

class TSubPrazoDao : public TGenericDAO<TSubPrazo> {
 public:
  using TGenericDAO::TGenericDAO;

  // The term's bands by band number.
  std::vector<TSubPrazo> getSubPrazos(std::string_view codpra);

  // Refused: the key CODPRA names every band of the term, so one band's update or delete would
  // hit them all.
  bool alterar(TSubPrazo& entidade, bool valorZeradoComoNull = false) override;
  bool excluir(const TSubPrazo& entidade) override;
  bool AlterarDados(TSubPrazo& entidade, std::string_view campos, TConexao& conexaoAlteracao,
                    bool valorZeradoComoNull = false, std::string_view tabela = {}) override;
  bool ExcluirDados(const TSubPrazo& entidade, std::string_view tabela = {}) override;
};

class TPrazoDao : public TGenericDAO<TPrazo> {
 public:
  using TGenericDAO::TGenericDAO;

  TPrazo ConsultarSouTag(std::string_view CodSouTag);
  // Client-dataset XML of the active terms some customer has, filtered by "FiltroSQL" of the JSON
  // parameter (comparisons of term columns with literals joined by AND, also IS [NOT] NULL;
  // anything else raises Erro and nothing runs), by code.
  std::string ConsultarTabela(std::string_view psParametro);
  // Code (resp. numeric id as text) of the first term of that type by code; empty when none.
  std::string RetornaPrazoPorTipo(std::string_view tipo);
  std::string RetornaIDPrazoPorTipo(std::string_view tipo);
  std::vector<TPrazo> ReadTipo(std::string_view pTipoPrazo);
  std::string RetornaCodigoExterno(std::string_view pReferenciaPrazo);
  TPrazo ReadCdPrazo(int32_t piCdPrazo);
  TPrazo readDescricao(std::string_view psDescricao);
  TPrazo readReferencia(std::string_view psReferencia);
  // Client-dataset XML: for each type among the customer's active terms, the type (pra_fl_tipo)
  // and the lowest term code (pra_ds_referencia).
  std::string ConsultaTiposPrazoCliente(std::string_view psReferencia);
  TPrazo readCodigoExterno(std::string_view psCodigo);
  bool PossuiIntegracaoPrazo(int32_t CodigoIntegracao);
  bool VerificaIntegracaoPrazoPermitido(std::string_view Prazo);
  // The distinct term types of the integration joined by ",".
  std::string RetornaListaPrazosDisponiveis(int32_t CodigoIntegracao);
  // True for an empty term type; else whether the integration allows that type.
  bool LiberadaIntegracaoPrazo(int32_t CodigoIntegracao, std::string_view Prazo);
};

class TPrazoDescontoDao : public TGenericDAO<TPrazoDesconto> {
 public:
  using TGenericDAO::TGenericDAO;

  // Discounts of the terms '001' and '011': ppe_cd_prazo (the term as an integer), ppe_vl_fator,
  // ppe_fl_fator, ppe_fl_tipo_transacao and the product's key pro_cd_produto; the customer's rows,
  // and for the final consumer also the rows of no customer or '00000'.
  TResultado Consultar(std::string_view codCliente);
  // Whether the card type must be chosen for the term: discounts of the customer (or '00000') or
  // of its group (or group 0) with a transaction other than 'T'; else special prices of the
  // customer (or '00000') with a transaction for the term (no term when it is empty); else for
  // any term.
  bool VerificaSelecionaTipoCartao(std::string_view codPrazo, std::string_view codCliente,
                                   std::string_view codGruCli);
  // Client-dataset XML of the term's discounts with the validity of the term's price table,
  // restricted by card type, customer, product group and subgroup, product and customer group.
  std::string ConsultarPrecoClientePrazo(std::string_view psCliente, std::string_view psProduto,
                                         std::string_view psPrazo, std::string_view psTipoPagamento,
                                         std::string_view psGrupoProduto, std::string_view psGrupCliente,
                                         int32_t piSubGrupo);
  // Whether any discount is by percentage of term use.
  bool VerificaUtilizaPercentualUsoDePrazo();

  // Refused: without a key no row can be addressed, and the column tipo is mapped twice.
  bool incluir(TPrazoDesconto& entidade, bool valorZeradoComoNull = false, std::string_view naoGerar = {}) override;
  bool alterar(TPrazoDesconto& entidade, bool valorZeradoComoNull = false) override;
  bool excluir(const TPrazoDesconto& entidade) override;
  bool IncluirDados(TPrazoDesconto& entidade, bool gerarChave = false, std::string_view naoIncluir = {},
                    bool valorZeradoComoNull = false, std::string_view tabela = {}) override;
  bool AlterarDados(TPrazoDesconto& entidade, std::string_view campos, TConexao& conexaoAlteracao,
                    bool valorZeradoComoNull = false, std::string_view tabela = {}) override;
  bool ExcluirDados(const TPrazoDesconto& entidade, std::string_view tabela = {}) override;
};

}  // namespace vorzo
