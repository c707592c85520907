#pragma once
// Products and stock: the product record (PRODUTOS) with its tax profile and stock flags, the
// product queries of the terminals, the price checker and the partner programmes, and the stock
// decrement of a sale item (a kit is expanded into its components).
//
// The back-office and POS programs maintain PRODUTOS; this server only reads it and writes stock
// (QTDEAT, saldo_estoque) and, on request, the sale price.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

class TConfigPistaPDV;
class TDataSetMemoria;

class TProduto : public TEntidade<TProduto> {
 public:
  int32_t pro_cd_produto = 0;
  // pro_ds_referencia, pro_ds_produto, pro_ds_resumido: accessors below
  std::string pro_ds_grupo;
  std::string pro_ds_unidade_medida_venda;
  std::string pti_ds_cst_saida;
  double pun_vl_quantidade = 0;
  double pti_vl_pr_icms_saida = 0;
  double ptp_vl_pr_cofins_saida = 0;
  double ptp_vl_pr_pis_saida = 0;
  double pun_vl_preco_venda = 0;
  double pun_vl_preco_custo = 0;
  std::string pro_ds_cod_lmc;
  double pun_vl_preco_compra = 0;
  std::string pro_ds_unidade_medida_compra;
  std::string pun_fl_vende_estoque_negativo;
  std::string pro_fl_estoque;
  std::string pro_ds_ncm;
  std::string pun_fl_ativo;
  std::string pro_fl_participa_premiacao;
  std::string ptp_ds_cst_pis_saida;
  std::string ptp_ds_cst_cofins_saida;
  std::string ptp_ds_cst_pis_entrada;
  std::string ptp_ds_cst_cofins_entrada;
  std::string pro_ds_codigo_receita;
  std::string pro_fl_balanca;
  std::string pro_fl_vende_fracionado;
  std::string pro_ds_md5;
  std::string pro_fl_possui_lmc;
  // pro_fl_tipo: accessors below
  std::string pro_fl_desconto;
  // pds_vl_pr_desconto: accessors below
  std::string prl_fl_tipo;
  std::string ccu_ds_referencia;
  double prc_vl_comissao = 0;
  std::string pro_ds_cest;
  std::string pro_ds_anp;
  int32_t pro_cd_imagem_touch = 0;
  int32_t pro_cd_posicao_touch = 0;
  std::string pti_ds_csosn;
  double pro_vl_fator_premiacao = 0;
  double pro_vl_quant_min_premiacao = 0;
  std::string pro_fl_gera_pedido;
  int32_t pro_cd_produto_sub_grupo = 0;
  std::string pro_ds_cfop_saida;
  double pro_vl_preco_minimo = 0;
  std::string pun_fl_tabela_preco;
  double pun_vl_tabela_preco = 0;
  std::string pro_ds_codigo_barra;
  double pun_vl_iss_percentual = 0;
  std::string pro_ds_cod_abrasf;
  std::string pro_ds_cod_benef;
  std::string pro_ds_referencia_web;
  double pgl_vl_pr_glp = 0;
  double pgl_vl_pr_gas_natural = 0;
  double pgl_vl_pr_gas_natural_importado = 0;
  double pgl_vl_partida = 0;
  std::string pro_fl_destaca_insumos;
  std::string pun_ds_fabricante;
  double pti_vl_pr_fcp = 0;
  std::string pro_fl_usa_codigo_barra;
  std::string pro_ds_identificador_tmpay;
  std::string ipp_ds_codigo;
  int32_t ipp_cd_tipo_componente = 0;
  std::string ipp_fl_estoque;
  int32_t ipp_cd_qtd_km = 0;
  std::string ipp_ds_descricao_pro_frotas;
  std::string pro_fl_depto_selcon;
  std::string sel_ds_cod_mix;
  std::string sel_ds_ean_pac;
  std::string sel_ds_cod_produto;
  std::string sel_ds_cod_barra_principal;
  std::string pro_fl_envia_gtin;
  int32_t pro_cd_quant_compl_sem_cobr = 0;
  double pun_vl_preco_venda_c = 0;
  int32_t pti_cd_motivo_desoneracao = 0;
  std::string pun_fl_bc_preco_venda;
  bool pro_bl_imprimir_expedicao = false;
  double pun_vl_pmpf = 0;
  double pun_vl_pr_pmpf_estadual = 0;
  double pun_vl_pr_pmpf_federal = 0;
  std::string pro_ds_codigo_premmia;
  std::string codigo_premmia;
  TDate bcc_dt_data_final_br;
  std::string pro_ds_codigo_externo;
  double pro_pr_mono_icms_ret = 0;
  int32_t pro_cd_produto_grupo = 0;
  // pro_cd_produto_lmc, GrupoCombustivel: accessors below
  double pun_vl_densidade = 0;
  double pti_vl_pr_red_bc_icms = 0;
  double pti_vl_pr_red_bc_icms_st = 0;
  double pro_Vl_Pr_Mistura_Biodisel = 0;
  std::string pro_js_produto_origem;
  std::string ipp_ds_cod_grupo;
  int32_t gfp_cd_codigo_gasfourus = 0;
  int32_t pro_cd_produto_sub_grupo_b = 0;
  int32_t pro_cd_produto_sub_grupo_c = 0;
  double ptc_vl_pr_ir = 0;
  double ptc_vl_pr_bc_ir = 0;
  double ptc_vl_pr_bc_csll = 0;
  double ptc_vl_pr_csll = 0;
  std::string brp_ds_posicao_livre;
  std::string brp_ds_ean_br;
  int32_t pti_cd_produto_tribut_icms = 0;
  std::string pun_ds_unidade_tributavel;
  double pun_vl_conversao_tributavel = 0;
  double ptp_vl_pr_bc_pis_saida = 0;
  double ptp_vl_pr_bc_cofins_saida = 0;
  std::string pun_ds_unidade_medida_etiqueta;
  double pun_vl_preco_unidade_medida = 0;
  double pun_vl_custo_unitario = 0;
  double pun_vl_custo_medio = 0;
  double pun_vl_ad_rem_cbs = 0;
  double pun_vl_ad_rem_ibs = 0;
  int32_t ctp_cd_cbs_ibs_classi_trib = 0;
  Currency tid_vl_aliquota;
  double QuantidadeDefinida = 0;  // quantity chosen (memory only)
  int32_t CodigoAbastecimento = 0;  // fueling sold with the product (memory only)

  // ---- Properties whose setters derive or cut (also when read from the table or a package) ----

  // A code of exactly 6 characters is kept without its first one (A90210 -> 90210).
  const std::string& pro_ds_referencia() const { return FPro_ds_referencia; }
  void pro_ds_referencia(std::string valor);
  // The code as it was set, whatever its width: for a product read from the table, the row's own
  // CODPRO. What names this product elsewhere (a sale's item, its barcodes): the kept code of a
  // six-character one may be another product's code.
  const std::string& CodigoGravado() const { return FCodigoGravado; }
  // Cut to 35 characters.
  const std::string& pro_ds_produto() const { return FPro_ds_produto; }
  void pro_ds_produto(std::string valor);
  // Cut to 20 characters.
  const std::string& pro_ds_resumido() const { return FPro_ds_resumido; }
  void pro_ds_resumido(std::string valor);
  // Also sets pro_fl_desconto: "N" for 0 or less, else "S".
  double pds_vl_pr_desconto() const { return FPds_vl_pr_desconto; }
  void pds_vl_pr_desconto(double valor);
  // Also sets pro_ds_cod_lmc to its decimal text.
  int32_t pro_cd_produto_lmc() const { return FPro_cd_produto_lmc; }
  void pro_cd_produto_lmc(int32_t valor);
  // The table's one-letter types become words (C COMBUSTIVEL, P PRODUTO, I INSUMO, O COMPOSTO,
  // U USO CONSUMO, K KIT, S SERVICO); anything else is kept. pro_fl_possui_lmc becomes "S" for
  // COMBUSTIVEL, else "N".
  const std::string& pro_fl_tipo() const { return FPro_fl_tipo; }
  void pro_fl_tipo(std::string valor);

  // ---- Derived ----

  // Group "001" or type COMBUSTIVEL.
  bool GrupoCombustivel() const;
  // The trimmed main barcode; "SEM GTIN" when it has fewer than 8 characters.
  std::string getCodigoBarras() const;
  // The product must not be sold below zero stock: negative stock not allowed, not a fuel, and
  // an ICMS CST other than 090 and 099.
  bool BloqueiaEstoqueNegativo() const;
  // The registration is complete for a sale: a known CST, an ICMS rate for CST x00 outside the
  // Simples Nacional, a price above 0 and a name.
  bool VerificaCadastroCorretoProduto(bool bpSimplesNacional) const;

  static TDescricaoEntidade Descrever();

 private:
  std::string FPro_ds_referencia;
  std::string FCodigoGravado;
  std::string FPro_ds_produto;
  std::string FPro_ds_resumido;
  std::string FPro_fl_tipo;
  double FPds_vl_pr_desconto = 0;
  int32_t FPro_cd_produto_lmc = 0;
  bool FGrupoCombustivel = false;  // placeholder of the read-only property in the description
};

// One component of a kit.
struct TVinculoInsumo {
  std::string TipoInsumo;  // "fixo" or "variavel"
  std::string NomeInsumo;
  std::string VinculoInsumoFixo;
  std::string VinculoInsumoVariavel;
  std::string PosicaoLivre;
  std::string CodigoInsumo;
};

class TProdutoDao;

// One stock move of a sale, as atualizaEstoque takes it one at a time.
struct TMovimentoEstoque {
  std::string referencia;
  int32_t chave = 0;
  bool estoqueVariavel = false;
  double quantidade = 0;
  int32_t estoque = 0;
};

// The products of one sale, each read once: by key and by code, singly on first use or many in one
// statement. A read by code serves the row that TProdutoDao::ReadReferencia gives (the lowest key
// of the code's rows); a key or code that has no row is kept as the empty product, as its own read
// answers. The sale's stock moves are told to it (EstoqueMovido), so that a product served after
// its stock moved carries the stored quantity, not the one read before. It lives for one sale:
// another sale reads its products again.
class TProdutosDaVenda {
 public:
  explicit TProdutosDaVenda(TConexao& conexao) : conexao_(conexao) {}

  const TProduto& PorChave(int32_t chave);
  const TProduto& PorCodigo(const std::string& codigo);
  // One statement for the keys (codes) not yet read.
  void LerChaves(const std::vector<int32_t>& chaves);
  void LerCodigos(const std::vector<std::string>& codigos);
  // The product of that key now holds qtdeat = quantidade (as the move's statement returned it).
  void EstoqueMovido(int32_t chave, double quantidade);

 private:
  TConexao& conexao_;
  std::map<int32_t, TProduto> porChave_;
  std::map<std::string, TProduto> porCodigo_;
};

// Product queries over the caller's connection. Results belong to the caller. "Data package"
// results are client-dataset XML texts. Database errors propagate unchanged.
class TProdutoDao : public TGenericDAO<TProduto> {
 public:
  using TGenericDAO::TGenericDAO;

  // ---- Reads (an empty product, key 0, when none matches) ----
  TProduto ReadReferencia(std::string_view referencia);
  TProduto ReadIDQ(int32_t chave);
  std::vector<TProduto> ReadListaPorTipo(std::string_view tipo);  // active products of that type word
  TProduto readPorCodigoExterno(std::string_view codigo);
  // The first product whose loyalty code equals the code, or (either one, when both are given)
  // one of whose barcodes, padded to 14 digits or not, or whose partner EAN padded to 14 contains
  // the barcode. Neither given: an empty product.
  TProduto readPorCodigoPremmiaBarras(std::string_view codigoPremmia, std::string_view codigoBarras);

  // ---- Stock ----

  // Decrements the stock of the product sold (total and the location's balance row); a kit, unless
  // its stock is variable, is expanded into its components, recursively. A kit that leads back to
  // itself raises Erro (the caller's transaction rolls the sale back). Runs on the caller's
  // transaction and commits nothing.
  void atualizaEstoque(std::string_view psReferenciaProduto, int32_t piCdProduto, bool pbEstoqueVariavel,
                       double pdQuantidade, int32_t piCdEstoque);
  // The same, the sold product (not a kit's components) taken from the sale's products, which
  // learn the stored quantity the move leaves.
  void atualizaEstoque(std::string_view psReferenciaProduto, int32_t piCdProduto, bool pbEstoqueVariavel,
                       double pdQuantidade, int32_t piCdEstoque, TProdutosDaVenda& produtosDaVenda);
  // The moves of a sale's items in their order, as that call one after another writes and logs
  // them, in two statements: one for the products' quantities, one for the balances. A product
  // moved twice moves by each quantity in turn; the rows are locked in key order.
  void atualizaEstoque(const std::vector<TMovimentoEstoque>& movimentos, TProdutosDaVenda& produtosDaVenda);
  // The quantity that may be sold: 9999999 when nothing blocks negative stock or for a kit, else
  // the balance of the sellable locations that compare with the location (0: all of them).
  // psComparador is one of =, <>, <, >, <=, >=; anything else raises Erro.
  double QuantidadeDisponivelEmEstoque(int32_t piIdqProduto, int32_t piCdEstoque, std::string_view psComparador,
                                       bool ConfigPDVBloqueiaEstoqueNegativo);

  // ---- Barcodes ----
  std::string readCodigoBarrasNfce(std::string_view referencia);  // main first; "SEM GTIN" when none
  bool existeCodigoBarras(std::string_view referencia, std::string_view codigoBarras);
  std::string CodigoBarraReferencia(std::string_view referencia);
  std::string CodigoBarraReferenciaPrincipal(std::string_view referencia, bool somentePrincipal);
  std::string CodigoDeBarras(std::string_view referencia);  // all, joined by " / "
  std::string LerProdutoPeloCodigoDeBarras(std::string_view codigoBarras);    // the product code
  std::string GetCodigoBarraToCodigoProduto(std::string_view codigoBarras);  // the same, bound parameter

  // ---- Single values ----
  std::string DescricaoANP(std::string_view codigoAnp);
  int32_t RetornaQuantidadeComplementosGratuitos(std::string_view referencia);
  bool VerificaDisponibilidadeCashBackGrupo(std::string_view referencia);
  bool VerificaDisponibilidadeDescontoCashBackGrupo(std::string_view referencia);
  // Mileage redemption: ipp_cd_qtd_km above 0 and today (the injectable clock) within
  // ipp_dt_ini..ipp_dt_fim.
  bool LiberadoResgateKVM(std::string_view referencia);
  // The vehicle's product list when it has one, else the customer's; no list allows every product.
  bool ProdutosLiberadoParaOCliente(std::string_view psCliente, std::string_view psProduto,
                                    int32_t pClvCdClienteVeiculo);
  void atualizarPrecoProduto(std::string_view referencia, double valor);

  // ---- Fleet programme ----
  // The price at the level of EMPRESA.UNN_FL_PRECO_PRO_FROTAS (A VALVENDA, B pun_vl_tabela_preco,
  // C pun_vl_preco_venda_c; A when the setting is none of them).
  double consultarPrecoProFrotas(int32_t chave);
  TResultado consultarProdutosProFrotasPrecosModificados();

  // ---- Lists ----
  TResultado ConsultarProdutos();  // CONSULTA_PRODUTO
  TResultado ConsultarProdutos(std::string_view pBuscaTexto, std::string_view pBarCode,
                               const TConfigPistaPDV& vConfPistaPDV, int32_t cdEstoque);
  TResultado ConsultarProdutosVendidos(std::string_view pBuscaTexto, std::string_view pBarCode,
                                       const TConfigPistaPDV& vConfPistaPDV, int32_t cdEstoque);
  std::vector<TVinculoInsumo> ConsultarVinculoInsumo(std::string_view ReferenciaProduto);
  std::string ConsultarListaProdutos(std::string_view psParametro);
  std::string ConsultarListaGrupos(std::string_view psParametro);
  std::string ConsultarListaSubGrupos(std::string_view psParametro);
  // FiltroSQL (and the clause of ConsultaDadosProduto) may hold only conditions
  // "column operator value" joined by AND (the clause also a leading WHERE and an ORDER BY over
  // columns): each column must be a mapped column or property of TProduto, each value a quoted
  // text or a number; the statement is rebuilt from those parts. Anything else raises Erro.
  std::string ConsultarTabela(std::string_view psParametro);
  std::string ConsultaDadosProduto(std::string_view filtro);
  void consultarPrecosTabelaPreco(TDataSetMemoria& destino);
  TResultado ConsultarProdutosBuscaPreco();
  std::vector<TProduto> ConsultarProdutosInforlub();

  // ---- Images ----
  // Creates the image folders when the machine is connected; nothing is downloaded. Never fails.
  void ConsultaImagem();
  void CriarPastaImagens();

 private:
  struct PlanoEstoque;
  void AtualizarEstoque(const std::vector<TMovimentoEstoque>& movimentos, TProdutosDaVenda* produtosDaVenda);
  void PlanejarEstoque(std::string referencia, int32_t chave, bool estoqueVariavel, double quantidade,
                       int32_t estoque, std::vector<std::pair<int32_t, std::string>>& kits,
                       TProdutosDaVenda* produtosDaVenda, PlanoEstoque& plano);
  void MoverEstoque(PlanoEstoque& plano, TProdutosDaVenda* produtosDaVenda);
  std::string PrimeiroTexto(const std::string& sql);
};

}  // namespace vorzo
