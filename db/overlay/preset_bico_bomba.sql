-- The moment the POS program queued the preset; no mapping holds it, the queries order by it.
ALTER TABLE preset_bico_bomba ADD COLUMN IF NOT EXISTS datapreset timestamp;
-- The reference sequence of presets (drawn by getProximoReferencia).
CREATE SEQUENCE IF NOT EXISTS preset_codi_seq;
