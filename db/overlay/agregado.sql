-- Tables that the vehicle queries read and no entity of theirs maps: the drivers linked to each
-- vehicle, the products each vehicle may take, the commitment notes with their products and
-- customers (the product and customer by their numeric keys, produtos.idq and clientes.idq), and
-- the sales table's columns that the odometer query reads. Each column is added on its own as
-- well, so that a table made by another mapping still gets the columns these queries read.
CREATE TABLE IF NOT EXISTS cliente_veiculo_motorista (
  cvm_cd_cliente_veiculo integer,
  cvm_cd_cliente_motorista integer
);
CREATE TABLE IF NOT EXISTS cliente_veiculo_produto (
  cvp_ds_cliente_referencia varchar,
  cvp_cd_cliente_veiculo integer,
  cvp_ds_produto_referencia varchar
);
CREATE TABLE IF NOT EXISTS nota_empenho (
  nem_cd_nota_empenho integer PRIMARY KEY,
  nem_dt_inicio date,
  nem_dt_encerramento date
);
CREATE TABLE IF NOT EXISTS nota_empenho_produto (
  nep_cd_nota_empenho integer,
  nep_cd_produto integer,
  nep_vl_saldo_quantidade double precision,
  nep_vl_saldo_dinheiro double precision
);
CREATE TABLE IF NOT EXISTS nota_empenho_cliente (
  nec_cd_nota_empenho integer,
  nec_cd_cliente integer
);
CREATE TABLE IF NOT EXISTS pedido (
  codi integer PRIMARY KEY
);
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS placa varchar;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS km double precision;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS situ varchar;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_ts_venda timestamp;
