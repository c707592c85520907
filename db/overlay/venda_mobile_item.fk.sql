-- An item belongs to its staged sale and names a product and, for fuel, the fueling it settles.
ALTER TABLE venda_mobile_item ADD CONSTRAINT venda_mobile_item_vmi_cd_venda_mobile_fkey
  FOREIGN KEY (vmi_cd_venda_mobile) REFERENCES venda_mobile (vmo_cd_venda_mobile);
ALTER TABLE venda_mobile_item ADD CONSTRAINT venda_mobile_item_vmi_cd_produto_fkey
  FOREIGN KEY (vmi_cd_produto) REFERENCES produtos (idq);
ALTER TABLE venda_mobile_item ADD CONSTRAINT venda_mobile_item_vmi_cd_abastecimento_fkey
  FOREIGN KEY (vmi_cd_abastecimento) REFERENCES abastecimentos (controle);
