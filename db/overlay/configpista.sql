-- The settings of the points of sale, one row per POS, group and key; the POS program creates and
-- fills it. No entity maps it (the server reads it as key/value rows), so whoever needs it for a
-- test or the local run creates it from this file.
CREATE TABLE IF NOT EXISTS configpista (
  codpdv text,
  grupo text,
  chave_configuracao text,
  valor_configuracao text,
  valor_padrao text
);
-- The reading cycle marks the rows it rewrites for the back office's integration.
ALTER TABLE configpista ADD COLUMN IF NOT EXISTS integracaoweb varchar;
