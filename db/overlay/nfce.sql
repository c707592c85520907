-- The cancellation event's XML, written only by the cancellation and mapped by no property.
ALTER TABLE nfce ADD COLUMN IF NOT EXISTS nfc_tx_xml_cancelamento text;
-- The starting number of each NFC-e series (a series without a row starts at 1).
CREATE TABLE IF NOT EXISTS serie_nota (
  serie integer,
  numero integer
);
-- The next number of a series is its highest one plus one, read under the series' lock: without
-- this index every model-65 sale of the series waits for a scan of every note.
CREATE INDEX IF NOT EXISTS nfce_serie_nota_idx ON nfce (nfc_cd_serie, nfc_cd_nota);
