-- Columns of the nozzle table that only queries use.
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_cd_max_abastecimentos integer DEFAULT 0;
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_bl_validar_produto boolean DEFAULT false;
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS pdvaux char(3);
ALTER TABLE bombas ADD COLUMN IF NOT EXISTS bic_ts_ultima_integracao timestamp;
