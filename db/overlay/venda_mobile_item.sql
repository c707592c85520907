-- The items of a staged sale as the upgrade list creates them (with its later additions).
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_cd_venda_mobile_item SET DEFAULT nextval('venda_mobile_item_vmi_cd_venda_mobile_item_seq');
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_cd_venda_mobile SET NOT NULL;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_cd_produto SET NOT NULL;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_quantidade TYPE NUMERIC(18,3);
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_quantidade SET NOT NULL;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_unitario TYPE NUMERIC(18,3);
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_unitario SET NOT NULL;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_item TYPE NUMERIC(18,2);
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_item SET NOT NULL;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_acrescimo TYPE NUMERIC(18,2);
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_acrescimo SET DEFAULT 0;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_acrescimo SET NOT NULL;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_desconto TYPE NUMERIC(18,2);
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_desconto SET DEFAULT 0;
ALTER TABLE venda_mobile_item ALTER COLUMN vmi_vl_desconto SET NOT NULL;
