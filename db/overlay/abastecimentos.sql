-- The fueling date is a date (queries add the time to it and compare it with today).
ALTER TABLE abastecimentos ALTER COLUMN data TYPE date;
-- Columns outside the mapping that the table's rules read.
ALTER TABLE abastecimentos ADD COLUMN IF NOT EXISTS tolvani varchar;
ALTER TABLE abastecimentos ADD COLUMN IF NOT EXISTS controle_origem integer;
-- UUIDs of new fuelings come from the database (uuid_generate_v4).
CREATE EXTENSION IF NOT EXISTS "uuid-ossp";
-- The seal table as the schema lists create it; a table generated from the seal's mapping gets
-- the same constraints (one seal row per fueling).
CREATE TABLE IF NOT EXISTS cripto (
  cri_id_cripto serial primary key,
  cri_id_registro integer not null,
  cri_ds_md5 varchar(32)
);
ALTER TABLE cripto ALTER COLUMN cri_id_registro SET NOT NULL;
ALTER TABLE cripto ALTER COLUMN cri_ds_md5 TYPE varchar(32);
CREATE UNIQUE INDEX IF NOT EXISTS cripto_cri_id_registro_idx ON cripto (cri_id_registro);
-- The columns of other tables that the fueling rules below read, for a schema that has no
-- mapping of those tables; a table made by its mapping still gets the column it lacks.
CREATE TABLE IF NOT EXISTS itemped (idabast integer);
ALTER TABLE itemped ADD COLUMN IF NOT EXISTS idabast integer;
CREATE TABLE IF NOT EXISTS afericao (afe_cd_abastecimento integer);
ALTER TABLE afericao ADD COLUMN IF NOT EXISTS afe_cd_abastecimento integer;
CREATE TABLE IF NOT EXISTS produtos (codpro varchar, valvenda double precision);
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS codpro varchar;
ALTER TABLE produtos ADD COLUMN IF NOT EXISTS valvenda double precision;
-- The indexes the fueling statements and rules need once the tables have a station's size (the
-- service's start warns about each one a station lacks): the open fuelings of a pump newest
-- first, the sale item, gauging and split rows of a fueling, a product by its code.
CREATE INDEX IF NOT EXISTS abastecimentos_abertos_bomba_idx ON abastecimentos (bomba, controle)
  WHERE imprimiu IS NULL;
CREATE INDEX IF NOT EXISTS abastecimentos_controle_origem_idx ON abastecimentos (controle_origem);
CREATE INDEX IF NOT EXISTS itemped_idabast_idx ON itemped (idabast);
CREATE INDEX IF NOT EXISTS afericao_afe_cd_abastecimento_idx ON afericao (afe_cd_abastecimento);
CREATE INDEX IF NOT EXISTS produtos_codpro_idx ON produtos (codpro);
-- Tables that the fueling queries read and no entity maps: the prepaid payments of fuelings and
-- the card prices (with just the columns read here).
CREATE TABLE IF NOT EXISTS abastecimento_pre_pago (abp_cd_abastecimento integer);
ALTER TABLE abastecimento_pre_pago ADD COLUMN IF NOT EXISTS abp_cd_abastecimento integer;
ALTER TABLE abastecimento_pre_pago ADD COLUMN IF NOT EXISTS abp_bl_desconto boolean DEFAULT false NOT NULL;
CREATE TABLE IF NOT EXISTS cartao_preco (crp_ds_cartao varchar);
ALTER TABLE cartao_preco ADD COLUMN IF NOT EXISTS crp_ds_cartao varchar;
ALTER TABLE cartao_preco ADD COLUMN IF NOT EXISTS crp_ds_produto_referencia varchar;
ALTER TABLE cartao_preco ADD COLUMN IF NOT EXISTS crp_ds_prazo_referencia varchar;
ALTER TABLE cartao_preco ADD COLUMN IF NOT EXISTS crp_fl_tipo_transacao varchar;
-- The aggregates first and last: the first (last) non-null value in the order the rows come.
CREATE OR REPLACE FUNCTION first_agg(anyelement, anyelement) RETURNS anyelement
  LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT $1 $$;
CREATE OR REPLACE AGGREGATE first(anyelement) (SFUNC = first_agg, STYPE = anyelement);
CREATE OR REPLACE FUNCTION last_agg(anyelement, anyelement) RETURNS anyelement
  LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT $2 $$;
CREATE OR REPLACE AGGREGATE last(anyelement) (SFUNC = last_agg, STYPE = anyelement);
-- The sale state of a fueling only moves to a value the rest of the row backs: "S" (sold) needs
-- its sale item, "A" its gauging, "F" the fuelings it was split into, "X" (rejected) a reason,
-- "U" and "E" the same letter in tolvani. Back to null (open) is allowed.
CREATE OR REPLACE FUNCTION abastecimentos_fc_imprimiu() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.imprimiu IS NOT DISTINCT FROM OLD.imprimiu OR NEW.imprimiu IS NULL THEN
    RETURN NULL;
  END IF;
  IF NEW.imprimiu NOT IN ('F', 'A', 'S', 'X', 'E', 'U') THEN
    RAISE EXCEPTION 'Erro';
  END IF;
  IF NEW.imprimiu = 'X' AND coalesce(trim(NEW.motivo_erro), '') = '' THEN
    RAISE EXCEPTION 'Erro';
  END IF;
  IF NEW.imprimiu IN ('U', 'E') AND NEW.tolvani IS DISTINCT FROM NEW.imprimiu THEN
    RAISE EXCEPTION 'Erro';
  END IF;
  IF NEW.imprimiu = 'S' AND NOT EXISTS (SELECT 1 FROM itemped i WHERE i.idabast = NEW.controle) THEN
    RAISE EXCEPTION 'Quitação do abastecimento com dados invalidos';
  END IF;
  IF NEW.imprimiu = 'A' AND NOT EXISTS (SELECT 1 FROM afericao f WHERE f.afe_cd_abastecimento = NEW.controle) THEN
    RAISE EXCEPTION 'Afericao com dados invalidos';
  END IF;
  IF NEW.imprimiu = 'F' AND NOT EXISTS (SELECT 1 FROM abastecimentos o WHERE o.controle_origem = NEW.controle) THEN
    RAISE EXCEPTION 'Fracionamento com dados invalidos';
  END IF;
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS abastecimento_imprimiu ON abastecimentos;
CREATE TRIGGER abastecimento_imprimiu AFTER UPDATE ON abastecimentos
  FOR EACH ROW EXECUTE FUNCTION abastecimentos_fc_imprimiu();
-- Litres, amount and unit price are what the pump delivered: only the support user corrects them.
CREATE OR REPLACE FUNCTION abastecimentos_fc_alteracao() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF (NEW.litros IS DISTINCT FROM OLD.litros OR NEW.total IS DISTINCT FROM OLD.total
      OR NEW.pu IS DISTINCT FROM OLD.pu) AND current_user <> 'suporte' THEN
    RAISE EXCEPTION 'Permison Denied';
  END IF;
  RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS abastecimento_alteracao ON abastecimentos;
CREATE TRIGGER abastecimento_alteracao BEFORE UPDATE ON abastecimentos
  FOR EACH ROW EXECUTE FUNCTION abastecimentos_fc_alteracao();
-- A fueling that a sale item already took cannot be left open by any update.
CREATE OR REPLACE FUNCTION abastecimentos_fc_pago() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.imprimiu IS NULL AND EXISTS (SELECT 1 FROM itemped i WHERE i.idabast = NEW.controle) THEN
    RAISE EXCEPTION 'Abastecimento já foi finalizado em outra venda';
  END IF;
  RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS abastecimento_pago ON abastecimentos;
CREATE TRIGGER abastecimento_pago BEFORE UPDATE ON abastecimentos
  FOR EACH ROW EXECUTE FUNCTION abastecimentos_fc_pago();
-- A split fueling stays split.
CREATE OR REPLACE FUNCTION abastecimentos_fc_frac_valid() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF OLD.imprimiu = 'F' AND NEW.imprimiu IS DISTINCT FROM 'F' THEN
    RAISE EXCEPTION 'Abastecimento Fracionado não pode ser alterado!';
  END IF;
  RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS abastecimento_frac_valid ON abastecimentos;
CREATE TRIGGER abastecimento_frac_valid BEFORE UPDATE ON abastecimentos
  FOR EACH ROW EXECUTE FUNCTION abastecimentos_fc_frac_valid();
-- A fueling stored without a registered price takes its product's sale price, else its own.
CREATE OR REPLACE FUNCTION set_abt_vl_preco_cadastro() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  preco double precision;
BEGIN
  IF coalesce(NEW.abt_vl_preco_cadastro, 0) = 0 THEN
    SELECT p.valvenda INTO preco FROM produtos p WHERE p.codpro = NEW.codpro LIMIT 1;
    NEW.abt_vl_preco_cadastro := coalesce(preco, NEW.pu);
  END IF;
  RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS abastecimentos_tr1 ON abastecimentos;
CREATE TRIGGER abastecimentos_tr1 BEFORE INSERT ON abastecimentos
  FOR EACH ROW EXECUTE FUNCTION set_abt_vl_preco_cadastro();
-- Partner-programme flags of a fueling that only the partner queues read.
ALTER TABLE abastecimentos ADD COLUMN IF NOT EXISTS abt_bl_integracao_xodoapp boolean DEFAULT false;
ALTER TABLE abastecimentos ADD COLUMN IF NOT EXISTS abt_cd_status_sem_parar integer;
-- The duplicate test of a fueling read from a controller: its raw record among every stored one.
CREATE INDEX IF NOT EXISTS abastecimentos_string_full_idx ON abastecimentos (btrim(string_full));
