-- The items of a staged mobile sale (the upgrade list's table with its later additions).
CREATE TABLE IF NOT EXISTS venda_mobile_item (
  vmi_cd_venda_mobile_item SERIAL,
  vmi_cd_venda_mobile INTEGER NOT NULL,
  vmi_cd_produto INTEGER NOT NULL,
  vmi_vl_quantidade NUMERIC(18,3) NOT NULL,
  vmi_vl_unitario NUMERIC(18,3) NOT NULL,
  vmi_vl_item NUMERIC(18,2) NOT NULL,
  vmi_cd_abastecimento INTEGER,
  PRIMARY KEY (vmi_cd_venda_mobile_item)
);
ALTER TABLE venda_mobile_item ADD COLUMN IF NOT EXISTS vmi_cd_sequencia INTEGER;
ALTER TABLE venda_mobile_item ADD COLUMN IF NOT EXISTS vmi_vl_acrescimo NUMERIC(18,2) DEFAULT 0 NOT NULL;
ALTER TABLE venda_mobile_item ADD COLUMN IF NOT EXISTS vmi_vl_desconto NUMERIC(18,2) DEFAULT 0 NOT NULL;
