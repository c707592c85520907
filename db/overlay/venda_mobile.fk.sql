-- The staged sale's cash shift and employee.
ALTER TABLE venda_mobile ADD CONSTRAINT venda_mobile_vmo_cd_caixa_fkey
  FOREIGN KEY (vmo_cd_caixa) REFERENCES fechacaixa (cai_cd_caixa);
ALTER TABLE venda_mobile ADD CONSTRAINT venda_mobile_vmo_cd_funcionario_fkey
  FOREIGN KEY (vmo_cd_funcionario) REFERENCES funcionarios (idq);
