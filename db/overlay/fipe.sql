-- The plate cache as the server's upgrade list creates it: every column required, the key drawn
-- from its serial sequence, the event time stamped by the database, one row per plate.
ALTER TABLE fipe ALTER COLUMN fip_cd_fipe SET DEFAULT nextval('fipe_fip_cd_fipe_seq');
ALTER TABLE fipe ALTER COLUMN fip_ds_placa SET NOT NULL;
ALTER TABLE fipe ALTER COLUMN fip_js_dados SET NOT NULL;
ALTER TABLE fipe ALTER COLUMN fip_ds_modelo SET NOT NULL;
ALTER TABLE fipe ALTER COLUMN fip_ds_combustivel SET NOT NULL;
ALTER TABLE fipe ADD COLUMN flp_ts_evento TIMESTAMP(0) WITHOUT TIME ZONE DEFAULT current_timestamp NOT NULL;
CREATE UNIQUE INDEX fipe_idx_fip_ds_placa ON fipe USING btree (fip_ds_placa);
