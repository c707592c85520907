-- Columns of PRAZOS outside the term mapping: the term's price table and its tag code.
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS pra_cd_prazo_tabela_preco integer;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS pra_ds_cod_sou_tag varchar;
-- The validity of a term's price table (hours of the day, time stamps, permitted days).
CREATE TABLE IF NOT EXISTS prazo_tabela_preco (
  ptp_cd_prazo_tabela_preco integer PRIMARY KEY,
  hora_inicial time,
  hora_final time,
  ptp_ts_inicio_vigencia timestamp,
  ptp_ts_fim_vigencia timestamp,
  ptp_ds_dias_permitidos varchar,
  ptp_bl_hora_dia boolean
);
-- The term types each integration may use.
CREATE TABLE IF NOT EXISTS integracao_prazo (
  inp_cd_integracao integer,
  inp_pra_ds_tipo varchar
);
