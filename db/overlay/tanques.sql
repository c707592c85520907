-- Columns of the tank table outside the mapping: its numeric id and the fuel-book product name.
ALTER TABLE tanques ADD COLUMN IF NOT EXISTS idq integer;
ALTER TABLE tanques ADD COLUMN IF NOT EXISTS prl_ds_produto_lmc varchar;
