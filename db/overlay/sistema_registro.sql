-- Run records of the programs that share the station database (the POS program's list creates
-- the table; the server writes one row per run and its end).
CREATE TABLE IF NOT EXISTS sistema_registro (
  sre_cd_registro    INTEGER NOT NULL,
  sre_ts_servidor    TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),
  sre_ts_inicio      TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),
  sre_ts_fim         TIMESTAMP WITHOUT TIME ZONE,
  sre_ds_ip          VARCHAR(20),
  sre_ds_nomeip      VARCHAR(50),
  sre_ds_app         VARCHAR(50),
  sre_ds_versao      VARCHAR(50),
  sre_ds_usuario     VARCHAR(3),
  CONSTRAINT sistema_registro_pkey PRIMARY KEY(sre_cd_registro)
);
ALTER TABLE sistema_registro ALTER COLUMN sre_ds_usuario TYPE VARCHAR(30);
ALTER TABLE sistema_registro ADD COLUMN IF NOT EXISTS sre_bl_aplicacao boolean;
