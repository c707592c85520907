-- The POS code is what the terminals, the settings and the cash shifts name a POS by.
ALTER TABLE pdv ADD CONSTRAINT pdv_codpdv_key UNIQUE (codpdv);
