-- Columns of preco_especial outside the special-price mapping: the days a price applies, the
-- card transaction it is for (0 any, 1 credit, 2 debit, 3 voucher, 4 digital wallet, 5 PIX), the
-- row's id, whether the sale price is its base and the change percentage.
ALTER TABLE preco_especial ADD COLUMN IF NOT EXISTS prt_ds_dias_permitidos varchar;
ALTER TABLE preco_especial ADD COLUMN IF NOT EXISTS transacao integer;
ALTER TABLE preco_especial ADD COLUMN IF NOT EXISTS id integer;
ALTER TABLE preco_especial ADD COLUMN IF NOT EXISTS fl_bc_preco_venda varchar;
ALTER TABLE preco_especial ADD COLUMN IF NOT EXISTS vl_percentual_troco double precision;
-- Tables that the special-price queries read and no entity of theirs maps. Each column is added
-- on its own as well, so that a table made by another mapping still gets the columns these
-- queries read.
CREATE TABLE IF NOT EXISTS produtos (
  idq integer,
  codpro varchar,
  valvenda double precision,
  custo double precision
);
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS idq integer;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS codpro varchar;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS valvenda double precision;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS custo double precision;
CREATE TABLE IF NOT EXISTS tabela_preco (
  prt_cd_produto_tabela integer PRIMARY KEY,
  prt_bl_ativo boolean,
  prt_ds_dias_permitidos varchar
);
CREATE TABLE IF NOT EXISTS tabela_preco_produto (
  ptp_cd_produto_tabela integer,
  ptp_ds_produto varchar,
  ptp_vl_preco double precision,
  ptp_fl_tipo varchar
);
CREATE TABLE IF NOT EXISTS tabela_preco_prazo (
  tpp_cd_produto_tabela integer,
  tpp_ds_prazo varchar
);
CREATE TABLE IF NOT EXISTS preco_especial_cortesia (
  tabela integer,
  codpro varchar,
  preco double precision,
  tipo varchar,
  prt_ds_dias_permitidos varchar,
  fl_bc_preco_venda varchar
);
CREATE TABLE IF NOT EXISTS venda_item_precos (
  vip_cd_venda integer,
  vip_cd_controle integer,
  vip_cd_controle_vep integer,
  vip_cd_controle_vei integer,
  vip_bl_confirmado boolean,
  vip_vl_desconto_item double precision,
  vip_vl_preco_aplicado double precision,
  vip_vl_quantidade_falta double precision,
  vip_vl_quantidade_paga double precision
);
