-- Columns of PRODUTOS outside the product mapping.
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS ipp_dt_ini date;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS ipp_dt_fim date;
-- Tables that the product and stock queries read and no entity maps.
CREATE TABLE IF NOT EXISTS produto_cbarra (
  codproduto varchar,
  cbarra varchar,
  pcb_bl_principal boolean
);
CREATE TABLE IF NOT EXISTS estoque (
  est_cd_estoque integer PRIMARY KEY,
  est_bl_venda_pdv boolean
);
CREATE TABLE IF NOT EXISTS saldo_estoque (
  sle_cd_produto integer,
  sle_cd_estoque integer,
  sle_vl_estoque double precision,
  sle_vl_padrao double precision,
  PRIMARY KEY (sle_cd_produto, sle_cd_estoque)
);
CREATE TABLE IF NOT EXISTS produtos_insumos (
  codpro_composto varchar,
  codpro_insumo varchar,
  quantidade double precision,
  itens_variavel json
);
CREATE TABLE IF NOT EXISTS grupos (
  idq integer PRIMARY KEY,
  codi varchar,
  grupo varchar,
  imagemtouch integer,
  pgr_cd_imagem integer,
  pgr_bl_cash_back boolean,
  pgr_bl_resgatar_cash_back boolean,
  pgr_fl_inforlub varchar
);
CREATE TABLE IF NOT EXISTS produto_sub_grupo (
  psg_cd_produto_sub_grupo integer PRIMARY KEY,
  psg_ds_produto_sub_grupo varchar,
  psg_cd_produto_sub_grupo_pai integer,
  psg_cd_produto_grupo integer,
  psg_cd_imagem integer
);
CREATE TABLE IF NOT EXISTS anp (
  anp_ds_codigo_anp varchar,
  anp_ds_produto varchar
);
CREATE TABLE IF NOT EXISTS cliente_veiculo_produto (
  cvp_ds_cliente_referencia varchar,
  cvp_cd_cliente_veiculo integer,
  cvp_ds_produto_referencia varchar
);
CREATE TABLE IF NOT EXISTS clientes_produtos (
  cliente varchar,
  codpro varchar
);
CREATE TABLE IF NOT EXISTS centrocusto (
  idq integer PRIMARY KEY,
  codcc varchar
);
CREATE TABLE IF NOT EXISTS centro_custo_produto (
  ccp_cd_centro_custo integer,
  pro_ds_referencia varchar
);
CREATE TABLE IF NOT EXISTS preco_pro_frotas (
  ppf_cd_produto integer,
  ppf_vl_preco double precision
);
-- The price level of the fleet programmes, a company column outside the company mapping.
ALTER TABLE IF EXISTS empresa ADD COLUMN IF NOT EXISTS unn_fl_preco_pro_frotas varchar;
-- The raffle rule of a product, outside the product mapping: coupons per step of the item total
-- above a threshold.
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS prs_vl_sorteio_a_partir_de double precision;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS prs_vl_sorteio_a_cada double precision;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS prs_cd_quant_vias_cupom_sorteio integer;
-- A sale reads its products by code.
CREATE INDEX IF NOT EXISTS produtos_codpro_idx ON produtos (codpro);
