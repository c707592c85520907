-- The cancellation event's XML, written only by the cancellation and mapped by no property.
ALTER TABLE nfce ADD COLUMN IF NOT EXISTS nfc_tx_xml_cancelamento text;
-- The starting number of each NFC-e series (a series without a row starts at 1).
CREATE TABLE IF NOT EXISTS serie_nota (
  serie integer,
  numero integer
);
