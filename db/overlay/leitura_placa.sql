-- Tables the plate-reading queries read and no entity maps. The camera integration writes the
-- zones; the POS program writes the plate unblocks.
CREATE TABLE IF NOT EXISTS zona_camera (
  zca_cd_zona_camera integer PRIMARY KEY,
  zca_ds_descricao varchar
);
CREATE TABLE IF NOT EXISTS desbloqueio_placa (
  dbp_ds_placa varchar,
  dbp_ts_vencimento timestamp
);
