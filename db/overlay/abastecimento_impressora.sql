-- The station's table has a serial key: rows inserted without it draw from the same sequence
-- the data layer reads.
ALTER TABLE abastecimento_impressora ALTER COLUMN abi_cd_abastecimento_impressora
  SET DEFAULT nextval('abastecimento_impressora_abi_cd_abastecimento_impressora_seq');
ALTER SEQUENCE abastecimento_impressora_abi_cd_abastecimento_impressora_seq
  OWNED BY abastecimento_impressora.abi_cd_abastecimento_impressora;
