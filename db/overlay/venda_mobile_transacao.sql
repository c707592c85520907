-- The payments of a staged sale as the upgrade list creates them (with its later additions): the
-- receipt texts and the acquirer's answer required, amounts with two decimals, the time stamp in
-- whole seconds.
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_venda_mobile_transacao SET DEFAULT nextval('venda_mobile_transacao_vmc_cd_venda_mobile_transacao_seq');
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_venda_mobile SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_parcela SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_tipo_transacao SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_fl_status TYPE CHAR(1);
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_fl_status SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_bandeira SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cupom_cliente TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cupom_cliente SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cupom_reduzido TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cupom_reduzido SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cupom_estabelecimento TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cupom_estabelecimento SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_retorno_operadora TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_retorno_operadora SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_ts_transacao TYPE TIMESTAMP(0) WITHOUT TIME ZONE;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_ts_transacao SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_fl_status_operadora TYPE CHAR(1);
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_fl_status_operadora SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_menssagem TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_cartao TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_nsu TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_cd_nsu_autorizadora TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_vl_transacao TYPE NUMERIC(18,2);
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_vl_transacao SET DEFAULT 0;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_vl_transacao SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_fl_tipo TYPE CHAR(1);
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_tx_bandeira TYPE TEXT;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_bl_impresso SET DEFAULT false;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_bl_impresso SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_bl_pago_lio SET DEFAULT false;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_bl_pago_lio SET NOT NULL;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_bl_gerada_api SET DEFAULT false;
ALTER TABLE venda_mobile_transacao ALTER COLUMN vmc_bl_gerada_api SET NOT NULL;
