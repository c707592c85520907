#pragma once
// Sale items (table ITEMPED): one line of a sale with its prices at every stage, its discounts
// and surcharges, and its taxes; the item price and tax engine; the item data access.
//
// The record is shared with the station's POS program, which fills many of its columns; this
// server writes the columns of a new item, the tax columns and the fiscal prices. Money is
// stored as doubles (the table's columns are double precision) but every rule computes in
// four-decimal fixed point with exact products and quotients (framework/ValorExato.hpp): a value
// enters as Currency(x) and goes back as the double nearest the amount.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Entidade.hpp"
#include <map>
#include <optional>
#include <utility>

#include "framework/GenericDAO.hpp"
#include "records/Produto.hpp"
#include "sales/Tributos.hpp"

namespace vorzo {

class TConfigPistaPDV;

// What the item tax calculation reads from the database for one item, on every call: the
// company, the CFOP, the CFOP's tax profile, the effective ICMS rates (only when the item's
// CST or CSOSN calls for them), the product read again by its code, and the CBS/IBS
// classification. Kept apart so that the computation itself needs no database.
struct TDadosImpostoItem {
  std::string ufEmpresa;
  bool simplesNacional = false;
  int32_t crt = 0;
  bool descontaIcmsBasePisCofins = false;
  int32_t cdCfop = 0;                    // 0 when the item's CFOP text is no CFOP row
  TTributoCfop tributoCfop;              // key 0: none
  bool leuAliquotaEfetiva = false;       // the CST or CSOSN called for the effective rates
  TProdutoAliqEfetiva aliqEfetivaProduto;  // key 0: none
  TTributIcmsAliqEfetiva aliqEfetivaPerfil;  // read only when the product has no row
  std::string tipoProdutoRelido;         // type of the item's product read again (by key or code)
  double issPercentualRelido = 0;        // its ISS percentage
  TCbsIbsClassificacaoTributaria classificacao;  // key 0: none
};

class TVendaItem;

// The rows the tax calculation reads that nothing of a sale's document changes (the company's
// tax fields, CFOPs and their tax profiles, effective rates, products by key or code, classifications),
// read once per sale: the first item that needs a row reads it, the others take it from here. A
// read that fails is not kept, so the next item reads again.
class TLeiturasImpostoVenda {
 public:
  struct Empresa {
    std::string uf;
    bool simplesNacional = false;
    int32_t crt = 0;
    bool descontaIcmsBasePisCofins = false;
  };
  const Empresa& DadosEmpresa(TConexao& conexao);
  int32_t CodigoCfop(TConexao& conexao, const std::string& cfop);
  const TTributoCfop& TributoDoCfop(TConexao& conexao, int32_t cdCfop);
  const TProdutoAliqEfetiva& AliquotaDoProduto(TConexao& conexao, int32_t produto, const std::string& uf);
  const TTributIcmsAliqEfetiva& AliquotaDoPerfil(TConexao& conexao, int32_t perfil, const std::string& uf);
  const TProduto& ProdutoPorCodigo(TConexao& conexao, const std::string& codigo);
  const TProduto& ProdutoPorChave(TConexao& conexao, int32_t chave);
  // The item's product: by the key it carries when that row exists, else by its code.
  const TProduto& ProdutoDoItem(TConexao& conexao, const TVendaItem& item);
  // The products of these items read together (by key, and by code for those without one).
  void LerProdutosDosItens(TConexao& conexao, const std::vector<TVendaItem>& itens);
  // The products of these codes read together, each the one a read by its code gives (the
  // lowest key of the rows of the code); a code no row matches exactly is read on its own later.
  void LerProdutos(TConexao& conexao, const std::vector<std::string>& codigos);
  const TCbsIbsClassificacaoTributaria& Classificacao(TConexao& conexao, int32_t codigo);

 private:
  std::optional<Empresa> empresa_;
  std::map<std::string, int32_t> cfops_;
  std::map<int32_t, TTributoCfop> tributos_;
  std::map<std::pair<int32_t, std::string>, TProdutoAliqEfetiva> aliquotasProduto_;
  std::map<std::pair<int32_t, std::string>, TTributIcmsAliqEfetiva> aliquotasPerfil_;
  std::map<std::string, TProduto> produtos_;
  std::map<int32_t, TProduto> produtosPorChave_;
  std::map<int32_t, TCbsIbsClassificacaoTributaria> classificacoes_;
};

// The item's values as they were before the calculation: the write-back compares with them.
struct TValoresCarregados {
  int32_t cdClassificacao = 0;
  double aliquotaIcmsProduto = 0;  // the product's ICMS rate taken before any override
  double icms = 0, pis = 0, cofins = 0;
  std::string cstPis, cstCofins;
  double baseFcp = 0, aliquotaFcp = 0, fcp = 0;
  bool achouClassificacao = false;  // a classification row was found by this calculation
};

// One write-back statement with the prefixes of its log line and of its failure line; the item
// row and the statement's columns with their SQL values let a batch join it with the others.
struct TAtualizacaoItem {
  std::string sql;
  std::string prefixoLog;
  std::string prefixoFalha;
  int32_t chave = 0;
  std::vector<std::pair<std::string, std::string>> colunas;
};

// The write-back statements of a sale's items, stored together: one UPDATE over all the items
// (each item's columns given their values by the item's key, the columns an item does not set
// kept), on its own outside a transaction or under a savepoint inside the caller's. Each
// statement's line is logged when it is added, as if it ran then. If the joined write fails (or
// an item would set a column twice) it is undone and every statement runs on its own as
// ExecutarAtualizacaoItem runs it, so that a refused statement costs only its own columns, as it
// would have alone.
class TLoteAtualizacoes {
 public:
  void Adicionar(std::vector<TAtualizacaoItem> atualizacoes);
  void Adicionar(TAtualizacaoItem atualizacao);
  // Stores and empties the batch; failures are logged, never thrown.
  void Gravar(TConexao& conexao) noexcept;
  bool Vazio() const { return atualizacoes_.empty(); }

 private:
  std::vector<TAtualizacaoItem> atualizacoes_;
};

class TVendaItem : public TEntidade<TVendaItem> {
 public:
  TVendaItem() = default;
  // Defaults, then the JSON or client-dataset XML text.
  static TVendaItem Create(std::string_view pJson);

  int32_t vei_cd_itemped = 0;
  std::string ven_ds_referencia;
  std::string vei_ds_cupom;
  std::string pro_ds_referencia;
  double vei_vl_quantidade = 0;
  double vei_vl_preco_unitario = 0;
  double vei_vl_preco_bruto = 0;
  double vei_vl_item = 0;
  double vei_vl_item_bruto = 0;
  double vei_vl_preco_custo = 0;
  std::string vei_ds_cst;
  double vei_vl_pr_icms = 0;
  int32_t vei_cd_sequencia = 0;
  // vei_fl_preco_especial: accessors below
  int32_t vei_cd_abastecimento = 0;
  double vei_vl_desconto = 0;
  double vei_vl_acrescimo = 0;
  std::string vei_ds_funcionario;
  std::string vei_ds_referencia_kit;
  std::string bic_ds_referencia;
  double vei_vl_encerrante = 0;
  std::string vei_fl_inforlub;
  int32_t vei_cd_estoque = 0;
  std::string vei_ds_cfop;
  std::string vei_ds_turno;
  TDate vei_dt_movimento{};
  TDate vei_dt_fiscal{};
  double vei_vl_preco_item = 0;
  double vei_vl_subtotal_preco_item = 0;
  double vei_vl_preco_final = 0;
  double vei_vl_subtotal_preco_final = 0;
  double vei_vl_ajuste = 0;
  double vei_vl_fiscal = 0;
  double vei_vl_subtotal_fiscal = 0;
  double vei_vl_desconto_fiscal = 0;
  double vei_vl_acrescimo_fiscal = 0;
  int32_t vei_cd_mesa = 0;
  int32_t vei_cd_scanntech_promo = 0;
  int32_t vei_cd_senha = 0;
  int32_t vei_cd_promocao = 0;
  int32_t vei_cd_zelvano_promo = 0;
  std::string vei_ds_idqrcode;
  int32_t vei_cd_cashback_premio = 0;
  std::string vei_ds_codigo_lancamento;
  std::string vei_ds_ordem_tmpay;
  std::string vei_ds_nsu_destino_kmv;
  std::string vei_ds_chave_integracao;
  double vei_vl_quantidade_info = 0;
  int32_t vei_cd_produto_info = 0;
  std::string IdentificacaoKit;
  double vei_vl_base_calc_icms = 0;
  double vei_vl_icms = 0;
  double vei_vl_base_calc_pis = 0;
  double vei_vl_pr_pis = 0;
  double vei_vl_pis = 0;
  double vei_vl_base_calc_cofins = 0;
  double vei_vl_pr_cofins = 0;
  double vei_vl_cofins = 0;
  std::string vei_ds_cst_pis;
  std::string vei_ds_cst_cofins;
  double vei_vl_pr_iss = 0;
  double vei_vl_iss = 0;
  std::string vei_ds_mercafacil;
  double vei_pr_mono_icms_ret = 0;
  double vei_vl_mono_icms_ret = 0;
  std::string vei_ds_chave_weboil;
  std::string vei_fl_tabela_preco;
  double vei_vl_preco_venda_a = 0;
  double vei_vl_preco_venda_b = 0;
  double vei_vl_preco_venda_c = 0;
  double vei_vl_quantidade_desconto_voucher = 0;
  bool VoucherRegistrado = false;
  int32_t viv_cd_integracao = 0;
  std::string viv_ds_tipo_voucher;
  std::string viv_ds_voucher;
  int32_t vei_cd_controle = 0;
  double vei_vl_desconto_bruto = 0;
  double vei_vl_acrescimo_bruto = 0;
  double vei_vl_desconto_item = 0;
  double vei_vl_acrescimo_item = 0;
  double vei_vl_desc_fidelidade = 0;
  double vei_vl_base_calc_fcp = 0;
  double vei_vl_pr_fcp = 0;
  double vei_vl_fcp = 0;
  double vei_vl_integracao_preco_item = 0;
  double vei_vl_integracao_subtotal_preco_item = 0;
  std::string pro_ds_referencia_web;
  std::string vei_ds_data_hora;
  double vei_vl_especial_preco_base = 0;
  bool vei_bl_especial_calculado = false;
  double vei_vl_preco_venda_calculado = 0;
  double vei_vl_preco_venda_final = 0;
  double vei_vl_preco_base_fiscal = 0;
  bool ManterPrecoFiscalDefinido = false;
  double vei_vl_subtotal_preco_venda_calculado = 0;
  int32_t vei_cd_tabela_preco = 0;
  int32_t vei_cd_produto = 0;
  int32_t vei_cd_funcionario = 0;
  bool vei_bl_preco_especial = false;
  int32_t vei_cd_produto_kit = 0;
  std::string pro_ds_produto;
  std::string pgr_ds_codigo_cartao_frota;
  std::string pgr_ds_nome_cartao_frota;
  bool vei_bl_lancado_voucher = false;
  int32_t IDVendaItem = 0;
  std::string Cliente;
  std::string Prazo;
  std::string TipoDeCartaoPagamento;
  std::string CartaoDePreco;
  double TotalDescontosDigitado = 0;
  double DescontoDigitado = 0;
  double AcrescimoDigitado = 0;
  double DescontoAcrescimoAjuste = 0;
  double QuantidadeDisponivel = 0;
  double vlr_Desconto = 0;
  double vlr_Acrescimo = 0;
  double vlr_ValorUnitarioTela = 0;
  double vlr_DescontoAcrescimo = 0;
  double vlr_PrecoFinal = 0;
  double vlr_DescontoRateio = 0;
  double vlr_AcrescimoRateio = 0;
  double vlr_RateioPrecoEspecial = 0;
  double vlr_desconto_inforlub = 0;
  double DescontoIntegracaoDestacado = 0;
  double vlr_FidelidadeDescontoRateio = 0;
  double vlr_FidelidadeDescontoDireto = 0;
  double vlr_FidelidadeDescontoCharruaTotal = 0;
  double vlr_FidelidadeDescontoCharruaUnitario = 0;
  std::string CharruaIdentificadorTransacao;
  std::string CharruaIdentificadorOrigemDescricao;
  std::string CharruaIdentificadorOrigemTipo;
  double TotalDescontoValidar = 0;
  double AcrescimoIntegracaoDestacado = 0;
  double vlr_OutrosA = 0;
  double vlr_OutrosB = 0;
  bool vei_bl_comissao = false;
  std::string xCodigoDigitado;
  int32_t CasasDecimais = 0;
  std::string Validacao;
  std::string vei_ds_produto_preco;
  double vei_vl_pr_reducaoicms = 0;
  bool Combustivel = false;
  bool PdvAntigo = false;
  std::string lista_item_variavel;
  double PercentualDescontoMaximo = 0;
  double ValorDescontoMaximo = 0;
  std::string lista_item_observacao;
  std::string vei_ds_nsu_origem_kmv;
  bool vei_bl_imprimir_expedicao = false;
  bool UsaSat = false;
  bool DestacarDescontoAcrescimo = false;
  bool SempreDestacarDescontoAcrescimo = false;
  bool SempreArredondar = false;
  std::string vei_ds_ticket_sanvitron;
  bool vei_bl_valida_centro_custo = true;
  double vei_vl_pr_red_bc_icms_efet = 0;
  double vei_vl_bc_icms_efet = 0;
  double vei_vl_pr_icms_efet = 0;
  double vei_vl_icms_efet = 0;
  int32_t vei_cd_tipo_premmia = 0;
  std::string vei_ds_codigo_premmia;
  std::string vei_ds_resgate_beneficio_premmia;
  std::string vei_ds_codigo_benef;
  int32_t vei_cd_motivo_desoneracao = 0;
  double vei_vl_icms_desonerado = 0;
  std::string vei_ds_tipo_beneficio_premmia;
  bool vei_bl_complemento = false;
  int32_t vei_cd_bico = 0;
  int32_t vei_cd_tanque = 0;
  std::string vei_ds_csosn;
  double vei_vl_pr_red_bc_icms = 0;
  double vei_vl_custo_unitario = 0;
  double vei_vl_custo_medio = 0;
  int32_t vei_cd_produto_tribut_icms = 0;
  int32_t vei_cd_cbs_ibs = 0;
  int32_t vei_cd_cbs_ibs_classi_trib = 0;
  std::string vei_ds_cbs_cst;
  std::string vei_ds_cbs_classi_trib;
  double vei_vl_bc_cbs = 0;
  double vei_vl_aliquota_efetiva_cbs = 0;
  double vei_vl_cbs = 0;
  std::string vei_ds_ibs_cst;
  std::string vei_ds_ibs_classi_trib;
  double vei_vl_bc_ibs = 0;
  double vei_vl_aliquota_efetiva_ibs = 0;
  double vei_vl_ibs = 0;
  double vei_vl_pr_ad_rem_cbs = 0;
  double vei_vl_ad_rem_cbs = 0;
  double vei_vl_pr_ad_rem_ibs = 0;
  double vei_vl_ad_rem_ibs = 0;
  double vei_vl_aliquota_cbs = 0;
  double vei_vl_aliquota_Ibs = 0;
  double vei_vl_reducao_aliquota = 0;
  double vei_vl_reducao_aliquota_ibs = 0;
  double vei_vl_pr_cofins_saida = 0;
  double vei_vl_pr_bc_cofins_saida = 0;
  double vei_vl_pr_pis_saida = 0;
  double vei_vl_pr_bc_pis_saida = 0;
  double viv_vl_taxa = 0;
  double viv_vl_taxa_total = 0;

  const std::string& vei_fl_preco_especial() const { return FVei_fl_preco_especial; }
  // Also sets vei_bl_preco_especial: true only for "S".
  void vei_fl_preco_especial(std::string valor);
  // The entry code typed for the item, kept in vei_ds_codigo_lancamento and xCodigoDigitado.
  void CodigoLancamento(std::string Value);
  // Whether the item carries any promotion or partner benefit.
  bool Promocao() const;
  int32_t getCdControle() const { return vei_cd_controle; }
  void Kit() {}
  bool verificaDestacaAcrescimoDesconto(std::string_view, double, double) const { return false; }

  // ---- Price stages ----
  // The item's unit price, totals, discounts and surcharges at every stage (the settings are not
  // consulted). A quantity of 0 or less becomes 1, a gross price of 0 or less the item price.
  void CalcularPreco(const TConfigPistaPDV* vConfigPistaPDV = nullptr);
  void CalcularPrecoItem(double pdPrecoItem, std::string_view psEspecial);
  // Adds a manual adjustment to the final total and the totals that follow it.
  void ProcessarAjuste(double pdValorAjuste, const TConfigPistaPDV* vConfigPistaPDV = nullptr);
  // No loyalty-integrated price is defined: the item is left as it is and the price returned.
  double CalcularPrecoItemFidelidade(int32_t pTipoIntegracao, std::string_view psIdIntegracao, double pdPrecoItem,
                                     double pdDescontoTotal, bool pbDestacarDesconto, bool pbRestauraPrecoBase,
                                     bool pbVerificaDescontoTotal, double pOutrosA, double pOutrosB,
                                     std::string_view pCodigoFidelidade, double pTaxa, double pTaxaTotal);

  // ---- Taxes ----
  // The ICMS base of the item by its CST; also sets vei_vl_pr_reducaoicms. The product is not
  // consulted.
  double Calulo_BaseIcms(std::string_view uf_cliente, std::string_view uf_empresa,
                         const TProduto* vProduto = nullptr);
  // vei_vl_item for the CST tails 10, 30 and 70, else 0.
  double Calulo_BaseIcmsST() const;
  // Every tax of the item, then the write-back of its row: reads, computes, writes.
  void CalcularImposto(std::string_view sCodigoCliente, std::string_view uf_cliente, bool pbEmissaoNfe,
                       const TProduto& vProduto, TConexao& vConexao, bool pbAtualizarTabela);
  // The same, with the write-back added to a batch that the caller stores and the rows read
  // through the sale's reads.
  void CalcularImposto(std::string_view sCodigoCliente, std::string_view uf_cliente, bool pbEmissaoNfe,
                       const TProduto& vProduto, TConexao& vConexao, bool pbAtualizarTabela,
                       TLoteAtualizacoes& lote, TLeiturasImpostoVenda& leituras);
  // The three steps of CalcularImposto.
  TDadosImpostoItem LerDadosImposto(const TProduto& vProduto, TConexao& vConexao) const;
  TDadosImpostoItem LerDadosImposto(const TProduto& vProduto, TConexao& vConexao,
                                    TLeiturasImpostoVenda& leituras) const;
  TValoresCarregados CalcularImpostoComDados(std::string_view uf_cliente, bool pbEmissaoNfe,
                                             const TProduto& vProduto, const TDadosImpostoItem& dados);
  std::vector<TAtualizacaoItem> AtualizacoesImposto(const TValoresCarregados& carregados, bool pbAtualizarTabela,
                                                    const TConexao& vConexao) const;
  // Recomputes and stores the taxes (and, when asked, the fiscal prices) of every item of a
  // sale, the write-back as one batch at the end. Commits nothing of the caller's transaction; an
  // item's failure is logged and the next item follows.
  static void CorrigeValoresVendaItem(std::string_view psPedido, bool pbSempreAtualizar, TConexao& vConexao);

  static TDescricaoEntidade Descrever();

 private:
  std::string FVei_fl_preco_especial;
};

// Runs a write-back statement as its own step: logged first, and a failure is logged with its
// prefix and does not reach the caller. Inside an open transaction it runs under a savepoint, so
// that the failure does not abort the caller's transaction.
void ExecutarAtualizacaoItem(TConexao& conexao, const TAtualizacaoItem& atualizacao);

// The buyer's state of a sale: pee_ds_uf of its address row, empty when it has none.
std::string UfCompradorDaVenda(std::string_view psPedido, TConexao& conexao);

class TVendaItemDao : public TGenericDAO<TVendaItem> {
 public:
  using TGenericDAO::TGenericDAO;

  // The items of the sale, by line number; empty for an unknown sale.
  std::vector<TVendaItem> getItens(std::string_view psPedido);
  // Gives the items of one sale (as getItens reads them) the key of the product each was sold by
  // (vei_cd_produto): the station's product codes are not unique, so the code an item stores may
  // name other products too. The key is the staged item's of the same line, taken while that
  // product still has the item's code; a sale the server did not stage (the POS program's) keeps
  // naming its products by code, and so does one whose staged rows cannot be read.
  void LerChavesDosProdutos(std::vector<TVendaItem>& itens);
  // Decrements the stock of the item's product on this connection (inside the caller's
  // transaction).
  void atualizaEstoqueProduto(const TVendaItem& item, bool pbEstoqueVariavel);
  // The key of the row with the item's sale code and line number; 0 when there is none.
  int32_t getCdVendaItem(const TVendaItem& item);
  std::unique_ptr<TDataSetMemoria> getItensToCds(std::string_view psPedido);
  // The next identifier that groups the lines of one kit.
  std::string getProximoIdKit();
  // The raffle coupons the sale earns, computed in decimal.
  int32_t getQuantidadeViasCupomSorteio(std::string_view psPedido);
};

}  // namespace vorzo
