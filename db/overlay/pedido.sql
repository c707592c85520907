-- Sale codes come from this sequence (the sale data access draws them; the table has no default).
CREATE SEQUENCE IF NOT EXISTS pedido_codi_seq;
-- Columns of PEDIDO outside the sale mapping that the sale queries read or set: the back office's
-- numeric sale id and the flags and keys of the partner programmes.
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_cd_venda integer;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_integracao_clubpetro boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_cancelada_clubpetro boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_integracao_fidelidade_clubpetro boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_tx_integracao_fidelidade_clubpetro varchar;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_ds_global_id_club_petro varchar;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_integracao_agrisal boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_integracao_farol boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_integracao_premmia boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_bl_integracao_onfacil boolean DEFAULT false;
ALTER TABLE pedido ADD COLUMN IF NOT EXISTS ven_ds_referencia_premmia varchar;
-- Tables of the sale's items, payment lines, payment terms and SAT coupons, with the columns that
-- the sale queries read, for a schema that has no mapping of them; a table made by its mapping
-- still gets each column it lacks.
CREATE TABLE IF NOT EXISTS itemped (vei_cd_itemped integer);
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS pedido varchar;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS codpec varchar;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS quant double precision;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS valunit double precision;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS valitem double precision;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS cstsai varchar;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS controle integer;
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS idabast integer;
CREATE TABLE IF NOT EXISTS formaspagrecebida (id integer);
ALTER TABLE formaspagrecebida ADD COLUMN IF NOT EXISTS nomeforma varchar;
ALTER TABLE formaspagrecebida ADD COLUMN IF NOT EXISTS valor double precision;
ALTER TABLE formaspagrecebida ADD COLUMN IF NOT EXISTS pedido varchar;
ALTER TABLE formaspagrecebida ADD COLUMN IF NOT EXISTS codpra varchar;
CREATE TABLE IF NOT EXISTS prazos (codpra varchar PRIMARY KEY);
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS nompra varchar;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS tpprazo varchar;
ALTER TABLE prazos ADD COLUMN IF NOT EXISTS ativo varchar;
CREATE TABLE IF NOT EXISTS clientes_prazo (cliente varchar, codpra varchar, padrao varchar);
CREATE TABLE IF NOT EXISTS sat (sat_cd_sat integer);
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_ds_pedido varchar;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_cd_numero integer;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_cd_numero_serie integer;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_ds_chave varchar;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_dt_recibo date;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_fl_status varchar;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_tx_xml varchar;
ALTER TABLE sat ADD COLUMN IF NOT EXISTS sat_fl_tolvani varchar;
