-- Columns of the nozzle table that only queries use.
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_cd_max_abastecimentos integer DEFAULT 0;
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_bl_validar_produto boolean DEFAULT false;
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS pdvaux char(3);
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_ts_ultima_integracao timestamp;
-- The toll-tag reader of a nozzle (on or off, and its address).
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_bl_sem_parar boolean DEFAULT false;
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_ds_ip_sem_parar varchar;
