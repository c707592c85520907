-- The staged sale as the service's upgrade list creates it (with its later additions): the key
-- drawn from its serial sequence, money with two decimals, the sale date a date, and the columns
-- the sale operations always fill required.
ALTER TABLE venda_mobile ALTER COLUMN vmo_cd_venda_mobile SET DEFAULT nextval('venda_mobile_vmo_cd_venda_mobile_seq');
ALTER TABLE venda_mobile ALTER COLUMN vmo_cd_funcionario SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_vl_venda TYPE NUMERIC(18,2);
ALTER TABLE venda_mobile ALTER COLUMN vmo_vl_venda SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_ds_placa TYPE CHAR(8);
ALTER TABLE venda_mobile ALTER COLUMN vmo_dt_venda TYPE DATE;
ALTER TABLE venda_mobile ALTER COLUMN vmo_dt_venda SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_cd_caixa SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_fl_situacao TYPE CHAR(1);
ALTER TABLE venda_mobile ALTER COLUMN vmo_fl_situacao SET DEFAULT 'A';
ALTER TABLE venda_mobile ALTER COLUMN vmo_fl_situacao SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_bl_venda_gerada SET DEFAULT false;
ALTER TABLE venda_mobile ALTER COLUMN vmo_bl_venda_gerada SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_ts_evento SET DEFAULT now();
ALTER TABLE venda_mobile ALTER COLUMN vmo_ts_evento SET NOT NULL;
ALTER TABLE venda_mobile ALTER COLUMN vmo_ds_cliente_referencia TYPE CHAR(5);
-- The staged sale of a sale: its documents find the product keys of its items through it.
CREATE INDEX IF NOT EXISTS venda_mobile_venda_referencia_idx ON venda_mobile (vmo_cd_venda_referencia);
