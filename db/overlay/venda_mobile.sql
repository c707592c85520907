-- Sales staged on a mobile terminal, as the service's upgrade list creates them (with its later
-- additions), for tests and the local run: a sale, its items and its card transactions.
CREATE TABLE IF NOT EXISTS venda_mobile (
  vmo_cd_venda_mobile SERIAL,
  vmo_cd_funcionario INTEGER NOT NULL,
  vmo_vl_venda NUMERIC(18,2) NOT NULL,
  vmo_ds_placa CHAR(8),
  vmo_dt_venda DATE NOT NULL,
  vmo_cd_caixa INTEGER NOT NULL,
  vmo_cd_km INTEGER,
  vmo_fl_situacao CHAR(1) DEFAULT 'A' NOT NULL,
  vmo_cd_pdv INTEGER,
  vmo_cd_venda_referencia INTEGER,
  vmo_bl_venda_gerada BOOLEAN DEFAULT false NOT NULL,
  PRIMARY KEY (vmo_cd_venda_mobile)
);
ALTER TABLE venda_mobile ADD COLUMN IF NOT EXISTS vmo_ts_evento TIMESTAMP WITHOUT TIME ZONE DEFAULT now() NOT NULL;
ALTER TABLE venda_mobile ADD COLUMN IF NOT EXISTS vmo_ds_cliente_referencia CHAR(5);
