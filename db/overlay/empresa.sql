-- Columns of the station's EMPRESA that no mapping reads: the schema upgrade's position
-- counters and the age after which open pre-sales are cancelled.
ALTER TABLE empresa ADD COLUMN IF NOT EXISTS idscriptservicos integer;
ALTER TABLE empresa ADD COLUMN IF NOT EXISTS idscriptpdv integer;
ALTER TABLE empresa ADD COLUMN IF NOT EXISTS unn_cd_pre_venda_dias_aberta integer;
-- The station's code at the toll-tag operator.
ALTER TABLE empresa ADD COLUMN IF NOT EXISTS unn_ds_codigo_sem_parar varchar;
