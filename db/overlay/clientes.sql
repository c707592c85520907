-- Columns of CLIENTES outside both customer mappings.
ALTER TABLE clientes ADD COLUMN IF NOT EXISTS cli_ds_cod_sou_tag varchar;
-- Tables that the customer and special-price queries read and no entity of the master records
-- maps: the payment terms, the customers' terms (the default one marked "S" in padrao) and the
-- term discounts. Where the sale entities are described, their mappings make the full PRAZOS and
-- descontos before this runs, and only the columns these queries read are added here (each one
-- on its own, so a table made by a mapping still gets them).
CREATE TABLE IF NOT EXISTS prazos (
  idq integer,
  codpra varchar PRIMARY KEY,
  nompra varchar,
  praven varchar,
  tpprazo varchar,
  ativo varchar,
  pradias integer,
  pra_cd_qtd_parcelas integer
);
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS idq integer;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS nompra varchar;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS praven varchar;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS tpprazo varchar;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS ativo varchar;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS pradias integer;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS pra_cd_qtd_parcelas integer;
CREATE TABLE IF NOT EXISTS clientes_prazo (
  cliente varchar,
  codpra varchar,
  padrao varchar
);
CREATE TABLE IF NOT EXISTS descontos (
  ppe_cd_prazo_preco_especial integer,
  codpra varchar,
  codpro varchar,
  codcli varchar,
  percentual double precision,
  tipo varchar,
  ppe_cd_cliente_grupo integer
);
ALTER TABLE descontos ADD COLUMN IF NOT EXISTS codpra varchar;
ALTER TABLE descontos ADD COLUMN IF NOT EXISTS codcli varchar;
ALTER TABLE descontos ADD COLUMN IF NOT EXISTS ppe_cd_cliente_grupo integer;
