-- Failures recorded against a run of sistema_registro.
CREATE TABLE IF NOT EXISTS sistema_exception (
  sie_cd_exception   SERIAL NOT NULL,
  sie_cd_registro    INTEGER NOT NULL,
  sie_ts_servidor    TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),
  sie_ts_evento      TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),
  sie_ds_tipo        VARCHAR(20),
  sie_ds_classe      VARCHAR(200),
  sie_ds_unit        VARCHAR(200),
  sie_ds_formulario  VARCHAR(200),
  sie_ds_componente  VARCHAR(200),
  sie_ds_descricao   TEXT,
  CONSTRAINT sistema_exception_pkey PRIMARY KEY(sie_cd_exception)
);
