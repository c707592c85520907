-- The card transactions of a staged mobile sale (the upgrade list's table with its later
-- additions).
CREATE TABLE IF NOT EXISTS venda_mobile_transacao (
  vmc_cd_venda_mobile_transacao SERIAL,
  vmc_cd_venda_mobile INTEGER NOT NULL,
  vmc_cd_parcela INTEGER NOT NULL,
  vmc_cd_tipo_transacao INTEGER NOT NULL,
  vmc_fl_status CHAR(1) NOT NULL,
  vmc_cd_bandeira INTEGER NOT NULL,
  vmc_tx_cupom_cliente TEXT NOT NULL,
  vmc_tx_cupom_reduzido TEXT NOT NULL,
  vmc_tx_cupom_estabelecimento TEXT NOT NULL,
  vmc_tx_retorno_operadora TEXT NOT NULL,
  vmc_ts_transacao TIMESTAMP(0) WITHOUT TIME ZONE NOT NULL,
  vmc_fl_status_operadora CHAR(1) NOT NULL,
  vmc_tx_menssagem TEXT,
  vmc_tx_cartao TEXT,
  vmc_cd_nsu TEXT,
  vmc_cd_nsu_autorizadora TEXT,
  vmc_vl_transacao NUMERIC(18,2) DEFAULT 0 NOT NULL,
  vmc_fl_tipo CHAR(1),
  vmc_tx_bandeira TEXT,
  PRIMARY KEY (vmc_cd_venda_mobile_transacao)
);
ALTER TABLE venda_mobile_transacao ADD COLUMN IF NOT EXISTS vmc_bl_impresso BOOLEAN DEFAULT false NOT NULL;
ALTER TABLE venda_mobile_transacao ADD COLUMN IF NOT EXISTS vmc_bl_pago_lio BOOLEAN DEFAULT false NOT NULL;
ALTER TABLE venda_mobile_transacao ADD COLUMN IF NOT EXISTS adm_cd_gestora INTEGER;
ALTER TABLE venda_mobile_transacao ADD COLUMN IF NOT EXISTS vmc_bl_gerada_api BOOLEAN DEFAULT false NOT NULL;
