-- Published versions of each program, read by the server's update check. The notification text
-- is read beside the other columns although no statement of the station's lists creates it.
CREATE TABLE IF NOT EXISTS sistema_versao (
  siv_cd_sistema_versao    SERIAL,
  siv_ds_referencia        VARCHAR(100),
  siv_ds_versao            VARCHAR(15),
  siv_ds_link              VARCHAR(250),
  CONSTRAINT sistema_versao_pkey PRIMARY KEY(siv_cd_sistema_versao)
);
ALTER TABLE sistema_versao ADD COLUMN IF NOT EXISTS siv_bl_obrigatoria boolean default False;
ALTER TABLE sistema_versao ADD COLUMN IF NOT EXISTS siv_ds_notificacao VARCHAR(250);
