-- The device table as system management creates it where it is missing: the code drawn from its
-- serial sequence, one row per system and network adapter, the widths of the station's table.
CREATE SEQUENCE IF NOT EXISTS sistema_dispositivo_sid_cd_codigo_seq OWNED BY sistema_dispositivo.sid_cd_codigo;
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_cd_codigo SET DEFAULT nextval('sistema_dispositivo_sid_cd_codigo_seq');
ALTER TABLE sistema_dispositivo DROP CONSTRAINT sistema_dispositivo_pkey;
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_cd_codigo SET NOT NULL;
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_sistema TYPE varchar(50);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_dispositivo_mac TYPE varchar(250);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_dispositivo_nome TYPE varchar(250);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_versao TYPE varchar(20);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_bd TYPE varchar(50);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_ip_dispositivo TYPE varchar(20);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_ip_bd TYPE varchar(20);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ds_ip_real TYPE varchar(20);
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ts_cadastro SET DEFAULT now();
ALTER TABLE sistema_dispositivo ALTER COLUMN sid_ts_interacao SET DEFAULT now();
ALTER TABLE sistema_dispositivo ADD CONSTRAINT sistema_dispositivo_pkey PRIMARY KEY (sid_ds_sistema, sid_ds_dispositivo_mac);
