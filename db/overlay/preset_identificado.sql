-- The identified preset table as the server's upgrade list creates it: a serial key and every
-- column required.
ALTER TABLE preset_identificado ALTER COLUMN pri_cd_preset SET DEFAULT nextval('preset_identificado_pri_cd_preset_seq');
ALTER TABLE preset_identificado ALTER COLUMN pri_ds_string_preset TYPE varchar(20);
ALTER TABLE preset_identificado ALTER COLUMN pri_ds_string_preset SET NOT NULL;
ALTER TABLE preset_identificado ALTER COLUMN pri_ds_string_funcionario TYPE varchar(20);
ALTER TABLE preset_identificado ALTER COLUMN pri_ds_string_funcionario SET NOT NULL;
ALTER TABLE preset_identificado ALTER COLUMN pri_ds_cod_concentrador TYPE varchar(2);
ALTER TABLE preset_identificado ALTER COLUMN pri_ds_cod_concentrador SET NOT NULL;
ALTER TABLE preset_identificado ALTER COLUMN pri_vl_valor TYPE numeric(18,3);
ALTER TABLE preset_identificado ALTER COLUMN pri_vl_valor SET NOT NULL;
